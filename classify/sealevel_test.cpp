#include "classify/sealevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "classify/indexmap.h"
#include "classify/palette.h"
#include "classify/test_maps.h"
#include "terrain/fastfield.h"
#include "terrain/random.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// Heights anywhere in the 32-bit range, which the classification takes cell by
// cell instead of through its table.
HeightMap WideHeights(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  HeightMap wide{Cells(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
                 {kMin32, kMax32}};
  std::mt19937 gen(seed);
  for (auto& h : wide.heights) h = std::uniform_int_distribution<std::int32_t>(kMin32, kMax32)(gen);
  return wide;
}

// What the stage leaves: the cells, column by column, and what it found.
struct Classified {
  Cells cells;
  Classification found;
};

// Runs the stage that runs (or the literal one) on a width x height raster given
// column by column.
Classified Classify(std::int32_t width, std::int32_t height, const Cells& heights,
                    std::int32_t PercentWater, HeightRange range, bool literal = false,
                    const RunContext& context = {}) {
  TestRaster raster(width, height, heights);
  const Classification found = literal ? ClassifyWorldMapLiteral(raster, PercentWater, range)
                                       : ClassifyWorldMap(raster, PercentWater, range, context);
  return {raster.cells(), found};
}

// What the stage straight into the packed map leaves: the IndexMap, row by
// row, and what it found.
struct Packed {
  Bytes map;
  Classification found;
};

Packed ClassifyPacked(std::int32_t width, std::int32_t height, const Cells& heights,
                      std::int32_t PercentWater, HeightRange range, const RunContext& context) {
  TestRaster raster(width, height, heights);
  const Classification found = ClassifyIntoIndexMap(raster, PercentWater, range, context);
  EXPECT_EQ(raster.IndexMap,
            reinterpret_cast<std::uint8_t*>(raster.WorldMapArray) + raster.CellCount());
  return {IndexMapBytes(raster), found};
}

// The literal classification and the literal packing in turn, the reference of
// ClassifyIntoIndexMap.
Packed ClassifyThenPackLiterally(std::int32_t width, std::int32_t height, const Cells& heights,
                                 std::int32_t PercentWater, HeightRange range) {
  TestRaster raster(width, height, heights);
  const Classification found = ClassifyWorldMapLiteral(raster, PercentWater, range);
  PackIndexMapLiteral(raster);
  return {IndexMapBytes(raster), found};
}

// Runs the stage that runs as Classify does and, where nobody listens, checks
// the stage straight into the packed map against it on the same input: every
// case of the stage is a case of both.
Classified ClassifyBoth(std::int32_t width, std::int32_t height, const Cells& heights,
                        std::int32_t PercentWater, HeightRange range, bool literal = false,
                        const RunContext& context = {}) {
  Classified out = Classify(width, height, heights, PercentWater, range, literal, context);
  if (!literal && !context.progress && context.cancel == nullptr) {
    const Packed packed = ClassifyPacked(width, height, heights, PercentWater, range, context);
    EXPECT_EQ(packed.found, out.found);
    EXPECT_TRUE(packed.map == RowOrder(out.cells, width, height))
        << width << "x" << height << ", " << PercentWater << "%, " << context.ThreadCount
        << " threads";
  }
  return out;
}

// A single row, left to right.
Classified ClassifyRow(const Cells& heights, std::int32_t PercentWater, std::int32_t MinZ,
                       std::int32_t MaxZ) {
  return ClassifyBoth(static_cast<std::int32_t>(heights.size()), 1, heights, PercentWater,
                      {MinZ, MaxZ});
}

TEST(SeaLevel, WorkedExample) {
  const Cells heights = {-3, -1, 0, 2, 5};
  Cells classes;
  for (std::int32_t h : heights) classes.push_back(HeightClass(h, -3, 5));
  EXPECT_EQ(classes, (Cells{4, 11, 14, 21, 31}));

  // Run more than once: the histogram must not carry counts over.
  for (int run = 0; run < 3; ++run) {
    const Classified out = ClassifyRow(heights, 40, -3, 5);
    EXPECT_EQ(out.cells, (Cells{1, 8, 12, 19, 31})) << "run " << run;
    for (int j = 0; j < 256; ++j) {
      const bool occupied = j == 4 || j == 11 || j == 14 || j == 21 || j == 31;
      ASSERT_EQ(out.found.Histogram[j], occupied ? 1 : 0) << "class " << j;
    }
    EXPECT_EQ(out.found.SeaLevelClass, 14);
    EXPECT_EQ(out.found.Threshold, 1);
    EXPECT_EQ(out.found.WaterCells, 3);
  }
  EXPECT_EQ(PercentOfCells(40, 5), 2);
  // Count 2 at class 11 equals the budget and does not stop the search.
  EXPECT_EQ(SeaLevelClass(ClassifyRow(heights, 40, -3, 5).found.Histogram, 2), 14);
  EXPECT_EQ(SeaLevel(14, -3, 5), 1);
}

TEST(SeaLevel, ClassSearchIsStrictAndCoversAllEntries) {
  // One cell each in 4, 11, 14, 21, 31.
  const auto Histogram = ClassifyRow({-3, -1, 0, 2, 5}, 40, -3, 5).found.Histogram;
  struct Case {
    std::int64_t W;
    std::int32_t j;
  };
  for (Case c : {Case{-1, 0}, Case{kMin32, 0}, Case{0, 4}, Case{1, 11}, Case{3, 21}, Case{4, 31},
                 Case{5, 256}, Case{std::numeric_limits<std::int64_t>::max(), 256}}) {
    EXPECT_EQ(SeaLevelClass(Histogram, c.W), c.j) << "W " << c.W;
  }
}

TEST(SeaLevel, CellAtTheSeaLevelIsFirstLand) {
  // As the worked example but with a cell at 1, the sea level.
  EXPECT_EQ(ClassifyRow({-3, -1, 0, 1, 5}, 40, -3, 5).cells, (Cells{1, 8, 12, 16, 31}));
  EXPECT_EQ(ColourIndex(1, 1, -3, 5), 16);
  EXPECT_EQ(ColourIndex(0, 1, -3, 5), 12);
}

TEST(SeaLevel, NoWaterBudgetStillFloodsTheLowestOccupiedClass) {
  // -3 is class 4, the lowest occupied; its sea level is -2.
  const Classified out = ClassifyRow({2, -3, 5, -3}, 0, -3, 5);
  EXPECT_EQ(out.cells, (Cells{24, 1, 31, 1}));
  EXPECT_EQ(SeaLevelClass(out.found.Histogram, 0), 4);
  EXPECT_EQ(out.found.SeaLevelClass, 4);
}

TEST(SeaLevel, FlatPlanet) {
  // What a run without faults leaves: every height 0 in -1..1, class 21.
  struct Case {
    std::int32_t width, height, PercentWater, index;
  };
  const Case cases[] = {
      {4, 3, 0, 8},       {4, 3, 50, 8},      {4, 3, 99, 8},
      {320, 160, 1, 8},   {1, 1, 99, 8},      {4, 3, -5, 8},  // -60 / 100 is 0
      {4, 3, 100, 1},     {4, 3, 101, 1},     {1, 1, 100, 1},
      {320, 160, 100, 1}, {4, 3, kMax32, 1},  {4, 3, -9, 23},  // -108 / 100 is -1
      {4, 3, -100, 23},   {320, 160, -1, 23}, {4, 3, kMin32, 23},
  };
  for (const Case& c : cases) {
    const std::int64_t n = std::int64_t{c.width} * c.height;
    const Classified out = ClassifyBoth(c.width, c.height, Cells(n, 0), c.PercentWater, {-1, 1});
    EXPECT_EQ(out.cells, Cells(n, c.index))
        << c.width << "x" << c.height << " at " << c.PercentWater;
    EXPECT_EQ(out.found.Histogram[21], n);
  }
  EXPECT_EQ(SeaLevel(21, -1, 1), 1);
  EXPECT_EQ(SeaLevel(256, -1, 1), 24);
  EXPECT_EQ(SeaLevel(0, -1, 1), -1);
}

TEST(SeaLevel, LandBandOfNoWidth) {
  // The search stops at the class of MaxZ - 1 and puts the sea level on MaxZ.
  struct Case {
    Cells heights;
    std::int32_t PercentWater, MinZ, MaxZ;
    Cells expected;
  };
  const Case cases[] = {
      {{0, 1}, 0, -1, 1, {8, 16}},
      {{1, 0, 1}, 33, -1, 1, {16, 8, 16}},
      {{8, 9}, 0, -1, 9, {14, 16}},    // span 11: class 28, sea level 9
      {{27, 28}, 0, 0, 28, {15, 16}},  // span 29, the widest that can do this
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyRow(c.heights, c.PercentWater, c.MinZ, c.MaxZ).cells, c.expected)
        << c.MinZ << ".." << c.MaxZ;
  }
  EXPECT_EQ(SeaLevel(HeightClass(27, 0, 28), 0, 28), 28);
}

TEST(SeaLevel, Budgets) {
  struct Case {
    std::int32_t width, height, Percent;
    std::int64_t budget;
  };
  const Case cases[] = {
      {5, 1, 40, 2},
      {4, 3, -5, 0},
      {4, 3, -9, -1},
      {99, 1, 1, 0},
      {100, 1, 1, 1},
      {10, 10, 101, 101},
      {65535, 65535, 100, 4294836225},
      {65535, 65535, -1, -42948362},
      {65535, 65535, kMax32, 92230905597307125},
      {65535, 65535, kMin32, -92230905640255488},
      // Sides no GIF can hold: the budget no longer fits 64 bits and is clamped.
      {kMax32, kMax32, 99, 4565569153991096402},
      {kMax32, kMax32, kMax32, std::numeric_limits<std::int64_t>::max()},
      {kMax32, kMax32, kMin32, std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentOfCells(c.Percent, std::int64_t{c.width} * c.height), c.budget)
        << c.width << "x" << c.height << " at " << c.Percent;
  }
}

TEST(SeaLevel, ExtremeHeightsAndPercentages) {
  // The widest span there is: every difference and product leaves 32 bits.
  const Cells heights = {kMin32, -1, 0, 1, kMax32};
  Cells classes;
  for (std::int32_t h : heights) classes.push_back(HeightClass(h, kMin32, kMax32));
  EXPECT_EQ(classes, (Cells{1, 16, 16, 16, 31}));

  // All water: the sea level 2^32 * 256 / 30 above MinZ is far beyond 32 bits.
  EXPECT_EQ(SeaLevel(256, kMin32, kMax32), 34502903944);
  EXPECT_EQ(ClassifyRow(heights, 100, kMin32, kMax32).cells, (Cells{1, 1, 1, 1, 2}));
  EXPECT_EQ(ClassifyRow(heights, kMax32, kMin32, kMax32).cells, (Cells{1, 1, 1, 1, 2}));
  // No water: land shades over the whole span.
  EXPECT_EQ(ClassifyRow(heights, -20, kMin32, kMax32).cells, (Cells{16, 23, 23, 23, 31}));
  EXPECT_EQ(ClassifyRow(heights, kMin32, kMin32, kMax32).cells, (Cells{16, 23, 23, 23, 31}));
  // W = 2: class 1 holds one cell, class 16 the next three; the sea level sits
  // at the upper edge of class 16, above -1, 0 and 1.
  EXPECT_EQ(SeaLevel(16, kMin32, kMax32), 143165576);
  EXPECT_EQ(ClassifyRow(heights, 40, kMin32, kMax32).cells, (Cells{1, 15, 15, 15, 31}));

  // Any percentage on a small map: all water, only indices 1 and 2.
  const Cells small = {-3, -1, 0, 2, 5};
  EXPECT_EQ(ClassifyRow(small, kMax32, -3, 5).cells, (Cells{1, 1, 1, 1, 2}));
  EXPECT_EQ(ClassifyRow(small, kMin32, -3, 5).cells, (Cells{16, 19, 21, 25, 31}));
}

TEST(SeaLevel, HeightsOutsideTheRangeCountAsItsEnds) {
  // The stage's input never has them; this keeps a stray cell inside the table.
  const Classified stray = ClassifyRow({kMin32, -3, 5, kMax32}, 0, -3, 5);
  const Classified ends = ClassifyRow({-3, -3, 5, 5}, 0, -3, 5);
  EXPECT_EQ(stray.cells, ends.cells);
  EXPECT_EQ(stray.found, ends.found);
  EXPECT_EQ(stray.found.Histogram[4], 2);
  EXPECT_EQ(stray.found.Histogram[31], 2);
  // No range at all: the raster is left alone.
  EXPECT_EQ(ClassifyRow({7, 8}, 50, 5, 4).cells, (Cells{7, 8}));
}

// Properties of the stage on random rasters, checked against the definitions
// in their floating-point form (exact for 32-bit values) and the running count
// of cells taken straight from the heights.
TEST(SeaLevel, RandomRastersKeepTheirProperties) {
  std::mt19937 gen(20240601);
  const std::int32_t percents[] = {-150, -7, -1, 0, 1, 5, 33, 50, 67, 99, 100, 101, 250};
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int32_t width = std::uniform_int_distribution<std::int32_t>(1, 12)(gen);
    const std::int32_t height = std::uniform_int_distribution<std::int32_t>(1, 12)(gen);
    const bool wide = trial % 10 == 0;
    const std::int32_t MinZ =
        std::uniform_int_distribution<std::int32_t>(wide ? kMin32 : -40, -1)(gen);
    const std::int32_t MaxZ =
        std::uniform_int_distribution<std::int32_t>(1, wide ? kMax32 : 40)(gen);
    // Heights often crowd into a narrow part of the range, as on a real map.
    std::int32_t lo = MinZ, hi = MaxZ;
    if (trial % 3 == 0) {
      lo = std::uniform_int_distribution<std::int32_t>(MinZ, MaxZ)(gen);
      hi = std::uniform_int_distribution<std::int32_t>(lo, MaxZ)(gen);
    }
    std::uniform_int_distribution<std::int32_t> pick(lo, hi);
    const std::int64_t n = std::int64_t{width} * height;
    Cells heights(n);
    for (auto& h : heights) h = pick(gen);
    const std::int32_t PercentWater =
        trial % 2 ? percents[trial % std::size(percents)]
                  : std::uniform_int_distribution<std::int32_t>(-5, 105)(gen);

    const Classified classified = ClassifyBoth(width, height, heights, PercentWater, {MinZ, MaxZ});
    const Cells& out = classified.cells;

    const double span = double(MaxZ) - MinZ + 1;
    const auto class_of = [&](std::int32_t h) {
      return static_cast<int>((double(h) - MinZ + 1) / span * 30) + 1;
    };
    const std::int64_t W = std::int64_t{PercentWater} * n / 100;
    int j = 256;
    for (int c = 0; c <= 31; ++c) {
      const auto count = std::count_if(heights.begin(), heights.end(),
                                       [&](std::int32_t h) { return class_of(h) <= c; });
      if (count > W) {
        j = c;
        break;
      }
    }
    const double sea = MinZ + std::floor(span * j / 30);

    std::int64_t water = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t h = heights[i], index = out[i];
      SCOPED_TRACE(testing::Message()
                   << "trial " << trial << " cell " << i << " height " << h << " range " << MinZ
                   << ".." << MaxZ << " percent " << PercentWater << " sea " << sea);
      ASSERT_GE(index, 1);
      ASSERT_LE(index, 31);
      ASSERT_EQ(index <= 15, h < sea);
      if (h < sea) {
        ++water;
        ASSERT_EQ(index, static_cast<int>((double(h) - MinZ) / (sea - MinZ) * 15) + 1);
      } else if (sea == MaxZ) {
        ASSERT_EQ(index, 16);
      } else {
        ASSERT_EQ(index, static_cast<int>((double(h) - sea) / (MaxZ - sea) * 15) + 16);
      }
      if (h == MaxZ && sea < MaxZ) {
        ASSERT_EQ(index, 31);
      }
      if (h == MinZ && h < sea) {
        ASSERT_EQ(index, 1);
      }
    }
    EXPECT_EQ(classified.found.SeaLevelClass, j);
    EXPECT_EQ(static_cast<double>(classified.found.Threshold), sea);
    EXPECT_EQ(classified.found.WaterCells, water);
    if (W < 0) {
      EXPECT_EQ(water, 0);
    } else if (W < n) {
      EXPECT_GT(water, W);
    } else {
      EXPECT_EQ(water, n);
    }

    // Shades never fall as the height rises.
    std::vector<std::int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return heights[a] < heights[b]; });
    for (std::int64_t k = 1; k < n; ++k) ASSERT_LE(out[order[k - 1]], out[order[k]]);
  }
}

// The table stage against the literal one, cell for cell and class for class, on
// rasters whose range the table covers and on ones where it gives way to the
// per-cell formulas.
TEST(SeaLevel, TableStageMatchesLiteralStage) {
  struct Case {
    std::int32_t width, height;
    std::int32_t MinZ, MaxZ;
    std::int32_t lo, hi;  // the heights drawn, some of them outside the range
  };
  const std::vector<Case> cases = {
      {1, 1, -1, 1, 0, 0},
      {5, 1, -3, 5, -3, 5},
      {1, 7, -1, 1, -1, 1},
      {37, 23, -1, 1, -1, 1},
      {37, 23, -3, 5, -5, 8},
      {320, 160, -1, 1, 0, 1},
      {320, 160, -120, 95, -120, 95},
      {320, 160, -120, 95, -60, 10},
      {1000, 700, -20003, 20003, -20003, 20003},
      {1000, 700, -20003, 20003, -3000, 4000},
      {1000, 700, -1, 400000, -1, 400000},
      // The range next to either end of the 32-bit heights.
      {300, 200, kMin32, kMin32 + 40, kMin32, kMin32 + 40},
      {300, 200, kMax32 - 40, kMax32, kMax32 - 40, kMax32},
      // Ranges wider than the table may be, or than the raster has cells.
      {300, 200, kMin32, kMax32, kMin32, kMax32},
      {300, 200, -50'000'000, 50'000'000, -1000, 1000},
      {20, 10, -1000, 1000, -1000, 1000},
      // The widest table of all: 8 Mi heights over as many cells.
      {2897, 2897, -4'194'304, 4'194'303, -4'194'304, 4'194'303},
  };
  const std::int32_t percents[] = {kMin32, -5, -1, 0, 1, 40, 60, 99, 100, 150, kMax32};
  std::mt19937 gen(77);
  for (const Case& c : cases) {
    Cells heights(static_cast<std::size_t>(std::int64_t{c.width} * c.height));
    std::uniform_int_distribution<std::int32_t> pick(c.lo, c.hi);
    for (auto& h : heights) h = pick(gen);
    const bool large = heights.size() > 1'000'000;
    for (std::int32_t PercentWater : percents) {
      if (large && PercentWater != 60) continue;  // one run is enough at this size
      const HeightRange range{c.MinZ, c.MaxZ};
      const Classified literal =
          ClassifyBoth(c.width, c.height, heights, PercentWater, range, true);
      const Classified fast = ClassifyBoth(c.width, c.height, heights, PercentWater, range);
      const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                               ", range " + std::to_string(c.MinZ) + ".." + std::to_string(c.MaxZ) +
                               ", " + std::to_string(PercentWater) + "%";
      ASSERT_EQ(fast.found, literal.found) << name;
      ASSERT_TRUE(fast.cells == literal.cells) << name;
    }
  }
}

// With MaxZ below MinZ there is nothing to classify against: both forms leave
// the raster alone and report an empty histogram, no water, and the class and
// sea level that the search and the formula give over it.
TEST(SeaLevel, NoRangeLeavesTheRasterAlone) {
  struct Case {
    std::int32_t PercentWater, MinZ, MaxZ, j;
    std::int64_t Threshold;
  };
  const Case cases[] = {
      {50, 5, 4, 256, 5},  // a budget of 1 of 3 cells: the search runs off the end
      {-50, 5, 4, 0, 5},   // a budget of -1: it stops at once
      {0, 5, 4, 256, 5},   // a budget of 0 is not exceeded by no cells
      {100, 10, -10, 256, 10 + (-19 * 256) / 30},
      {100, kMax32, kMin32, 256, kMax32 + ((std::int64_t{kMin32} - kMax32 + 1) * 256) / 30},
  };
  for (const Case& c : cases) {
    for (const bool literal : {true, false}) {
      const Classified out =
          ClassifyBoth(3, 1, {7, 8, 9}, c.PercentWater, {c.MinZ, c.MaxZ}, literal);
      const std::string name = std::to_string(c.MinZ) + ".." + std::to_string(c.MaxZ) + " at " +
                               std::to_string(c.PercentWater) + (literal ? "%, literal" : "%");
      EXPECT_EQ(out.cells, (Cells{7, 8, 9})) << name;
      EXPECT_EQ(std::count(out.found.Histogram.begin(), out.found.Histogram.end(), 0), 256) << name;
      EXPECT_EQ(out.found.SeaLevelClass, c.j) << name;
      EXPECT_EQ(out.found.Threshold, c.Threshold) << name;
      EXPECT_EQ(out.found.WaterCells, 0) << name;
    }
  }
}

// The stage over the cores gives the literal stage's cells and histogram at any
// number of threads: on a map from real faults (table), on a range too wide for
// a table (per-cell formulas) and on a map smaller than one tile.
TEST(SeaLevel, SameResultAtEveryThreadCount) {
  struct Case {
    const char* what;
    std::int32_t width, height;
    HeightMap map;
  };
  std::vector<Case> cases;
  cases.push_back({"faults", 1000, 700, Heights(1000, 700, 800, 3)});
  cases.push_back({"small", 37, 23, Heights(37, 23, 40, 4)});
  const HeightMap wide = WideHeights(600, 500, 5);
  cases.push_back({"wide range", 600, 500, wide});
  for (const Case& c : cases) {
    for (const std::int32_t PercentWater : {-1, 0, 30, 60, 100}) {
      const Classified literal =
          ClassifyBoth(c.width, c.height, c.map.heights, PercentWater, c.map.range, true);
      for (const int threads : TestThreadCounts()) {
        const Classified fast = ClassifyBoth(c.width, c.height, c.map.heights, PercentWater,
                                             c.map.range, false, WithThreads(threads));
        const std::string name = std::string(c.what) + ", " + std::to_string(PercentWater) + "%, " +
                                 std::to_string(threads) + " threads";
        ASSERT_EQ(fast.found, literal.found) << name;
        ASSERT_TRUE(fast.cells == literal.cells) << name;
      }
    }
  }
}

// What a listener hears from the stage over the cores: reports from the calling
// thread only, never falling, ending at the whole of the work.
struct Heard {
  Stage stage;
  std::int64_t done, total;
  std::thread::id thread;
};

// The reports of one classification of `cells` cells: Stage::kSeaLevel from
// this thread, never falling, ending at twice the cells.
void ExpectReportsInOrder(const std::vector<Heard>& heard, std::int64_t cells) {
  ASSERT_FALSE(heard.empty());
  std::int64_t last = 0;
  for (const Heard& h : heard) {
    EXPECT_EQ(h.stage, Stage::kSeaLevel);
    EXPECT_EQ(h.thread, std::this_thread::get_id());
    EXPECT_EQ(h.total, 2 * cells);
    EXPECT_GE(h.done, last);
    last = h.done;
  }
  EXPECT_EQ(last, 2 * cells);
}

TEST(SeaLevel, ProgressComesFromTheCallingThreadInOrder) {
  const HeightMap m = Heights(1000, 700, 300, 8);
  const std::int64_t cells = std::int64_t{1000} * 700;
  for (const int threads : TestThreadCounts()) {
    std::vector<Heard> heard;
    RunContext context = WithThreads(threads);
    context.progress = [&](Stage stage, std::int64_t done, std::int64_t total) {
      heard.push_back({stage, done, total, std::this_thread::get_id()});
    };
    ClassifyBoth(1000, 700, m.heights, 60, m.range, false, context);
    ExpectReportsInOrder(heard, cells);
  }
}

// A stop flag set before the stage, or while it rewrites the cells, ends it at
// its next report, on the table's path and on the per-cell one alike; nothing
// is heard after the stop.
TEST(SeaLevel, AStopFlagThrowsCancelled) {
  const HeightMap faults = Heights(600, 400, 300, 2);
  const HeightMap wide = WideHeights(600, 400, 3);
  for (const HeightMap* m : {&faults, &wide}) {
    for (const int threads : TestThreadCounts()) {
      for (const bool before : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << (m == &faults ? "faults" : "wide range") << ", " << threads
                     << " threads, stopped " << (before ? "before" : "at the first report"));
        std::atomic<bool> stop{before};
        int reports = 0;
        RunContext context = WithThreads(threads);
        context.cancel = &stop;
        context.progress = [&](Stage, std::int64_t, std::int64_t) {
          ++reports;
          stop.store(true);
        };
        TestRaster raster(600, 400, m->heights);
        EXPECT_THROW(ClassifyWorldMap(raster, 60, m->range, context), Cancelled);
        EXPECT_EQ(reports, before ? 0 : 1);
      }
    }
  }
}

// The water count is the number of cells left below kFirstLand, on maps from
// faults, on a flat one, on a range too wide for the table, and where the sea
// level lies on the edge of a class, so that cells of the class above it are
// water too and the count is no sum of the histogram.
TEST(SeaLevel, WaterCellsCountTheIndicesBelowFirstLand) {
  struct Case {
    const char* what;
    std::int32_t width, height;
    HeightMap map;
  };
  std::vector<Case> cases;
  cases.push_back({"faults", 320, 160, Heights(320, 160, 2000, 7)});
  cases.push_back({"tall faults", 31, 200, Heights(31, 200, 150, 5)});
  cases.push_back({"flat", 8, 8, {Cells(64, 0), {-1, 1}}});
  const HeightMap wide = WideHeights(300, 200, 11);
  cases.push_back({"wide range", 300, 200, wide});
  HeightMap edge{Cells(30), {0, 29}};  // class h + 2, the sea level at class j is j
  std::iota(edge.heights.begin(), edge.heights.end(), 0);
  cases.push_back({"sea level on a class edge", 30, 1, edge});
  for (const Case& c : cases) {
    for (const std::int32_t PercentWater : {-1, 0, 10, 33, 60, 99, 100}) {
      for (const bool literal : {true, false}) {
        const Classified out =
            ClassifyBoth(c.width, c.height, c.map.heights, PercentWater, c.map.range, literal);
        const auto below = std::count_if(out.cells.begin(), out.cells.end(),
                                         [](std::int32_t v) { return v < kFirstLand; });
        EXPECT_EQ(out.found.WaterCells, below)
            << c.what << ", " << PercentWater << "%" << (literal ? ", literal" : "");
      }
    }
  }
  // 10% of 30 cells is 3; classes 2..5 hold 4 cells, heights 0 to 3, and the
  // sea level 5 floods height 4 of class 6 as well.
  const Classified out = ClassifyBoth(30, 1, cases.back().map.heights, 10, {0, 29});
  EXPECT_EQ(out.found.SeaLevelClass, 5);
  EXPECT_EQ(out.found.Threshold, 5);
  EXPECT_EQ(out.found.WaterCells, 5);
}

// Straight into the packed map against the literal stages in turn, at every
// thread count: single cells, rows and columns, sizes around the first stretch
// done in order (4096 cells) and the rounds after it, sides off the 64-cell
// blocks of the transposition; a range of no width, a small one (table), one
// too wide for the table (per-cell formulas), heights outside the range.
TEST(SeaLevel, IntoIndexMapEqualsClassifyThenPackLiterally) {
  struct Size {
    std::int32_t width, height;
  };
  const Size sizes[] = {{1, 1},     {1, 4097},  {4097, 1}, {7, 5},    {65, 63},  {63, 65},
                        {1, 70000}, {70000, 1}, {2, 9000}, {9000, 3}, {129, 33}, {1000, 700}};
  struct Drawn {
    std::int32_t MinZ, MaxZ, lo, hi;
  };
  const Drawn ranges[] = {{0, 0, 0, 0},
                          {-3, 5, -5, 8},
                          {-20003, 20003, -20003, 20003},
                          {kMin32, kMax32, kMin32, kMax32}};
  std::mt19937 gen(21);
  for (const Size& size : sizes) {
    for (const Drawn& r : ranges) {
      Cells heights(static_cast<std::size_t>(std::int64_t{size.width} * size.height));
      std::uniform_int_distribution<std::int32_t> pick(r.lo, r.hi);
      for (auto& h : heights) h = pick(gen);
      for (const std::int32_t PercentWater : {0, 60, 100}) {
        const HeightRange range{r.MinZ, r.MaxZ};
        const Packed expected =
            ClassifyThenPackLiterally(size.width, size.height, heights, PercentWater, range);
        for (const int threads : TestThreadCounts()) {
          const Packed packed = ClassifyPacked(size.width, size.height, heights, PercentWater,
                                               range, WithThreads(threads));
          const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                   ", range " + std::to_string(r.MinZ) + ".." +
                                   std::to_string(r.MaxZ) + ", " + std::to_string(PercentWater) +
                                   "%, " + std::to_string(threads) + " threads";
          ASSERT_EQ(packed.found, expected.found) << name;
          ASSERT_TRUE(packed.map == expected.map) << name;
        }
      }
    }
  }
  // A map from real faults, and no range at all: the raster's own low bytes.
  const HeightMap m = Heights(1000, 700, 800, 3);
  const Packed expected = ClassifyThenPackLiterally(1000, 700, m.heights, 60, m.range);
  const Packed none = ClassifyThenPackLiterally(3, 1, {7, 8, 9}, 60, {5, 4});
  for (const int threads : TestThreadCounts()) {
    const Packed packed = ClassifyPacked(1000, 700, m.heights, 60, m.range, WithThreads(threads));
    EXPECT_EQ(packed.found, expected.found) << threads << " threads";
    EXPECT_TRUE(packed.map == expected.map) << threads << " threads";
    const Packed unranged = ClassifyPacked(3, 1, {7, 8, 9}, 60, {5, 4}, WithThreads(threads));
    EXPECT_EQ(unranged.found, none.found) << threads << " threads";
    EXPECT_EQ(unranged.map, (Bytes{7, 8, 9})) << threads << " threads";
  }
}

// Straight into the packed map, the listener hears what it hears of
// ClassifyWorldMap: reports of Stage::kSeaLevel from the calling thread only,
// never falling, ending at twice the cells; on the table's path and the
// per-cell one.
TEST(SeaLevel, IntoIndexMapProgressComesFromTheCallingThreadInOrder) {
  const HeightMap faults = Heights(1000, 700, 300, 8);
  const HeightMap wide = WideHeights(1000, 700, 4);
  const std::int64_t cells = std::int64_t{1000} * 700;
  for (const HeightMap* m : {&faults, &wide}) {
    for (const int threads : TestThreadCounts()) {
      std::vector<Heard> heard;
      RunContext context = WithThreads(threads);
      context.progress = [&](Stage stage, std::int64_t done, std::int64_t total) {
        heard.push_back({stage, done, total, std::this_thread::get_id()});
      };
      TestRaster raster(1000, 700, m->heights);
      ClassifyIntoIndexMap(raster, 60, m->range, context);
      ASSERT_GT(heard.size(), 2u);
      ExpectReportsInOrder(heard, cells);
      // The packing is heard between the count and the end.
      EXPECT_TRUE(std::any_of(heard.begin(), heard.end(),
                              [&](const Heard& h) { return h.done > cells && h.done < 2 * cells; }))
          << threads << " threads";
    }
  }
}

// A stop before the stage, at the end of the count, or at the first report of
// the packing ends the stage straight into the packed map at that report, with
// nothing heard after it.
TEST(SeaLevel, IntoIndexMapStopsAtAReport) {
  const HeightMap faults = Heights(600, 400, 300, 2);
  const HeightMap wide = WideHeights(600, 400, 6);
  for (const HeightMap* m : {&faults, &wide}) {
    for (const int threads : TestThreadCounts()) {
      for (const int stop_at : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << (m == &faults ? "faults" : "wide range") << ", "
                                        << threads << " threads, stopped at report " << stop_at);
        std::atomic<bool> stop{stop_at == 0};
        int reports = 0;
        RunContext context = WithThreads(threads);
        context.cancel = &stop;
        context.progress = [&](Stage, std::int64_t, std::int64_t) {
          if (++reports == stop_at) stop.store(true);
        };
        TestRaster raster(600, 400, m->heights);
        EXPECT_THROW(ClassifyIntoIndexMap(raster, 60, m->range, context), Cancelled);
        EXPECT_EQ(reports, stop_at);
      }
    }
  }
}

// The fault stage's counts of its heights in place of the count over the
// cells: the same classification and the same packed map, for fields built at
// every thread count (the counts taken over the columns and, on the small maps
// with many faults, over the faults too) and every kind of water budget.
TEST(SeaLevel, HeightCountsFromTheFaultStageClassifyAsTheCells) {
  struct Case {
    std::int32_t width, height, faults;
  };
  const Case cases[] = {{1, 1, 0},     {1, 40, 9},      {40, 1, 9},     {2, 2, 70001},
                        {3, 65, 10},   {8, 4, 20000},   {64, 32, 5000}, {321, 161, 0},
                        {321, 161, 1}, {320, 160, 900}, {101, 51, 60}};
  const std::int32_t waters[] = {-5, 0, 1, 30, 60, 99, 100, 150};
  std::uint32_t seed = 3;
  for (const Case& c : cases) {
    for (const int threads : TestThreadCounts()) {
      RunContext context;
      context.ThreadCount = threads;
      TestMap map(c.width, c.height);
      Random random(++seed);
      HeightCounts counts;
      const HeightRange range =
          BuildHeightField(map.raster, map.table, random, c.faults, context, {}, {}, &counts);
      if (threads <= kMaxCountingThreads) {
        ASSERT_FALSE(counts.Counts.empty());
      }
      const Cells heights = map.cells();
      for (const std::int32_t water : waters) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " faults " + std::to_string(c.faults) + " threads " +
                                 std::to_string(threads) + " water " + std::to_string(water);
        TestRaster counted(c.width, c.height, heights), cells(c.width, c.height, heights);
        const Classification from_counts =
            ClassifyIntoIndexMap(counted, water, range, context, &counts);
        const Classification from_cells = ClassifyIntoIndexMap(cells, water, range, context);
        EXPECT_EQ(from_counts, from_cells) << what;
        EXPECT_EQ(IndexMapBytes(counted), IndexMapBytes(cells)) << what;
      }
    }
  }
}

// Counts that are not the raster's over exactly the range are not trusted:
// another first height, another length, or another total, and the cells are
// counted instead.
TEST(SeaLevel, HeightCountsOfAnotherRangeOrTotalAreIgnored) {
  TestMap map(64, 32);
  Random random(5);
  HeightCounts good;
  const HeightRange range = BuildHeightField(map.raster, map.table, random, 700, {}, {}, {}, &good);
  ASSERT_FALSE(good.Counts.empty());
  const Cells heights = map.cells();
  HeightCounts shifted = good, longer = good, fewer = good, more = good;
  shifted.MinZ -= 1;
  longer.Counts.push_back(0);
  fewer.Counts.front() -= 1;
  // All at the lowest height, one too many: far more water if it were trusted.
  more.Counts.assign(good.Counts.size(), 0);
  more.Counts.front() = map.raster.CellCount() + 1;
  for (const HeightCounts* bad : {&shifted, &longer, &fewer, &more}) {
    TestRaster with(64, 32, heights), without(64, 32, heights);
    const Classification a = ClassifyIntoIndexMap(with, 60, range, {}, bad);
    const Classification b = ClassifyIntoIndexMap(without, 60, range, {});
    EXPECT_EQ(a, b);
    EXPECT_EQ(IndexMapBytes(with), IndexMapBytes(without));
  }
}

}  // namespace
}  // namespace faultmap
