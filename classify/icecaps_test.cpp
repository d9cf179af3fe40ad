#include "classify/icecaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "classify/indexmap.h"
#include "classify/test_maps.h"
#include "terrain/parallel.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

using Rows = std::vector<std::string>;
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
// FilledPixels before a stage that is expected to leave it alone.
constexpr std::int64_t kUntouched = -7;

std::vector<std::int32_t> Numbers(const std::string& row) {
  std::istringstream in(row);
  std::vector<std::int32_t> out;
  for (std::int32_t v; in >> v;) out.push_back(v);
  return out;
}

// A raster drawn as text: one string per row, top row first, cells separated
// by blanks. It is the shared raster while the object lives.
class Drawing {
 public:
  explicit Drawing(const Rows& rows)
      : raster_(static_cast<std::int32_t>(Numbers(rows.at(0)).size()),
                static_cast<std::int32_t>(rows.size())) {
    for (std::int32_t y = 0; y < YRange; ++y) {
      const auto row = Numbers(rows[y]);
      EXPECT_EQ(static_cast<std::int32_t>(row.size()), XRange) << "row " << y;
      for (std::int32_t x = 0; x < XRange && x < static_cast<std::int32_t>(row.size()); ++x) {
        raster_.at(x, y) = row[x];
      }
    }
  }
  Rows Picture() {
    Rows rows;
    for (std::int32_t y = 0; y < YRange; ++y) {
      std::string row;
      for (std::int32_t x = 0; x < XRange; ++x) {
        if (x > 0) row += ' ';
        row += std::to_string(raster_.at(x, y));
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  ScopedRaster raster_;
};

// Runs the stage on a drawn raster; returns the picture and the final count.
struct Outcome {
  Rows picture;
  std::int64_t FilledPixels;
};

// The byte map as the same picture.
Rows IndexMapPicture() {
  Rows rows;
  for (std::int32_t y = 0; y < YRange; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < XRange; ++x) {
      if (x > 0) row += ' ';
      row += std::to_string(IndexMap[std::int64_t{y} * XRange + x]);
    }
    rows.push_back(row);
  }
  return rows;
}

// The limits on the fill's list that every fast run is tried with: the one
// that runs, and ones so small that nearly every span is marked in the map.
constexpr std::int64_t kSpanLimits[] = {std::int64_t{1} << 15, 1, 2, 5};

class SpanLimit {
 public:
  explicit SpanLimit(std::int64_t limit) : saved_(FillSpanLimit) { FillSpanLimit = limit; }
  ~SpanLimit() { FillSpanLimit = saved_; }
  SpanLimit(const SpanLimit&) = delete;
  SpanLimit& operator=(const SpanLimit&) = delete;

 private:
  std::int64_t saved_;
};

// The ways the stage that runs is tried: as it chooses, by regions, by
// regions without room for their tables (so by spans), and by spans at every
// limit of the fill's list.
struct Way {
  IceMethod method;
  std::int64_t span_limit, run_limit;
};
std::vector<Way> Ways() {
  constexpr std::int64_t kAnyRuns = std::numeric_limits<std::int64_t>::max();
  std::vector<Way> ways = {{IceMethod::kChoose, kSpanLimits[0], kAnyRuns},
                           {IceMethod::kRegions, kSpanLimits[0], kAnyRuns},
                           {IceMethod::kRegions, 2, 0}};
  for (const std::int64_t limit : kSpanLimits) ways.push_back({IceMethod::kSpans, limit, kAnyRuns});
  return ways;
}
std::string Describe(const Way& way) {
  const char* names[] = {"chosen", "regions", "spans"};
  return std::string(names[static_cast<int>(way.method)]) + ", list of " +
         std::to_string(way.span_limit) + ", runs up to " + std::to_string(way.run_limit);
}

// Holds a way for the life of the object.
class UseWay {
 public:
  explicit UseWay(const Way& way)
      : method_(IceCapsMethod), runs_(RegionRunLimit), spans_(way.span_limit) {
    IceCapsMethod = way.method;
    RegionRunLimit = way.run_limit;
  }
  ~UseWay() {
    IceCapsMethod = method_;
    RegionRunLimit = runs_;
  }
  UseWay(const UseWay&) = delete;
  UseWay& operator=(const UseWay&) = delete;

 private:
  IceMethod method_;
  std::int64_t runs_;
  SpanLimit spans_;
};

// The literal stage on the drawing; the stage that runs, on the packed map,
// must draw the same picture with the same count.
Outcome Freeze(const Rows& rows, std::int32_t PercentIce) {
  Outcome literal;
  {
    Drawing map(rows);
    FilledPixels = kUntouched;
    AddIceCapsLiteral(PercentIce);
    literal = {map.Picture(), FilledPixels};
  }
  for (const Way& way : Ways()) {
    UseWay use(way);
    Drawing map(rows);
    PackIndexMap();
    FilledPixels = kUntouched;
    AddIceCaps(PercentIce);
    EXPECT_EQ(IndexMapPicture(), literal.picture) << Describe(way);
    EXPECT_EQ(FilledPixels, literal.FilledPixels) << Describe(way);
  }
  return literal;
}

// One FloodFill4 on a drawn raster, counted from 0.
Outcome Fill(const Rows& rows, int x, int y, int OldColor) {
  Drawing map(rows);
  FilledPixels = 0;
  FloodFill4(x, y, OldColor);
  return {map.Picture(), FilledPixels};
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
  // The count of the bottom-up sweep alone: it restarted at 0.
  EXPECT_EQ(out.FilledPixels, 4);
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
    std::int64_t filled;
  };
  const Case cases[] = {
      {"zero", mixed, 0, mixed, kUntouched},
      {"negative", mixed, -1, mixed, kUntouched},
      {"most negative", mixed, kMin32, mixed, kUntouched},
      {"1% of 12 cells truncates to 0", mixed, 1, mixed, kUntouched},
      {"8% of 12 cells truncates to 0", mixed, 8, mixed, kUntouched},
      {"109% of 12 cells is 13, above the map", mixed, 109, mixed, kUntouched},
      {"200%", mixed, 200, mixed, kUntouched},
      {"largest percentage", mixed, kMax32, mixed, kUntouched},
      // The whole map, never exceeded: water 32, land k + 17, nothing left below.
      {"100%", mixed, 100, frozen, 0},
      // 1212 / 100 truncates to the number of cells, which the guard lets through.
      {"101% of 12 cells is 12", mixed, 101, frozen, 0},
      // Budget 1: a count equal to it goes on, two single cells end the sweep.
      {"budget 1, single cells",
       {"1 2 3 4",
        "4 4 4 4",
        "4 4 4 4"},
       9,
       {"32 32 3 4",
        "32 32 32 32",
        "32 32 32 32"},
       8},
      {"budget 1, first region of two",
       {"1 2 3 4",
        "1 4 4 4",
        "4 4 4 4"},
       9,
       {"32 2 3 4",
        "32 32 32 32",
        "32 32 32 32"},
       7},
  };
  for (const Case& c : cases) {
    const Outcome out = Freeze(c.rows, c.PercentIce);
    EXPECT_EQ(out.picture, c.expected) << c.what;
    EXPECT_EQ(out.FilledPixels, c.filled) << c.what;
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
    const Outcome out = Fill(map, start_x, 1, 20);
    EXPECT_EQ(out.picture, expected) << "from column " << start_x;
    EXPECT_EQ(out.FilledPixels, 3);
  }
  const Outcome up = Fill(map, 4, 2, 20);
  EXPECT_EQ(up.picture, expected);
}

TEST(IceCaps, RowZeroIsEnteredOnlyFromItself) {
  const Rows flat = {"5 5 5",
                     "5 5 5",
                     "5 5 5"};
  const Outcome below = Fill(flat, 1, 1, 5);
  EXPECT_EQ(below.picture, (Rows{"5 5 5",
                                 "32 32 32",
                                 "32 32 32"}));
  EXPECT_EQ(below.FilledPixels, 6);
  EXPECT_EQ(Fill(flat, 2, 2, 5).picture, below.picture);
  EXPECT_EQ(Fill(flat, 1, 0, 5).FilledPixels, 9);

  // Down from row 0 is a move, back up from row 1 is not: (2, 0) stays.
  const Outcome down = Fill({"5 7 5 7",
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
    const Outcome out = Fill(map, c.x, c.y, c.OldColor);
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

  const Outcome self = Fill({"5"}, 0, 0, 5);
  EXPECT_EQ(self.picture, Rows{"32"});
  EXPECT_EQ(self.FilledPixels, 1);
  // Two columns: left and right are the same neighbour.
  const Outcome pair = Fill({"5 5", "5 5", "5 9"}, 1, 1, 5);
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
  EXPECT_EQ(out.FilledPixels, 4);
}

TEST(IceCaps, RegionOfMillionsOfCells) {
  ScopedRaster raster(4000, 1000);
  std::fill(raster.cells().begin(), raster.cells().end(), 20);
  FilledPixels = 0;
  FloodFill4(1234, 567, 20);
  EXPECT_EQ(FilledPixels, 4000 * 999);
  for (std::int32_t x = 0; x < XRange; ++x) {
    ASSERT_EQ(raster.at(x, 0), 20) << x;
    for (std::int32_t y = 1; y < YRange; ++y) ASSERT_EQ(raster.at(x, y), 37) << x << "," << y;
  }
  FloodFill4(0, 0, 20);
  EXPECT_EQ(FilledPixels, 4000 * 1000);

  std::fill(raster.cells().begin(), raster.cells().end(), 3);
  AddIceCapsLiteral(1);
  EXPECT_TRUE(std::all_of(raster.cells().begin(), raster.cells().end(),
                          [](std::int32_t v) { return v == 32; }));

  // The byte map's fill takes the same region with its list never past its limit.
  std::fill(raster.cells().begin(), raster.cells().end(), 3);
  PackIndexMap();
  AddIceCaps(1);
  EXPECT_EQ(FilledPixels, 0);  // the bottom-up sweep found nothing left
  EXPECT_TRUE(std::all_of(IndexMap, IndexMap + CellCount(), [](std::uint8_t v) { return v == 32; }));
}

TEST(IceCaps, WindingRegion) {
  // Full rows of 9 joined by one cell per row between them, alternately at the
  // right and the left end: a single path of about two million cells through
  // short vertical runs.
  ScopedRaster raster(1000, 2001);
  std::int64_t nines = 0;
  for (std::int32_t y = 0; y < YRange; ++y) {
    for (std::int32_t x = 0; x < XRange; ++x) {
      const bool joint = x == ((y / 2) % 2 ? 0 : XRange - 1);
      const std::int32_t v = y % 2 == 0 || joint ? 9 : 4;
      raster.at(x, y) = v;
      nines += v == 9;
    }
  }
  FilledPixels = 0;
  FloodFill4(500, 2000, 9);
  EXPECT_EQ(FilledPixels, nines - XRange);  // all but row 0
  for (std::int32_t y = 0; y < YRange; ++y) {
    for (std::int32_t x = 0; x < XRange; ++x) {
      const std::int32_t v = raster.at(x, y);
      ASSERT_TRUE(v == 4 || (y == 0 ? v == 9 : v == 32)) << x << "," << y << " " << v;
    }
  }
}

// clang-format on

// The stage that runs against the literal one on a column-ordered raster: the
// same cells frozen and the same final count, at every limit of the fill's list.
void ExpectSameCaps(const Cells& cells, std::int32_t width, std::int32_t height,
                    std::int32_t PercentIce, const std::string& what) {
  Bytes expected;
  std::int64_t expected_count = 0;
  {
    ScopedRaster raster(width, height);
    raster.cells() = cells;
    FilledPixels = kUntouched;
    AddIceCapsLiteral(PercentIce);
    expected = RowOrder(raster.cells(), width, height);
    expected_count = FilledPixels;
  }
  for (const Way& way : Ways()) {
    UseWay use(way);
    ScopedRaster raster(width, height);
    raster.cells() = cells;
    PackIndexMap();
    FilledPixels = kUntouched;
    AddIceCaps(PercentIce);
    ASSERT_EQ(FilledPixels, expected_count) << what << ", " << Describe(way);
    ASSERT_TRUE(IndexMapBytes() == expected) << what << ", " << Describe(way);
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
  const int saved = ThreadCount;
  for (const int threads : TestThreadCounts()) {
    ThreadCount = threads;
    for (const std::int32_t ice : {10, 60, 100}) {
      const std::string what = std::to_string(threads) + " threads, " + std::to_string(ice) + "%";
      ExpectSameCaps(detailed, 320, 160, ice, what + " ice, detailed");
      ExpectSameCaps(one_region, 301, 203, ice, what + " ice, one region");
    }
  }
  ThreadCount = saved;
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
    ScopedThreads use(threads);
    for (const Map& m : maps) {
      for (const std::int32_t ice : {1, 5, 20, 35, 49, 50, 70, 99}) {
        ExpectSameCaps(
            m.cells, m.width, m.height, ice,
            m.name + ", " + std::to_string(threads) + " threads, " + std::to_string(ice) + "% ice");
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
  ScopedRaster raster(2, 2);
  raster.cells() = {5, 5, 5, 5};
  FilledPixels = kUntouched;
  AddIceCaps(100);
  EXPECT_EQ(FilledPixels, kUntouched);
  EXPECT_EQ(raster.cells(), (Cells{5, 5, 5, 5}));
}

}  // namespace
}  // namespace faultmap
