// Whole runs of the real binary: the files they leave, checked by an independent
// decoder against the raster the stages make in this process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "classify/icecaps.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "core/progress.h"
#include "gif/test_gif.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"
#include "terrain/test_raster.h"
#include "tests/run_binary.h"

namespace faultmap::testing {
namespace {

using faultmap::Bytes;
using faultmap::DecodedGif;
using faultmap::DecodeGif;

// The tests give the binary its answers on standard input inside a scratch directory, then check
// the exit status, the messages and the files left there. One Answers value feeds both sides of a
// comparison: Line writes it out as the typed input, and ExpectedRaster passes the same numbers to
// the stages. ExpectFileShowsRaster brings the two together by decoding the file's bytes and
// comparing size, palette and each pixel. The runs are separate processes, so what they leave on
// disk and print is all that is compared.
struct Answers {
  std::int32_t width, height;
  std::uint32_t seed;
  std::int32_t faults, water, ice;
  // The fields go out in the order the program reads them, with the name last: {640, 320, 42, 500,
  // 60, 10} and "earth" give "640 320 42 500 60 10 earth". The name carries no extension, because
  // the program adds .GIF itself.
  std::string Line(const std::string& name) const {
    return std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(seed) + " " +
           std::to_string(faults) + " " + std::to_string(water) + " " + std::to_string(ice) + " " +
           name + "\n";
  }
};

// The finished raster for these answers, made by the stages in this process.
std::vector<std::int32_t> ExpectedRaster(const Answers& a) {
  TestMap map(a.width, a.height);
  Random random(a.seed);
  // The order of the three stages matters: the classification needs the height range that building
  // the field returns, and the ice goes on top of cells that are already classified.
  const HeightRange range = BuildHeightFieldLiteral(map.raster, map.table, random, a.faults);
  ClassifyWorldMap(map.raster, a.water, range, RunContext{});
  AddIceCapsLiteral(map.raster, a.ice);
  return map.cells();
}

DecodedGif Decode(const std::string& bytes) { return DecodeGif(Bytes(bytes.begin(), bytes.end())); }

void ExpectFileShowsRaster(const std::string& bytes, const Answers& a) {
  const DecodedGif gif = Decode(bytes);
  // The loops below index colours and pixels by these sizes, so a mismatch has to stop here. A
  // failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(gif.error, 0);
  ASSERT_EQ(gif.image_count, 1);
  ASSERT_EQ(gif.width, a.width);
  ASSERT_EQ(gif.height, a.height);
  EXPECT_TRUE(gif.interlaced);
  ASSERT_EQ(gif.colours.size(), 256u);
  for (std::size_t i = 0; i < 256; ++i) {
    // The palette supplies the first 49 entries; the other 207 of the 256 must be black.
    const std::array<int, 3> expected =
        i < 49 ? std::array<int, 3>{kPalette.Red[i], kPalette.Green[i], kPalette.Blue[i]}
               : std::array<int, 3>{0, 0, 0};
    ASSERT_EQ(gif.colours[i], expected) << "colour " << i;
  }
  const std::vector<std::int32_t> raster = ExpectedRaster(a);
  for (int x = 0; x < a.width; ++x) {
    for (int y = 0; y < a.height; ++y) {
      // The raster is stored column by column and the decoded picture row by row. At 640 by 320,
      // column 2 of row 5 is raster[2 * 320 + 5] = raster[645] but pixels[5 * 640 + 2] =
      // pixels[3202]. The cast comes before the product, so the index is not computed in int.
      const std::int32_t expected = raster[static_cast<std::size_t>(x) * a.height + y];
      ASSERT_EQ(gif.pixels[static_cast<std::size_t>(y) * a.width + x], expected)
          << "column " << x << " row " << y;
      // Entry 0 is in the palette, yet no finished cell may use it.
      ASSERT_GE(expected, 1);
      ASSERT_LE(expected, 48);
    }
  }
}

TEST(MapEndToEnd, TheScriptedExample) {
  ScratchDir dir;
  const Answers a{640, 320, 42, 500, 60, 10};
  const RunResult r = RunBinary(a.Line("earth"), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // Prompts and the closing message both go to standard error, which is why standard output is
  // expected to be empty.
  EXPECT_EQ(r.err, kPrompts + "Map created, saved as earth.GIF.\n");
  EXPECT_EQ(dir.Listing(), "earth.GIF");
  ExpectFileShowsRaster(ReadFile(dir.path() / "earth.GIF"), a);
}

TEST(MapEndToEnd, FilesMatchTheRasterAtManySizes) {
  // The list covers a single cell, a single column and a single row, odd sizes, the largest 32-bit
  // seed, no faults at all, and a water share of -5, which must still give a map and not an error.
  const Answers cases[] = {
      {1, 1, 1, 10, 50, 10},       {1, 37, 5, 100, 60, 10},          {53, 1, 5, 100, 60, 10},
      {2, 2, 0, 3, 40, 0},         {33, 17, 4294967295u, 300, 0, 5}, {321, 161, 7, 1000, 70, 20},
      {640, 320, 42, 500, 100, 0}, {200, 100, 9, 400, -5, 50},       {1000, 501, 2024, 2000, 65, 8},
      {96, 48, 3, 0, 60, 100},
  };
  for (const Answers& a : cases) {
    SCOPED_TRACE(a.Line("map"));
    ScratchDir dir;
    const RunResult r = RunBinary(a.Line("map"), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectFileShowsRaster(ReadFile(dir.path() / "map.GIF"), a);
  }
}

TEST(MapEndToEnd, NamesAsTyped) {
  struct Case {
    std::string input, file;
  };
  // 4 characters of directory and 296 of name make 300; a cut at 255 keeps the directory and 251
  // of the n's.
  const std::string long_name = "sub/" + std::string(296, 'n');
  // A number ends at the first character that cannot belong to it, and the name starts there: 3.5
  // gives the width 3 and the name .5. The ending is added even to a name that already has one.
  const Case cases[] = {
      {"12abc\n", "abc.GIF"},
      {"3.5\n", ".5.GIF"},
      {"8 8 1 10 50 10 map.gif\n", "map.gif.GIF"},
      {"8 8 1 10 50 10 sub/inner\n", "sub/inner.GIF"},
      // Cut after 255 characters, the directory part included; the rest stays unread.
      {"8 8 1 10 50 10 " + long_name + "\n", "sub/" + std::string(251, 'n') + ".GIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    // The program does not create directories, so the names under sub need this one beforehand.
    std::filesystem::create_directory(dir.path() / "sub");
    const RunResult r = RunBinary(c.input, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, kPrompts + "Map created, saved as " + c.file + ".\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / c.file));
    EXPECT_EQ(Decode(ReadFile(dir.path() / c.file)).error, 0);
  }
}

TEST(MapEndToEnd, FailedReadsUseTheDefaults) {
  // 12abc: width 12, the height stays 160, the seed 0, no faults, no water
  // percentage and no ice.
  ScratchDir dir;
  ASSERT_EQ(RunBinary("12abc\n", dir.path()).status, 0);
  ExpectFileShowsRaster(ReadFile(dir.path() / "abc.GIF"), Answers{12, 160, 0, 0, 0, 0});
}

TEST(MapEndToEnd, AnExistingMapIsReplaced) {
  ScratchDir dir;
  { std::ofstream(dir.path() / "earth.GIF") << "an old map"; }
  const Answers a{64, 32, 42, 50, 60, 10};
  const RunResult r = RunBinary(a.Line("earth"), dir.path());
  EXPECT_EQ(r.status, 0);
  // A single entry shows that the new map took over the old name and that no temporary or backup
  // file stayed behind.
  EXPECT_EQ(dir.Listing(), "earth.GIF");
  ExpectFileShowsRaster(ReadFile(dir.path() / "earth.GIF"), a);
}

TEST(MapEndToEnd, SameAnswersSameBytes) {
  ScratchDir dir;
  ASSERT_EQ(RunBinary("300 150 77 800 55 12 a\n", dir.path()).status, 0);
  ASSERT_EQ(RunBinary("300 150 77 800 55 12 b\n", dir.path()).status, 0);
  // The two runs differ only in the file name, so equal bytes show that neither the name nor
  // anything that varies between processes gets into the file.
  EXPECT_EQ(ReadFile(dir.path() / "a.GIF"), ReadFile(dir.path() / "b.GIF"));
}

TEST(MapEndToEnd, AMissingDirectoryIsReported) {
  ScratchDir dir;
  const RunResult r = RunBinary("16 8 1 10 50 10 nodir/map\n", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kPrompts + "I can't create nodir/map.GIF: No such file or directory\n");
  EXPECT_EQ(dir.Listing(), "");
}

TEST(MapEndToEnd, ADirectoryOfThatNameIsReported) {
  ScratchDir dir;
  // The directory has the name the program derives from "map", so the clash appears only once .GIF
  // is added.
  std::filesystem::create_directory(dir.path() / "map.GIF");
  const RunResult r = RunBinary("16 8 1 10 50 10 map\n", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kPrompts + "I can't create map.GIF: Is a directory\n");
  EXPECT_EQ(dir.Listing(), "map.GIF");
}

TEST(MapEndToEnd, AWriteErrorLeavesTheOldMapIntact) {
  ScratchDir dir;
  const std::string old_map(5000, 'o');
  { std::ofstream(dir.path() / "big.GIF") << old_map; }
  RunOptions options;
  options.input = "2000 1000 3 300 60 10 big\n";
  options.cwd = dir.path();
  options.in_child = [] {
    // The file may not grow past 4 KiB; the failing write then reports EFBIG
    // instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    // A resource limit and an ignored signal both survive exec, so they hold for the binary when
    // they are set in the child beforehand.
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult r = RunBinary(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kPrompts + "error writing output file\n");
  EXPECT_EQ(dir.Listing(), "big.GIF");
  // The old content must survive whole, so a failing run may neither truncate the file nor write
  // into it.
  EXPECT_EQ(ReadFile(dir.path() / "big.GIF"), old_map);
}

}  // namespace
}  // namespace faultmap::testing
