/*
 * Feeds typed text to the answer reader from memory and checks both the value read and what is
 * left in the stream, since the next answer starts there. The table of numbers runs through
 * ReadInt and ReadBits, names have a table of their own, and two tests make a run of reads on one
 * stream to show how a failure carries over to later answers. Destinations start with a known
 * value, so that a failed read can be seen to leave them alone.
 */
#include "driver/dialogue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace faultmap {
namespace {

// An in-memory input stream for one case.
class Input {
 public:
  explicit Input(const std::string& text) : text_(text) {
    // An empty text gets an empty temporary file, because fmemopen may refuse a buffer of size 0.
    // The other streams read straight from text_, so it must stay unchanged and outlive them.
    file_ = text_.empty() ? std::tmpfile() : fmemopen(text_.data(), text_.size(), "r");
  }
  ~Input() { std::fclose(file_); }
  AnswerReader reader() { return AnswerReader(file_); }
  std::string Rest() {
    std::string rest;
    for (int c; (c = std::getc(file_)) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
  }
  std::FILE* file() { return file_; }

 private:
  // Declared before file_, so that it is initialised before the stream is opened on it.
  std::string text_;
  std::FILE* file_;
};

struct NumberCase {
  const char* input;
  // When false, the two values below are the 5 that the destinations start with.
  bool ok;
  std::int32_t clamped;
  std::uint32_t bits;
  const char* left;  // what stays unread after the number
};

// The one place the prompts are written out letter for letter: every other test
// takes them from the program.
TEST(Dialogue, TheSevenPrompts) {
  EXPECT_EQ(AllPrompts(),
            "X size: Y size: Seed: Number of faults: Percent water: Percent ice: "
            "Save as (.GIF will be appended): ");
}

TEST(Dialogue, NumberReading) {
  // Twenty nines show the two results parting: the magnitude saturates at 2^32 and is clamped to
  // 2147483647, while the low bits wrap to 10^20 - 1 modulo 2^32, which is 1661992959. For
  // -2147483649 the low bits are 2^32 - 2147483649 = 2147483647.
  const NumberCase cases[] = {
      {"42", true, 42, 42, ""},
      {"  \n\n\t 42\n", true, 42, 42, "\n"},
      {"\v\f\r7 8", true, 7, 7, " 8"},
      {"12abc", true, 12, 12, "abc"},
      {"3.5", true, 3, 3, ".5"},
      {"+7", true, 7, 7, ""},
      {"-1", true, -1, 0xFFFFFFFFu, ""},
      {"-0", true, 0, 0, ""},
      {"0042x", true, 42, 42, "x"},
      {"2147483647", true, 2147483647, 2147483647u, ""},
      {"2147483648", true, 2147483647, 2147483648u, ""},
      {"-2147483648", true, -2147483647 - 1, 2147483648u, ""},
      {"-2147483649", true, -2147483647 - 1, 2147483647u, ""},
      {"4294967295", true, 2147483647, 4294967295u, ""},
      {"99999999999999999999", true, 2147483647, 1661992959u, ""},
      {"-99999999999999999999999999999", true, -2147483647 - 1, 1610612737u, ""},
      // No digit: the destination keeps its value; a sign is used up.
      {"abc", false, 5, 5, "abc"},
      {"-abc", false, 5, 5, "abc"},
      {"+ 3", false, 5, 5, " 3"},
      {".5", false, 5, 5, ".5"},
      {"", false, 5, 5, ""},
      {"   \n ", false, 5, 5, ""},
      {"-", false, 5, 5, ""},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string("input \"") + c.input + "\"");
    {
      Input in(c.input);
      std::int32_t value = 5;
      EXPECT_EQ(in.reader().ReadInt(value), c.ok);
      EXPECT_EQ(value, c.clamped);
      EXPECT_EQ(in.Rest(), c.left);
    }
    {
      // A second stream over the same text, since the first has been read to its end.
      Input in(c.input);
      std::uint32_t bits = 5;
      EXPECT_EQ(in.reader().ReadBits(bits), c.ok);
      EXPECT_EQ(bits, c.bits);
    }
  }
}

TEST(Dialogue, AFailedNumberFailsEveryLaterNumberAndBecomesTheName) {
  Input in("12abc\n");
  AnswerReader r = in.reader();
  std::int32_t x = 320, y = 160, faults = 0;
  std::uint32_t seed = 0;
  EXPECT_TRUE(r.ReadInt(x));
  // The 'a' is pushed back each time, so every number read meets it again, until ReadName takes it
  // as the start of a word.
  EXPECT_FALSE(r.ReadInt(y));
  EXPECT_FALSE(r.ReadBits(seed));
  EXPECT_FALSE(r.ReadInt(faults));
  std::string name;
  EXPECT_TRUE(r.ReadName(name));
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 160);
  EXPECT_EQ(seed, 0u);
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(name, "abc");
}

TEST(Dialogue, NameReading) {
  struct Case {
    std::string input, name, left;
  };
  // 300 letters are cut at 255, which leaves 45 for the next read.
  const std::string long_word(300, 'n');
  const Case cases[] = {
      {"earth\n", "earth", "\n"},
      {"\n\n  earth moon", "earth", " moon"},
      {"map.gif", "map.gif", ""},
      {"dir/sub/map\tx", "dir/sub/map", "\tx"},
      {long_word, long_word.substr(0, 255), std::string(45, 'n')},
      {std::string(255, 'a') + " b", std::string(255, 'a'), " b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input \"" + c.input + "\"");
    Input in(c.input);
    std::string name = "unchanged";
    EXPECT_TRUE(in.reader().ReadName(name));
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(in.Rest(), c.left);
  }
  for (const char* empty : {"", " \n\t\n"}) {
    Input in(empty);
    std::string name = "unchanged";
    EXPECT_FALSE(in.reader().ReadName(name));
    EXPECT_EQ(name, "unchanged");
  }
}

TEST(Dialogue, EndOfInputFailsEveryLaterRead) {
  Input in("640 320");
  AnswerReader r = in.reader();
  std::int32_t x = 0, y = 0, faults = 9;
  std::uint32_t seed = 3;
  std::string name = "kept";
  EXPECT_TRUE(r.ReadInt(x));
  EXPECT_TRUE(r.ReadInt(y));
  // The end of the input came right after 320, so there is no character left for this read or the
  // ones after it.
  EXPECT_FALSE(r.ReadBits(seed));
  EXPECT_FALSE(r.ReadInt(faults));
  EXPECT_FALSE(r.ReadName(name));
  EXPECT_EQ(seed, 3u);
  EXPECT_EQ(faults, 9);
  EXPECT_EQ(name, "kept");
}

}  // namespace
}  // namespace faultmap
