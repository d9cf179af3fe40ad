/*
 * Plays a complete dialogue inside the test process, with a string standing in for typed answers,
 * and checks the exit status, the exact stderr text and the files left in a scratch directory. A
 * test fills a RunLimits, passes it with the answers to RunInProcess, and compares the Outcome.
 */
#include "driver/dialogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gif/test_gif.h"
#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::ReadFile;
using faultmap::testing::ScratchDir;

// What stderr holds before the closing message once the last question has been answered. A run
// refused earlier shows only part of it.
const std::string kPrompts = AllPrompts();

struct Outcome {
  // Neither 0 nor 1, the values the tests expect, so a status that was never stored cannot pass
  // for a result.
  int status = -1;
  std::string err;
};

// One run in this process on the answers given, with what it wrote to stderr.
Outcome RunInProcess(std::string answers, const RunLimits& limits) {
  // The stream reads the string's own buffer, so `answers` must live until the fclose. The size
  // leaves out the terminating null, so input ends after the last newline.
  std::FILE* in = fmemopen(answers.data(), answers.size(), "r");
  Outcome o;
  o.err = CaptureStderr([&] { o.status = RunDialogue(in, limits); });
  std::fclose(in);
  return o;
}

TEST(RunLimits, SidesAboveTheBoundAreRefusedAsTooLarge) {
  ScratchDir dir;
  // In order: the longest side, the most faults, whether slashes in the name are flattened, and
  // the save directory.
  const RunLimits limits{64, 200, true, dir.path().c_str()};
  for (const char* answers : {"65 10 1 1 1 1 x\n", "10 65 1 1 1 1 x\n"}) {
    const Outcome o = RunInProcess(answers, limits);
    EXPECT_EQ(o.status, 1) << answers;
    // Both sides are asked for before the refusal, and no third prompt follows.
    EXPECT_EQ(o.err, "X size: Y size: The map must be from 1 to 65535 pixels wide and high!\n");
  }
  // The bound itself is allowed: 64 passes where 65 did not. The listing then also shows that the
  // refused runs saved nothing.
  const Outcome o = RunInProcess("64 64 1 1 50 10 x\n", limits);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(dir.Listing(), "x.GIF");
}

TEST(RunLimits, FaultsBeyondTheBoundAreCut) {
  ScratchDir dir;
  const RunLimits limits{64, 200, false, dir.path().c_str()};
  // 99999 is cut to 200, so the first two files match byte for byte. The run with 199 shows that
  // the 200th fault does change the picture; without it the match would prove little.
  ASSERT_EQ(RunInProcess("48 24 5 99999 55 10 many\n", limits).status, 0);
  ASSERT_EQ(RunInProcess("48 24 5 200 55 10 cut\n", limits).status, 0);
  ASSERT_EQ(RunInProcess("48 24 5 199 55 10 fewer\n", limits).status, 0);
  EXPECT_EQ(ReadFile(dir.path() / "many.GIF"), ReadFile(dir.path() / "cut.GIF"));
  EXPECT_NE(ReadFile(dir.path() / "many.GIF"), ReadFile(dir.path() / "fewer.GIF"));
}

TEST(RunLimits, AFlattenedNameStaysInTheSaveDirectory) {
  ScratchDir dir;
  const std::filesystem::path before = std::filesystem::current_path();
  const Outcome o =
      RunInProcess("8 8 1 10 50 10 ../up/a/b\n", RunLimits{64, 200, true, dir.path().c_str()});
  EXPECT_EQ(o.status, 0);
  // The message shows the name as composed; the file is in the save directory.
  EXPECT_EQ(o.err, kPrompts + "Map created, saved as .._up_a_b.GIF.\n");
  // Each slash became an underscore, so the leading dots are just part of one file name.
  EXPECT_EQ(dir.Listing(), ".._up_a_b.GIF");
  EXPECT_EQ(std::filesystem::current_path(), before);
  const std::string file = ReadFile(dir.path() / ".._up_a_b.GIF");
  EXPECT_EQ(DecodeGif(Bytes(file.begin(), file.end())).error, 0);
}

TEST(RunLimits, WithoutFlatteningTheNameKeepsItsDirectories) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  const RunLimits limits{64, 200, false, dir.path().c_str()};
  EXPECT_EQ(RunInProcess("8 8 1 10 50 10 sub/map\n", limits).err,
            kPrompts + "Map created, saved as sub/map.GIF.\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sub" / "map.GIF"));
  // A missing directory is not created. The failure comes after the last prompt, and the message
  // gives the name without the save directory.
  const Outcome o = RunInProcess("8 8 1 10 50 10 nodir/map\n", limits);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, kPrompts + "I can't create nodir/map.GIF: No such file or directory\n");
}

}  // namespace
}  // namespace faultmap
