// The options mode through the real binary: the same bytes as the dialogue, the
// usage errors, standard output, help and version.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/dialogue.h"
#include "driver/options.h"
#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::ListingOf;
using faultmap::testing::ReadFile;
using faultmap::testing::RunBinary;
using faultmap::testing::RunResult;
using faultmap::testing::ScratchDir;

// These tests start the binary with command-line arguments and compare its files with those of
// dialogue runs, of other option runs or of the sample in the source tree. RunWith packs the
// arguments, the working directory and an optional hook into one request; the hook runs in the
// child and can rearrange its descriptors before the program uses them. The expected status tells
// the kinds of outcome apart: 0 for success, 1 for a failure while running or writing, 2 for a
// refused command line. Directory listings and old file contents then show what a run touched.
RunResult RunWith(std::vector<std::string> args, const std::filesystem::path& cwd,
                  std::function<void()> in_child = nullptr) {
  // The type is spelled in full because faultmap also has a function named RunOptions.
  faultmap::testing::RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  o.in_child = std::move(in_child);
  return RunBinary(o);
}

// The line the options mode writes before its closing message for a width.
std::string OddWidthNote(const std::string& width) {
  // Width 1 is odd but gets no note: "33" and "65535" give the line, "1" and "300" give an empty
  // string.
  const int w = std::stoi(width);
  return w > 1 && w % 2 == 1 ? std::string(kOddWidthNote) + "\n" : "";
}

TEST(OptionsEndToEnd, TheSameAnswersGiveTheDialoguesBytes) {
  struct Case {
    // The values stay text so that both modes receive the same spelling, such as the sign in "+7".
    std::string width, height, seed, faults, water, ice;
  };
  // Seeds run from -2147483648 to 4294967295, so both the signed and the unsigned 32-bit range
  // must be read alike by both modes. 65535 is the largest width accepted; 65536 is among the
  // usage errors below.
  const Case cases[] = {
      {"640", "320", "42", "500", "60", "10"},
      {"1", "1", "1", "10", "50", "10"},
      {"1", "300", "-2147483648", "2147483647", "-2147483648", "2147483647"},
      {"300", "1", "4294967295", "300", "2147483647", "-2147483648"},
      {"65535", "2", "-1", "3", "40", "0"},
      {"2", "65535", "0", "0", "100", "100"},
      {"33", "17", "+7", "300", "0", "5"},
      {"321", "161", "2024", "1000", "70", "20"},
  };
  for (const Case& c : cases) {
    ScratchDir dialogue;
    ScratchDir options;
    const std::string answers = c.width + " " + c.height + " " + c.seed + " " + c.faults + " " +
                                c.water + " " + c.ice + " map\n";
    const RunResult asked = RunBinary(answers, dialogue.path());
    ASSERT_EQ(asked.status, 0) << answers << asked.err;
    // The options mode uses the output name as it stands, while the dialogue adds .GIF to "map";
    // the full name here makes both files map.GIF.
    const RunResult told = RunWith({"-x", c.width, "-y", c.height, "-s", c.seed, "-f", c.faults,
                                    "-w", c.water, "-i", c.ice, "-o", "map.GIF"},
                                   options.path());
    ASSERT_EQ(told.status, 0) << answers << told.err;
    EXPECT_EQ(told.err, OddWidthNote(c.width) + "Map created, saved as map.GIF.\n");
    EXPECT_EQ(told.out, "");
    const std::string bytes = ReadFile(options.path() / "map.GIF");
    // Two empty strings would compare equal, so that case is ruled out before the comparison.
    ASSERT_FALSE(bytes.empty());
    // With the comparison inside EXPECT_TRUE, a failure prints the answers and not two whole
    // binary files.
    EXPECT_TRUE(bytes == ReadFile(dialogue.path() / "map.GIF")) << answers;
  }
}

TEST(OptionsEndToEnd, TheReadmeSampleMap) {
  // The sample comes from the source tree, not from the scratch directory. A change that alters
  // the bytes of this map fails here until the sample is replaced as well.
  const std::string sample =
      ReadFile(std::filesystem::path(FAULTMAP_SOURCE_DIR) / "docs/sample.GIF");
  ASSERT_FALSE(sample.empty());
  ScratchDir dir;
  ASSERT_EQ(RunWith({"-x", "640", "-y", "320", "-s", "42", "-f", "500", "-w", "60", "-i", "10",
                     "-o", "earth.gif"},
                    dir.path())
                .status,
            0);
  EXPECT_TRUE(ReadFile(dir.path() / "earth.gif") == sample);
  // The defaults are that planet.
  ASSERT_EQ(RunWith({"-qo", "default.gif"}, dir.path()).status, 0);
  // In -qo the quiet flag is bundled with -o, whose value is the next argument; size, seed and the
  // rest are all left to their defaults.
  EXPECT_TRUE(ReadFile(dir.path() / "default.gif") == sample);
}

// An odd width leaves the map's last column flat, in the dialogue's bytes as in
// these: the options mode says so, unless told to be quiet; the dialogue's
// messages stay as they are.
TEST(OptionsEndToEnd, AnOddWidthIsNotedBeforeTheClosingMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string note = std::string(kOddWidthNote) + "\n";
  // The quiet flag drops the closing message along with the note. Width 1 is odd, but like 64 it
  // gets the closing message alone.
  const Case cases[] = {
      {{"-x", "65", "-y", "32", "-o", "m.gif"}, note + "Map created, saved as m.gif.\n"},
      {{"-x", "3", "-y", "2", "-o", "-"}, note + "Map created, written to standard output.\n"},
      {{"-q", "-x", "65", "-y", "32", "-o", "m.gif"}, ""},
      {{"-x", "64", "-y", "32", "-o", "m.gif"}, "Map created, saved as m.gif.\n"},
      {{"-x", "1", "-y", "32", "-o", "m.gif"}, "Map created, saved as m.gif.\n"},
  };
  for (const Case& c : cases) {
    // The second argument is the width, except in the quiet case, where it is "-x".
    SCOPED_TRACE(c.args[1]);
    ScratchDir dir;
    const RunResult r = RunWith(c.args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
  ScratchDir dir;
  const RunResult asked = RunBinary("65 32 42 500 60 10 m\n", dir.path());
  EXPECT_EQ(asked.status, 0);
  EXPECT_EQ(asked.err, faultmap::testing::kPrompts + "Map created, saved as m.GIF.\n");
}

TEST(OptionsEndToEnd, UsageErrorsTouchNothing) {
  // Both ends of the size range are tried, 65536 above and 0 below. "12abc" is an error here,
  // although the dialogue takes the width 12 from the same text.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "-o", "keep.gif"},
      {"-o", "keep.gif", "-x"},
      {"-x", "12abc", "-o", "keep.gif"},
      {"-x", "65536", "-o", "keep.gif"},
      {"-y", "0", "-o", "keep.gif"},
      {"-f", "-1", "-o", "keep.gif"},
      {"-x", "10"},
      {"-o", "keep.jpg"},
      {"-o", "keep.gif", "stray"},
      {"-o", "keep.gif", "--shade"},
      {"-o", "keep.gif", "--center=0,1"},
  };
  for (const std::vector<std::string>& args : cases) {
    // Each case gets its own directory with an old keep.gif, so a run that opened its output
    // before checking the arguments would show up as changed content.
    ScratchDir dir;
    {
      std::FILE* f = std::fopen((dir.path() / "keep.gif").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("old", f);
      std::fclose(f);
    }
    const RunResult r = RunWith(args, dir.path());
    EXPECT_EQ(r.status, 2) << args[0];
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(r.err.rfind("faultmap: ", 0), 0u) << r.err;
    const std::string tail = "\nTry 'faultmap --help'.\n";
    // On a text shorter than the tail the subtraction below would wrap around and substr would
    // throw, so the length is checked first.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    // One newline ends the message and one ends the hint, so the message itself must fit on a
    // single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Listing(), "keep.gif");
    EXPECT_EQ(ReadFile(dir.path() / "keep.gif"), "old");
  }
}

TEST(OptionsEndToEnd, StandardOutputOnAPipeButNotOnATerminal) {
  ScratchDir dir;
  const std::vector<std::string> planet = {"-x", "64", "-y", "32", "-s", "5", "-f", "40"};
  std::vector<std::string> to_file = planet;
  to_file.insert(to_file.end(), {"-o", "m.gif"});
  ASSERT_EQ(RunWith(to_file, dir.path()).status, 0);
  std::vector<std::string> to_pipe = planet;
  to_pipe.insert(to_pipe.end(), {"-o", "-"});
  const RunResult piped = RunWith(to_pipe, dir.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "Map created, written to standard output.\n");
  // The closing message goes to standard error, so the pipe must carry exactly the bytes of the
  // file and nothing else.
  EXPECT_TRUE(piped.out == ReadFile(dir.path() / "m.gif"));
  EXPECT_EQ(dir.Listing(), "m.gif");

  // With a terminal as standard output the map is refused before any work.
  const RunResult on_tty = RunWith(to_pipe, dir.path(), [] {
    // O_NOCTTY keeps the new terminal from becoming the child's controlling terminal; only its use
    // as standard output matters here.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // 125 is none of the statuses these tests expect, so a setup that fails shows up as a wrong
    // status. _exit leaves without running the exit handlers or flushing the buffers copied from
    // the test process.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(125);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(125);
    // The master stays open in the child, so the terminal still has its other end when the program
    // looks at descriptor 1.
    dup2(slave, 1);
  });
  EXPECT_EQ(on_tty.status, 2) << on_tty.err;
  EXPECT_EQ(on_tty.err.rfind("faultmap: option '--output' (-o): standard output is a terminal", 0),
            0u)
      << on_tty.err;
}

TEST(OptionsEndToEnd, NothingIsReadFromStandardInput) {
  ScratchDir dir;
  // Standard input is a pipe that never ends: a read would wait until the alarm.
  const RunResult r = RunWith({"-q", "-x", "16", "-y", "8", "-o", "m.gif"}, dir.path(), [] {
    // The write end is left open as well, so a reader gets neither data nor an end of file and
    // simply blocks.
    int never[2];
    if (pipe(never) != 0) _exit(125);
    dup2(never[0], 0);
    // A pending alarm survives exec. If the program did read, the signal would end it after 20
    // seconds and the status would not be 0, instead of the test hanging.
    alarm(20);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Listing(), "m.gif");
}

TEST(OptionsEndToEnd, HelpAndVersionOnStandardOutput) {
  ScratchDir dir;
  const RunResult help = RunWith({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: faultmap", 0), 0u);
  const RunResult version = RunWith({"-V"}, dir.path());
  EXPECT_EQ(version.status, 0);
  // The version macro has to be a string literal, because it is joined to its neighbours at
  // compile time.
  EXPECT_EQ(version.out, "faultmap " FAULTMAP_VERSION_TEXT "\n");
  EXPECT_EQ(dir.Listing(), "");
}

// Help and the version are all such a run is for: when they do not reach
// standard output, the run has failed, and says why.
TEST(OptionsEndToEnd, HelpAndVersionThatCannotBeWrittenFail) {
  struct Case {
    const char* option;
    bool closed;  // standard output closed, else the full device
    const char* reason;
  };
  const Case cases[] = {
      {"--help", false, "No space left on device"},
      {"--version", false, "No space left on device"},
      {"-h", true, "Bad file descriptor"},
      {"--version", true, "Bad file descriptor"},
  };
  // Every write to /dev/full fails with ENOSPC, but not every system has the device; without it
  // the two cases that use it are passed over.
  const bool have_full = access("/dev/full", W_OK) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + (c.closed ? " >&-" : " >/dev/full"));
    if (!c.closed && !have_full) continue;
    ScratchDir dir;
    const bool closed = c.closed;
    const RunResult r = RunWith({c.option}, dir.path(), [closed] {
      if (closed) {
        close(1);
        return;
      }
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) _exit(125);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("faultmap: error writing standard output: ") + c.reason + "\n");
    EXPECT_EQ(dir.Listing(), "");
  }
  // The skip stands after the loop, so the closed-descriptor cases have run and can still fail the
  // test.
  if (!have_full) GTEST_SKIP() << "no /dev/full here; only the closed descriptor was tried";
}

TEST(OptionsEndToEnd, AClosedStandardOutputIsNamedInTheMessage) {
  ScratchDir dir;
  const RunResult r = RunWith({"-x", "16", "-y", "8", "-o", "-"}, dir.path(), [] { close(1); });
  EXPECT_EQ(r.status, 1);
  // A closed standard output counts as a failure to create the output, status 1, while a terminal
  // there is refused as a usage error, status 2.
  EXPECT_EQ(r.err, "I can't create standard output: Bad file descriptor\n");
  EXPECT_EQ(dir.Listing(), "");
}

TEST(OptionsEndToEnd, AnAmbiguousAbbreviationNamesItsPossibilities) {
  ScratchDir dir;
  // "hei" begins both --height and --heightmap, so neither can be chosen. The message quotes the
  // option without its "=50".
  const RunResult r = RunWith({"--hei=50", "-o", "m.gif"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "faultmap: option '--hei' is ambiguous; possibilities: '--height' '--heightmap'\n"
            "Try 'faultmap --help'.\n");
  EXPECT_EQ(dir.Listing(), "");
}

// A second name for the map's own file is refused as the same name is, before
// anything is made: the heightmap would have replaced the map.
TEST(OptionsEndToEnd, TheMapsFileUnderAnotherNameIsRefused) {
  struct Case {
    std::string map, heightmap;
  };
  ScratchDir dir;
  const std::string absolute = (dir.path() / "x.png").string();
  // As plain text the two names differ in each pair, so comparing strings would let them through.
  // They meet in one file by way of "./", an absolute path on either side, a doubled slash, a
  // linked directory or a step up with "..".
  const Case cases[] = {
      {"x.png", "./x.png"},        {"x.png", absolute},         {absolute, "x.png"},
      {"sub/x.png", "sub//x.png"}, {"sub/x.png", "link/x.png"}, {"sub/../x.png", "x.png"},
      {"x.png", "sub/../x.png"},
  };
  std::filesystem::create_directory(dir.path() / "sub");
  // A relative link target is resolved from the directory that holds the link, so link/x.png is
  // the file sub/x.png.
  std::filesystem::create_directory_symlink("sub", dir.path() / "link");
  { std::ofstream(dir.path() / "x.png") << "old"; }
  { std::ofstream(dir.path() / "sub" / "x.png") << "old"; }
  // The cases share one directory. That works only because each run is refused; a run that wrote
  // something would spoil the checks of those after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map + " and " + c.heightmap);
    const RunResult r =
        RunWith({"-x", "64", "-y", "32", "-o", c.map, "--heightmap=" + c.heightmap}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "faultmap: option '--heightmap': '" + c.heightmap +
                         "' is the map's own file\nTry 'faultmap --help'.\n");
    EXPECT_EQ(dir.Listing(), "link sub x.png");
    EXPECT_EQ(ListingOf(dir.path() / "sub"), "x.png");
    EXPECT_EQ(ReadFile(dir.path() / "x.png"), "old");
    EXPECT_EQ(ReadFile(dir.path() / "sub" / "x.png"), "old");
  }
}

// Two names that are links to one file are two entries, each replaced on its
// own: both are saved.
TEST(OptionsEndToEnd, ALinkAndTheFileItNamesAreTwoTargets) {
  ScratchDir dir;
  { std::ofstream(dir.path() / "b.png") << "old"; }
  std::filesystem::create_symlink("b.png", dir.path() / "a.png");
  const RunResult r =
      RunWith({"-q", "-x", "64", "-y", "32", "-o", "a.png", "--heightmap=b.png"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The map must replace the link itself. Written through the link, it would have landed in b.png,
  // the heightmap's target.
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "a.png"));
  // A PNG file begins with one non-ASCII byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(ReadFile(dir.path() / "a.png").substr(1, 3), "PNG");
  EXPECT_EQ(ReadFile(dir.path() / "b.png").substr(1, 3), "PNG");
  // Different contents show that the map and the heightmap each kept a file of their own.
  EXPECT_NE(ReadFile(dir.path() / "a.png"), ReadFile(dir.path() / "b.png"));
}

TEST(OptionsEndToEnd, RunFailuresKeepTheDialoguesMessages) {
  ScratchDir dir;
  const RunResult missing = RunWith({"-o", "nodir/m.gif"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "I can't create nodir/m.gif: No such file or directory\n");
  // The directory already has the full output name, since this mode adds no ending.
  std::filesystem::create_directory(dir.path() / "d.gif");
  const RunResult directory = RunWith({"-o", "d.gif"}, dir.path());
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "I can't create d.gif: Is a directory\n");
}

}  // namespace
TEST(OptionsEndToEnd, TheClimatesFilesAndTheClassicIcesBytes) {
  ScratchDir dir;
  ASSERT_EQ(RunWith({"-q", "-x", "128", "-y", "64", "-o", "plain.gif"}, dir.path()).status, 0);
  ASSERT_EQ(RunWith({"-q", "-x", "128", "-y", "64", "-o", "classic.gif", "--ice-model=classic",
                     "--biome-map=b.png", "--temperature-map=t.png", "--precipitation-map=p.pfm"},
                    dir.path())
                .status,
            0);
  // The classic ice with the climate's files beside it: the very same map.
  EXPECT_EQ(ReadFile(dir.path() / "plain.gif"), ReadFile(dir.path() / "classic.gif"));
  // The header takes 3 + 7 + 5 = 15 bytes and each of the 128 * 64 = 8192 cells one 4-byte float,
  // so the file has 15 + 32768 = 32783 bytes. In this format a negative scale marks little-endian
  // values.
  EXPECT_EQ(ReadFile(dir.path() / "p.pfm").size(),
            std::string("Pf\n128 64\n-1.0\n").size() + std::size_t{4} * 128 * 64);
  const RunResult r = RunWith(
      {"-x", "128", "-y", "64", "-o", "climate.gif", "--ice-model=climate", "--biome-map=b2.png"},
      dir.path());
  EXPECT_EQ(r.status, 0);
  // With a second file the closing message names both, the map first.
  EXPECT_EQ(r.err, "Map created, saved as climate.gif and b2.png.\n");
  // The climate model has to change the picture; equal bytes would mean that the option had no
  // effect on the map.
  EXPECT_NE(ReadFile(dir.path() / "climate.gif"), ReadFile(dir.path() / "plain.gif"));
  // The map in the biome scheme holds the biome map's very pixels and palette.
  ASSERT_EQ(RunWith({"-q", "-x", "128", "-y", "64", "-o", "biomes.png", "--colours=biome",
                     "--biome-map=b3.png"},
                    dir.path())
                .status,
            0);
  const std::string biomes = ReadFile(dir.path() / "biomes.png");
  // The option is searched for in the raw bytes, so the PNG must carry it as uncompressed text.
  EXPECT_NE(biomes.find("--colours=biome"), std::string::npos);
  // A colour table cannot be combined with the biome scheme: the pair is refused as a usage error,
  // even though x.txt does not exist either.
  const RunResult table =
      RunWith({"-x", "128", "-y", "64", "-o", "t.png", "--colours=biome", "--colour-table=x.txt"},
              dir.path());
  EXPECT_EQ(table.status, 2);
}

}  // namespace faultmap
