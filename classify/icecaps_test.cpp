#include "classify/icecaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classify/indexmap.h"
#include "classify/test_maps.h"

namespace faultmap {
namespace {

using Rows = std::vector<std::string>;
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
// The counts of a stage that grows no ice.
constexpr IceCaps kNoIce{};

std::vector<std::int32_t> Numbers(const std::string& row) {
  std::istringstream in(row);
  std::vector<std::int32_t> out;
  for (std::int32_t v; in >> v;) out.push_back(v);
  return out;
}

// A raster drawn as text: one string per row, top row first, cells separated
// by blanks.
class Drawing {
 public:
  explicit Drawing(const Rows& rows)
      : raster_(static_cast<std::int32_t>(Numbers(rows.at(0)).size()),
                static_cast<std::int32_t>(rows.size())) {
    for (std::int32_t y = 0; y < raster_.YRange; ++y) {
      const auto row = Numbers(rows[y]);
      EXPECT_EQ(static_cast<std::int32_t>(row.size()), raster_.XRange) << "row " << y;
      for (std::int32_t x = 0; x < raster_.XRange && x < static_cast<std::int32_t>(row.size());
           ++x) {
        raster_.at(x, y) = row[x];
      }
    }
  }
  TestRaster& raster() { return raster_; }
  Rows Picture() {
    Rows rows;
    for (std::int32_t y = 0; y < raster_.YRange; ++y) {
      std::string row;
      for (std::int32_t x = 0; x < raster_.XRange; ++x) {
        if (x > 0) row += ' ';
        row += std::to_string(raster_.at(x, y));
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  TestRaster raster_;
};

// The byte map as the same picture.
Rows IndexMapPicture(const Raster& raster) {
  Rows rows;
  for (std::int32_t y = 0; y < raster.YRange; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < raster.XRange; ++x) {
      if (x > 0) row += ' ';
      row += std::to_string(raster.IndexMap[std::int64_t{y} * raster.XRange + x]);
    }
    rows.push_back(row);
  }
  return rows;
}

// The limits on the fill's list that every fast run is tried with: the one
// that runs, and ones so small that nearly every span is marked in the map.
constexpr std::int64_t kSpanLimits[] = {IceTuning{}.FillSpanLimit, 1, 2, 5};

// The ways the stage that runs is tried: as it chooses, by regions, by
// regions without room for their tables (so by spans), and by spans at every
// limit of the fill's list.
std::vector<IceTuning> Ways() {
  constexpr std::int64_t kAnyRuns = IceTuning{}.RegionRunLimit;
  std::vector<IceTuning> ways = {{IceMethod::kChoose, kSpanLimits[0], kAnyRuns},
                                 {IceMethod::kRegions, kSpanLimits[0], kAnyRuns},
                                 {IceMethod::kRegions, 2, 0}};
  for (const std::int64_t limit : kSpanLimits) ways.push_back({IceMethod::kSpans, limit, kAnyRuns});
  return ways;
}
std::string Describe(const IceTuning& way) {
  const char* names[] = {"chosen", "regions", "spans"};
  return std::string(names[static_cast<int>(way.Method)]) + ", list of " +
         std::to_string(way.FillSpanLimit) + ", runs up to " + std::to_string(way.RegionRunLimit);
}

// What the stage leaves: the picture and the caps' counts.
struct Outcome {
  Rows picture;
  IceCaps caps;
};

// The literal stage on the drawing; the stage that runs, on the packed map,
// must draw the same picture with the same counts, every way.
Outcome Freeze(const Rows& rows, std::int32_t PercentIce) {
  Outcome literal;
  {
    Drawing map(rows);
    const IceCaps caps = AddIceCapsLiteral(map.raster(), PercentIce);
    literal = {map.Picture(), caps};
  }
  for (const IceTuning& way : Ways()) {
    Drawing map(rows);
    PackIndexMap(map.raster(), 1);
    const IceCaps caps = AddIceCaps(map.raster(), PercentIce, WithThreads(1), way);
    EXPECT_EQ(IndexMapPicture(map.raster()), literal.picture) << Describe(way);
    EXPECT_EQ(caps, literal.caps) << Describe(way);
  }
  return literal;
}

// One FloodFill4 on a drawn raster, counted from 0.
struct Filled {
  Rows picture;
  std::int64_t FilledPixels;
};
Filled Fill(const Rows& rows, int x, int y, int OldColor) {
  Drawing map(rows);
  IceSweep sweep(map.raster());
  sweep.FloodFill4(x, y, OldColor);
  return {map.Picture(), sweep.FilledPixels};
}

// The rasters below are drawn as text, one row a line.
// clang-format off
TEST(IceCaps, WorkedExample) {
  const Outcome out = Freeze({"5 5 20 5",
                              "5 20 20 7",
                              "7 7 20 7"},
                             25);
  EXPECT_EQ(out.picture, (Rows{"32 32 20 32",
                               "32 20 20 32",
                               "32 32 20 32"}));
  // Each sweep counted from 0: the 5s of the top one, the 7s of the bottom one.
  EXPECT_EQ(out.caps, (IceCaps{4, 4}));
}

TEST(IceCaps, Budgets) {
  const Rows mixed = {"5 5 20 5",
                      "5 20 20 7",
                      "7 7 20 7"};
  const Rows frozen = {"32 32 37 32",
                       "32 37 37 32",
                       "32 32 37 32"};
  struct Case {
    const char* what;
    Rows rows;
    std::int32_t PercentIce;
    Rows expected;
    IceCaps caps;
  };
  const Case cases[] = {
      {"zero", mixed, 0, mixed, kNoIce},
      {"negative", mixed, -1, mixed, kNoIce},
      {"most negative", mixed, kMin32, mixed, kNoIce},
      {"1% of 12 cells truncates to 0", mixed, 1, mixed, kNoIce},
      {"8% of 12 cells truncates to 0", mixed, 8, mixed, kNoIce},
      {"109% of 12 cells is 13, above the map", mixed, 109, mixed, kNoIce},
      {"200%", mixed, 200, mixed, kNoIce},
      {"largest percentage", mixed, kMax32, mixed, kNoIce},
      // The whole map, never exceeded: water 32, land k + 17, nothing left below.
      {"100%", mixed, 100, frozen, {12, 0}},
      // 1212 / 100 truncates to the number of cells, which the guard lets through.
      {"101% of 12 cells is 12", mixed, 101, frozen, {12, 0}},
      // Budget 1: a count equal to it goes on, two single cells end the sweep.
      {"budget 1, single cells",
       {"1 2 3 4",
        "4 4 4 4",
        "4 4 4 4"},
       9,
       {"32 32 3 4",
        "32 32 32 32",
        "32 32 32 32"},
       {2, 8}},
      {"budget 1, first region of two",
       {"1 2 3 4",
        "1 4 4 4",
        "4 4 4 4"},
       9,
       {"32 2 3 4",
        "32 32 32 32",
        "32 32 32 32"},
       {2, 7}},
  };
  for (const Case& c : cases) {
    const Outcome out = Freeze(c.rows, c.PercentIce);
    EXPECT_EQ(out.picture, c.expected) << c.what;
    EXPECT_EQ(out.caps, c.caps) << c.what;
  }
  // Above 100 per cent on a map of 100 cells or more: no ice.
  const Rows wide(10, "5 5 5 5 5 5 5 5 5 5");
  EXPECT_EQ(Freeze(wide, 101).picture, wide);
  EXPECT_EQ(Freeze(wide, 100).picture, Rows(10, "32 32 32 32 32 32 32 32 32 32"));
}

TEST(IceCaps, ColumnsWrapBothWays) {
  const Rows map = {"3 3 3 3 3",
                    "20 3 3 3 20",
                    "3 3 3 3 20"};
  const Rows expected = {"3 3 3 3 3",
                         "37 3 3 3 37",
                         "3 3 3 3 37"};
  // From column 0 leftward into column 4, and from column 4 rightward into 0.
  for (int start_x : {0, 4}) {
    const Filled out = Fill(map, start_x, 1, 20);
    EXPECT_EQ(out.picture, expected) << "from column " << start_x;
    EXPECT_EQ(out.FilledPixels, 3);
  }
  const Filled up = Fill(map, 4, 2, 20);
  EXPECT_EQ(up.picture, expected);
}

TEST(IceCaps, RowZeroIsEnteredOnlyFromItself) {
  const Rows flat = {"5 5 5",
                     "5 5 5",
                     "5 5 5"};
  const Filled below = Fill(flat, 1, 1, 5);
  EXPECT_EQ(below.picture, (Rows{"5 5 5",
                                 "32 32 32",
                                 "32 32 32"}));
  EXPECT_EQ(below.FilledPixels, 6);
  EXPECT_EQ(Fill(flat, 2, 2, 5).picture, below.picture);
  EXPECT_EQ(Fill(flat, 1, 0, 5).FilledPixels, 9);

  // Down from row 0 is a move, back up from row 1 is not: (2, 0) stays.
  const Filled down = Fill({"5 7 5 7",
                             "5 5 5 5"},
                            0, 0, 5);
  EXPECT_EQ(down.picture, (Rows{"32 7 5 7",
                                "32 32 32 32"}));
  EXPECT_EQ(down.FilledPixels, 5);
}

TEST(IceCaps, FillLeavesOtherValuesAlone) {
  const Rows map = {"5 5",
                    "5 5"};
  struct Case {
    int x, y, OldColor;
  };
  // A start cell of another value, ice as the old colour, a cell off the map.
  for (Case c : {Case{0, 0, 6}, Case{0, 0, 32}, Case{0, 0, kMax32}, Case{2, 0, 5},
                 Case{0, 2, 5}, Case{-1, 0, 5}, Case{0, -1, 5}}) {
    const Filled out = Fill(map, c.x, c.y, c.OldColor);
    EXPECT_EQ(out.picture, map) << c.x << "," << c.y << " " << c.OldColor;
    EXPECT_EQ(out.FilledPixels, 0);
  }
}

TEST(IceCaps, BottomUpSweepNeverTouchesRowZero) {
  // The top-down sweep stops inside row 0; the 4 at (3, 0) borders the 4s below,
  // which the bottom-up sweep freezes, and stays.
  EXPECT_EQ(Freeze({"1 2 3 4",
                    "4 4 4 4",
                    "4 4 4 4"},
                   9)
                .picture,
            (Rows{"32 32 3 4",
                  "32 32 32 32",
                  "32 32 32 32"}));
}

TEST(IceCaps, OneRowOrOneColumn) {
  struct Case {
    const char* what;
    Rows rows;
    std::int32_t PercentIce;
    Rows expected;
  };
  const Case cases[] = {
      // One row: only the top-down sweep visits anything.
      {"row, budget 1", {"1 20 3 31 5"}, 20, {"32 37 3 31 5"}},
      {"row, whole", {"1 20 3 31 5"}, 100, {"32 37 32 48 32"}},
      // One column: a cell is its own left and right neighbour.
      {"column, budget 1", {"3", "3", "20", "7", "7"}, 20, {"32", "32", "20", "32", "32"}},
      {"column, whole", {"3", "3", "20", "7", "7"}, 100, {"32", "32", "37", "32", "32"}},
      {"single cell", {"16"}, 100, {"33"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Freeze(c.rows, c.PercentIce).picture, c.expected) << c.what;

  const Filled self = Fill({"5"}, 0, 0, 5);
  EXPECT_EQ(self.picture, Rows{"32"});
  EXPECT_EQ(self.FilledPixels, 1);
  // Two columns: left and right are the same neighbour.
  const Filled pair = Fill({"5 5", "5 5", "5 9"}, 1, 1, 5);
  EXPECT_EQ(pair.picture, (Rows{"5 5", "32 32", "32 9"}));
  EXPECT_EQ(pair.FilledPixels, 3);
}

TEST(IceCaps, CapsMeet) {
  // The top cap of 5s reaches the bottom row; the bottom-up sweep starts at no
  // ice, counts only its own 7s and stops at the top cap.
  const Outcome out = Freeze({"5 5 5 5",
                              "5 7 7 5",
                              "5 7 7 5"},
                             9);
  EXPECT_EQ(out.picture, Rows(3, "32 32 32 32"));
  EXPECT_EQ(out.caps, (IceCaps{8, 4}));
}

TEST(IceCaps, RegionOfMillionsOfCells) {
  TestRaster raster(4000, 1000);
  std::int32_t* const cells = raster.WorldMapArray;
  const std::int64_t n = raster.CellCount();
  std::fill(cells, cells + n, 20);
  IceSweep sweep(raster);
  sweep.FloodFill4(1234, 567, 20);
  EXPECT_EQ(sweep.FilledPixels, 4000 * 999);
  for (std::int32_t x = 0; x < raster.XRange; ++x) {
    ASSERT_EQ(raster.at(x, 0), 20) << x;
    for (std::int32_t y = 1; y < raster.YRange; ++y) {
      ASSERT_EQ(raster.at(x, y), 37) << x << "," << y;
    }
  }
  sweep.FloodFill4(0, 0, 20);
  EXPECT_EQ(sweep.FilledPixels, 4000 * 1000);

  // The first fill of the top sweep takes every cell; the bottom one finds none.
  std::fill(cells, cells + n, 3);
  EXPECT_EQ(AddIceCapsLiteral(raster, 1), (IceCaps{n, 0}));
  EXPECT_TRUE(std::all_of(cells, cells + n, [](std::int32_t v) { return v == 32; }));

  // The byte map's fill takes the same region with its list never past its limit.
  std::fill(cells, cells + n, 3);
  PackIndexMap(raster, 1);
  EXPECT_EQ(AddIceCaps(raster, 1, WithThreads(1)), (IceCaps{n, 0}));
  EXPECT_TRUE(std::all_of(raster.IndexMap, raster.IndexMap + n,
                          [](std::uint8_t v) { return v == 32; }));
}

TEST(IceCaps, WindingRegion) {
  // Full rows of 9 joined by one cell per row between them, alternately at the
  // right and the left end: a single path of about two million cells through
  // short vertical runs.
  TestRaster raster(1000, 2001);
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  std::int64_t nines = 0;
  for (std::int32_t y = 0; y < YRange; ++y) {
    for (std::int32_t x = 0; x < XRange; ++x) {
      const bool joint = x == ((y / 2) % 2 ? 0 : XRange - 1);
      const std::int32_t v = y % 2 == 0 || joint ? 9 : 4;
      raster.at(x, y) = v;
      nines += v == 9;
    }
  }
  IceSweep sweep(raster);
  sweep.FloodFill4(500, 2000, 9);
  EXPECT_EQ(sweep.FilledPixels, nines - XRange);  // all but row 0
  for (std::int32_t y = 0; y < YRange; ++y) {
    for (std::int32_t x = 0; x < XRange; ++x) {
      const std::int32_t v = raster.at(x, y);
      ASSERT_TRUE(v == 4 || (y == 0 ? v == 9 : v == 32)) << x << "," << y << " " << v;
    }
  }
}

// clang-format on

// The stage that runs against the literal one on a column-ordered raster: the
// same cells frozen and the same counts of both caps, every way, with `threads`
// threads packing and growing the caps.
void ExpectSameCaps(const Cells& cells, std::int32_t width, std::int32_t height,
                    std::int32_t PercentIce, const std::string& what, int threads = 1) {
  Bytes expected;
  IceCaps expected_caps;
  {
    TestRaster raster(width, height, cells);
    expected_caps = AddIceCapsLiteral(raster, PercentIce);
    expected = RowOrder(raster.cells(), width, height);
  }
  for (const IceTuning& way : Ways()) {
    TestRaster raster(width, height, cells);
    PackIndexMap(raster, threads);
    const IceCaps caps = AddIceCaps(raster, PercentIce, WithThreads(threads), way);
    ASSERT_EQ(caps, expected_caps) << what << ", " << Describe(way);
    ASSERT_TRUE(IndexMapBytes(raster) == expected) << what << ", " << Describe(way);
  }
}

TEST(IceCaps, FastEqualsLiteralOnMapsFromFaults) {
  struct Case {
    std::int32_t width, height, faults, water;
  };
  // Odd sides, a single row or column, and maps wide and tall.
  const Case cases[] = {{97, 61, 300, 60},   {128, 64, 1000, 60}, {64, 33, 200, 30},
                        {31, 200, 150, 60},  {400, 7, 300, 50},   {1, 50, 0, 60},
                        {50, 1, 10, 60},     {1, 1, 0, 0},        {2, 3, 5, 60},
                        {320, 160, 2000, 60}};
  for (const Case& c : cases) {
    const Cells map = ClassifiedMap(c.width, c.height, c.faults, 11, c.water);
    for (const std::int32_t ice : {0, 10, 30, 60, 100}) {
      ExpectSameCaps(map, c.width, c.height, ice,
                     std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                         std::to_string(ice) + "% ice");
    }
  }
}

// A sweep that cannot pass its budget freezes its cells in bands over the cores.
TEST(IceCaps, FastEqualsLiteralAtEveryThreadCount) {
  const Cells detailed = ClassifiedMap(320, 160, 2000, 11, 60);
  const Cells one_region(std::size_t{301} * 203, 20);
  for (const int threads : TestThreadCounts()) {
    for (const std::int32_t ice : {10, 60, 100}) {
      const std::string what = std::to_string(threads) + " threads, " + std::to_string(ice) + "%";
      ExpectSameCaps(detailed, 320, 160, ice, what + " ice, detailed", threads);
      ExpectSameCaps(one_region, 301, 203, ice, what + " ice, one region", threads);
    }
  }
}

// The regions are labelled in bands of rows, two a thread, and joined across
// the bands' edges: maps of a few rows or of regions winding through every
// band, with budgets that end each sweep early, late or not at all.
TEST(IceCaps, RegionsEqualLiteralAtEveryThreadCount) {
  struct Map {
    std::string name;
    Cells cells;
    std::int32_t width, height;
  };
  std::vector<Map> maps = {{"detailed", ClassifiedMap(203, 97, 900, 7, 55), 203, 97},
                           {"two rows", ClassifiedMap(300, 2, 40, 7, 50), 300, 2},
                           {"three rows", ClassifiedMap(64, 3, 40, 7, 50), 64, 3}};
  const std::int32_t w = 57, h = 45;
  Cells path(static_cast<std::size_t>(w) * h);
  for (std::int32_t x = 0; x < w; ++x) {
    for (std::int32_t y = 0; y < h; ++y) {
      const bool joint = x == ((y / 2) % 2 ? 0 : w - 1);
      path[static_cast<std::size_t>(x) * h + static_cast<std::size_t>(y)] =
          y % 2 == 1 || joint ? 9 : 4;
    }
  }
  maps.push_back({"winding path", path, w, h});
  for (const int threads : TestThreadCounts()) {
    for (const Map& m : maps) {
      for (const std::int32_t ice : {1, 5, 20, 35, 49, 50, 70, 99}) {
        ExpectSameCaps(
            m.cells, m.width, m.height, ice,
            m.name + ", " + std::to_string(threads) + " threads, " + std::to_string(ice) + "% ice",
            threads);
      }
    }
  }
}

// The regions find a row's runs 64 columns at a time: rows about the width of
// one, two or three such steps, of runs long and short that end on either side
// of a step's edge, wrap across the columns' edge, or fill the row. The same
// pass counts the cells not yet ice, so some maps hold ice already (33), and
// then a budget of 70 % is more than the cells left open.
TEST(IceCaps, RegionsEqualLiteralAcrossTheStepsOfARowAtEveryThreadCount) {
  std::mt19937 gen(6464);
  const std::int32_t widths[] = {63, 64, 65, 66, 127, 128, 129, 191, 192, 193, 250};
  const std::int32_t heights[] = {1, 2, 9, 40};
  for (const std::int32_t third : {31, 33}) {
    const std::int32_t values[] = {5, 20, third, 12};
    for (const std::int32_t w : widths) {
      for (const std::int32_t h : heights) {
        Cells map(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (std::int32_t y = 0; y < h; ++y) {
          // Runs of 1 to 70 cells, from two or three values, so that rows
          // below one another share runs and regions wind between them.
          std::int32_t value = values[static_cast<std::size_t>(y % 2)];
          for (std::int32_t x = 0; x < w;) {
            const std::int32_t length = std::uniform_int_distribution<std::int32_t>(1, 70)(gen);
            for (std::int32_t k = 0; k < length && x < w; ++k, ++x)
              map[static_cast<std::size_t>(x) * static_cast<std::size_t>(h) +
                  static_cast<std::size_t>(y)] = value;
            value = values[static_cast<std::size_t>(
                std::uniform_int_distribution<std::int32_t>(0, 2)(gen))];
          }
        }
        for (const int threads : TestThreadCounts()) {
          for (const std::int32_t ice : {3, 25, 60, 70, 100}) {
            ExpectSameCaps(map, w, h, ice,
                           std::to_string(w) + "x" + std::to_string(h) + " with " +
                               std::to_string(third) + ", " + std::to_string(threads) +
                               " threads, " + std::to_string(ice) + "% ice",
                           threads);
          }
        }
      }
    }
  }
}

TEST(IceCaps, FastEqualsLiteralOnOneRegionMaps) {
  struct Size {
    std::int32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {1, 300}, {300, 1}, {2, 2}, {300, 200}, {33, 65}};
  for (const Size& s : sizes) {
    for (const std::int32_t value : {8, 20}) {
      const Cells map(static_cast<std::size_t>(std::int64_t{s.width} * s.height), value);
      for (const std::int32_t ice : {0, 10, 30, 60, 100}) {
        ExpectSameCaps(map, s.width, s.height, ice,
                       std::to_string(s.width) + "x" + std::to_string(s.height) + " of " +
                           std::to_string(value) + ", " + std::to_string(ice) + "% ice");
      }
    }
  }
}

TEST(IceCaps, FastEqualsLiteralOnWindingRegions) {
  // A comb (every other column joined by the top row below row 0), a spiral-like
  // path of rows joined at alternate ends, and stripes that wrap across the
  // edge: regions of many spans, which overflow a small list.
  const std::int32_t w = 41, h = 37;
  const std::size_t cells = static_cast<std::size_t>(w) * h;
  Cells comb(cells), path(cells), wrap(cells);
  for (std::int32_t x = 0; x < w; ++x) {
    for (std::int32_t y = 0; y < h; ++y) {
      const std::size_t i = static_cast<std::size_t>(x) * h + static_cast<std::size_t>(y);
      comb[i] = y == 1 || x % 2 == 0 ? 9 : 4;
      path[i] = y % 2 == 0 || x == ((y / 2) % 2 ? 0 : w - 1) ? 9 : 20;
      wrap[i] = (x + y) % 5 < 2 || x == 0 ? 17 : 3;
    }
  }
  for (const std::int32_t ice : {1, 10, 30, 60, 100}) {
    ExpectSameCaps(comb, w, h, ice, "comb, " + std::to_string(ice) + "%");
    ExpectSameCaps(path, w, h, ice, "path, " + std::to_string(ice) + "%");
    ExpectSameCaps(wrap, w, h, ice, "wrap, " + std::to_string(ice) + "%");
  }
}

TEST(IceCaps, FastEqualsLiteralOnRandomSmallRasters) {
  std::mt19937 gen(4242);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int32_t w = std::uniform_int_distribution<std::int32_t>(1, 9)(gen);
    const std::int32_t h = std::uniform_int_distribution<std::int32_t>(1, 9)(gen);
    // Few values, so that regions grow large and wind about.
    const std::int32_t kinds = std::uniform_int_distribution<std::int32_t>(1, 4)(gen);
    const std::int32_t values[] = {3, 16, 31, 15};
    std::uniform_int_distribution<std::int32_t> pick(0, kinds - 1);
    Cells map(static_cast<std::size_t>(w * h));
    for (auto& v : map) v = values[pick(gen)];
    const std::int32_t percent = std::uniform_int_distribution<std::int32_t>(-5, 110)(gen);
    ExpectSameCaps(map, w, h, percent,
                   "trial " + std::to_string(trial) + ", " + std::to_string(percent) + "%");
  }
}

TEST(IceCaps, WithoutIndexMapNothingHappens) {
  TestRaster raster(2, 2, {5, 5, 5, 5});
  EXPECT_EQ(AddIceCaps(raster, 100, WithThreads(1)), kNoIce);
  EXPECT_EQ(raster.cells(), (Cells{5, 5, 5, 5}));
  Raster empty;
  EXPECT_EQ(AddIceCaps(empty, 100, WithThreads(1)), kNoIce);
}

// The ways of growing the caps that report more than once on a detailed map: by
// regions once a sweep, by spans once a row.
std::vector<IceTuning> ReportingWays() {
  return {{IceMethod::kChoose}, {IceMethod::kRegions}, {IceMethod::kSpans}};
}

// What a listener hears: reports of the ice stage from the calling thread only,
// never falling and never past the two budgets.
TEST(IceCaps, ProgressComesFromTheCallingThreadInOrder) {
  const Cells map = ClassifiedMap(320, 160, 2000, 11, 60);
  const std::int64_t budget = PercentOfCells(30, std::int64_t{320} * 160);
  const std::thread::id caller = std::this_thread::get_id();
  for (const int threads : TestThreadCounts()) {
    for (const IceTuning& way : ReportingWays()) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << Describe(way));
      std::vector<std::int64_t> done;
      std::int64_t strange = 0;
      RunContext context = WithThreads(threads);
      context.progress = [&](Stage stage, std::int64_t d, std::int64_t total) {
        strange +=
            stage != Stage::kIce || total != 2 * budget || std::this_thread::get_id() != caller;
        done.push_back(d);
      };
      TestRaster raster(320, 160, map);
      PackIndexMap(raster, threads);
      AddIceCaps(raster, 30, context, way);
      EXPECT_EQ(strange, 0);
      ASSERT_GE(done.size(), 2u);
      EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
      EXPECT_GE(done.front(), 0);
      EXPECT_LE(done.back(), 2 * budget);
    }
  }
}

// A stop flag set before the stage, or at its first report, ends it at its next
// report, every way and at every thread count; nothing is heard after the stop.
TEST(IceCaps, AStopFlagThrowsCancelled) {
  const Cells map = ClassifiedMap(320, 160, 2000, 11, 60);
  for (const int threads : TestThreadCounts()) {
    for (const IceTuning& way : ReportingWays()) {
      for (const bool before : {true, false}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << Describe(way) << ", stopped "
                                        << (before ? "before" : "at the first report"));
        std::atomic<bool> stop{before};
        int reports = 0;
        RunContext context = WithThreads(threads);
        context.cancel = &stop;
        context.progress = [&](Stage, std::int64_t, std::int64_t) {
          ++reports;
          stop.store(true);
        };
        TestRaster raster(320, 160, map);
        PackIndexMap(raster, threads);
        EXPECT_THROW(AddIceCaps(raster, 30, context, way), Cancelled);
        EXPECT_EQ(reports, before ? 0 : 1);
      }
    }
  }
}

// Two maps classified, packed and frozen at once on two threads, one by the forms
// that run (over threads of their own) and one by the literal forms, end as
// each does alone: no stage keeps state that another map's stages could see.
TEST(IceCaps, TwoMapsAtOnceOnTwoThreads) {
  struct Job {
    HeightMap map;
    std::int32_t width, height;
    bool literal;
  };
  struct Result {
    Bytes map;
    Classification found;
    IceCaps caps;
  };
  const auto run = [](const Job& job) {
    TestRaster raster(job.width, job.height, job.map.heights);
    Result r;
    if (job.literal) {
      r.found = ClassifyWorldMapLiteral(raster, 60, job.map.range);
      r.caps = AddIceCapsLiteral(raster, 30);
      r.map = RowOrder(raster.cells(), job.width, job.height);
    } else {
      const RunContext context = WithThreads(3);
      r.found = ClassifyWorldMap(raster, 60, job.map.range, context);
      PackIndexMap(raster, context.ThreadCount);
      r.caps = AddIceCaps(raster, 30, context);
      r.map = IndexMapBytes(raster);
    }
    return r;
  };
  const Job jobs[] = {{Heights(320, 160, 2000, 21), 320, 160, false},
                      {Heights(257, 129, 900, 22), 257, 129, true}};
  const Result alone[] = {run(jobs[0]), run(jobs[1])};
  for (int round = 0; round < 4; ++round) {
    Result together[2];
    {
      std::jthread other([&] { together[1] = run(jobs[1]); });
      together[0] = run(jobs[0]);
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(together[k].found, alone[k].found) << "round " << round << ", map " << k;
      EXPECT_EQ(together[k].caps, alone[k].caps) << "round " << round << ", map " << k;
      EXPECT_TRUE(together[k].map == alone[k].map) << "round " << round << ", map " << k;
    }
  }
}

}  // namespace
}  // namespace faultmap
