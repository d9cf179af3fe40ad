// The dialogue through the real binary: prompts, reading rules and size errors.
#include <gtest/gtest.h>

#include <string>

#include "tests/run_binary.h"

namespace faultmap::testing {
namespace {

// The seven answers arrive at once on one line, yet each prompt still has to be written. Later
// messages may follow, so just the prefix of standard error is compared.
TEST(DialogueEndToEnd, SevenPromptsBackToBackOnStandardError) {
  ScratchDir dir;
  RunResult r = RunBinary("64 32 42 50 60 10 earth\n", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, kPrompts.size()), kPrompts);
}

TEST(DialogueEndToEnd, AnswersOnSeparateLinesAfterEmptyLines) {
  ScratchDir dir;
  RunResult r = RunBinary("\n\n  64\n\n32\n \n7\n5\n50\n5\n\n\nmoon\n", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, kPrompts.size()), kPrompts);
}

TEST(DialogueEndToEnd, EndOfInputPartWayStillWritesEveryPrompt) {
  // From no answer up to six: each input stops one answer later, and the file name is missing in
  // all of them.
  const char* inputs[] = {"",          "64",           "64 32",          "64 32 1",
                          "64 32 1 5", "64 32 1 5 50", "64 32 1 5 50 10"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    ScratchDir dir;
    RunResult r = RunBinary(input, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPrompts + "No file name given, no map saved.\n");
    EXPECT_EQ(dir.Listing(), "");
  }
}

TEST(DialogueEndToEnd, SizesOutsideOneTo65535AreRefused) {
  // 65536 is one past the limit; 2147483648 and -2147483649 lie one outside 32 bits, and the
  // twenty nines exceed 64. Both sizes are asked for before the refusal, so the expected text ends
  // after the second prompt.
  const char* inputs[] = {"0 10",          "10 0",    "-5 10",         "10 -1",
                          "65536 1",       "1 65536", "2147483648 10", "99999999999999999999 10",
                          "-2147483649 10"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    ScratchDir dir;
    RunResult r = RunBinary(std::string(input) + " 1 1 50 10 map\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "X size: Y size: The map must be from 1 to 65535 pixels wide and high!\n");
    EXPECT_EQ(dir.Listing(), "");
  }
}

}  // namespace
}  // namespace faultmap::testing
