#include "classify/sealevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classify/test_maps.h"
#include "terrain/stage_progress.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// Runs the stage on a width x height raster given column by column and returns
// its cells in the same order.
Cells Classify(std::int32_t width, std::int32_t height, const Cells& heights,
               std::int32_t PercentWater, std::int32_t MinZ, std::int32_t MaxZ) {
  ScopedRaster raster(width, height);
  raster.cells() = heights;
  ClassifyWorldMap(PercentWater, MinZ, MaxZ);
  return raster.cells();
}

// A single row, left to right.
Cells ClassifyRow(const Cells& heights, std::int32_t PercentWater, std::int32_t MinZ,
                  std::int32_t MaxZ) {
  return Classify(static_cast<std::int32_t>(heights.size()), 1, heights, PercentWater, MinZ, MaxZ);
}

// Sets the raster's sides without a raster, for the budget arithmetic alone.
class Sides {
 public:
  Sides(std::int32_t width, std::int32_t height) {
    XRange = width;
    YRange = height;
  }
  ~Sides() {
    XRange = 320;
    YRange = 160;
  }
  Sides(const Sides&) = delete;
  Sides& operator=(const Sides&) = delete;
};

TEST(SeaLevel, WorkedExample) {
  const Cells heights = {-3, -1, 0, 2, 5};
  Cells classes;
  for (std::int32_t h : heights) classes.push_back(HeightClass(h, -3, 5));
  EXPECT_EQ(classes, (Cells{4, 11, 14, 21, 31}));

  // Run more than once: the histogram must not carry counts over.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(ClassifyRow(heights, 40, -3, 5), (Cells{1, 8, 12, 19, 31})) << "run " << run;
    for (int j = 0; j < 256; ++j) {
      const bool occupied = j == 4 || j == 11 || j == 14 || j == 21 || j == 31;
      ASSERT_EQ(Histogram[j], occupied ? 1 : 0) << "class " << j;
    }
  }
  {
    Sides five(5, 1);
    EXPECT_EQ(PercentOfCells(40), 2);
  }
  // Count 2 at class 11 equals the budget and does not stop the search.
  EXPECT_EQ(SeaLevelClass(2), 14);
  EXPECT_EQ(SeaLevel(14, -3, 5), 1);
}

TEST(SeaLevel, ClassSearchIsStrictAndCoversAllEntries) {
  ClassifyRow({-3, -1, 0, 2, 5}, 40, -3, 5);  // one cell each in 4, 11, 14, 21, 31
  struct Case {
    std::int64_t W;
    std::int32_t j;
  };
  for (Case c : {Case{-1, 0}, Case{kMin32, 0}, Case{0, 4}, Case{1, 11}, Case{3, 21}, Case{4, 31},
                 Case{5, 256}, Case{std::numeric_limits<std::int64_t>::max(), 256}}) {
    EXPECT_EQ(SeaLevelClass(c.W), c.j) << "W " << c.W;
  }
}

TEST(SeaLevel, CellAtTheSeaLevelIsFirstLand) {
  // As the worked example but with a cell at 1, the sea level.
  EXPECT_EQ(ClassifyRow({-3, -1, 0, 1, 5}, 40, -3, 5), (Cells{1, 8, 12, 16, 31}));
  EXPECT_EQ(ColourIndex(1, 1, -3, 5), 16);
  EXPECT_EQ(ColourIndex(0, 1, -3, 5), 12);
}

TEST(SeaLevel, NoWaterBudgetStillFloodsTheLowestOccupiedClass) {
  // -3 is class 4, the lowest occupied; its sea level is -2.
  const Cells out = ClassifyRow({2, -3, 5, -3}, 0, -3, 5);
  EXPECT_EQ(out, (Cells{24, 1, 31, 1}));
  EXPECT_EQ(SeaLevelClass(0), 4);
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
    const Cells out = Classify(c.width, c.height, Cells(n, 0), c.PercentWater, -1, 1);
    EXPECT_EQ(out, Cells(n, c.index)) << c.width << "x" << c.height << " at " << c.PercentWater;
    EXPECT_EQ(Histogram[21], n);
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
    EXPECT_EQ(ClassifyRow(c.heights, c.PercentWater, c.MinZ, c.MaxZ), c.expected)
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
    Sides sides(c.width, c.height);
    EXPECT_EQ(PercentOfCells(c.Percent), c.budget)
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
  EXPECT_EQ(ClassifyRow(heights, 100, kMin32, kMax32), (Cells{1, 1, 1, 1, 2}));
  EXPECT_EQ(ClassifyRow(heights, kMax32, kMin32, kMax32), (Cells{1, 1, 1, 1, 2}));
  // No water: land shades over the whole span.
  EXPECT_EQ(ClassifyRow(heights, -20, kMin32, kMax32), (Cells{16, 23, 23, 23, 31}));
  EXPECT_EQ(ClassifyRow(heights, kMin32, kMin32, kMax32), (Cells{16, 23, 23, 23, 31}));
  // W = 2: class 1 holds one cell, class 16 the next three; the sea level sits
  // at the upper edge of class 16, above -1, 0 and 1.
  EXPECT_EQ(SeaLevel(16, kMin32, kMax32), 143165576);
  EXPECT_EQ(ClassifyRow(heights, 40, kMin32, kMax32), (Cells{1, 15, 15, 15, 31}));

  // Any percentage on a small map: all water, only indices 1 and 2.
  const Cells small = {-3, -1, 0, 2, 5};
  EXPECT_EQ(ClassifyRow(small, kMax32, -3, 5), (Cells{1, 1, 1, 1, 2}));
  EXPECT_EQ(ClassifyRow(small, kMin32, -3, 5), (Cells{16, 19, 21, 25, 31}));
}

TEST(SeaLevel, HeightsOutsideTheRangeCountAsItsEnds) {
  // The stage's input never has them; this keeps a stray cell inside the table.
  EXPECT_EQ(ClassifyRow({kMin32, -3, 5, kMax32}, 0, -3, 5), ClassifyRow({-3, -3, 5, 5}, 0, -3, 5));
  EXPECT_EQ(Histogram[4], 2);
  EXPECT_EQ(Histogram[31], 2);
  // No range at all: the raster is left alone.
  EXPECT_EQ(ClassifyRow({7, 8}, 50, 5, 4), (Cells{7, 8}));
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

    const Cells out = Classify(width, height, heights, PercentWater, MinZ, MaxZ);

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
      const auto run = [&](bool literal) {
        ScopedRaster raster(c.width, c.height);
        raster.cells() = heights;
        if (literal) {
          ClassifyWorldMapLiteral(PercentWater, c.MinZ, c.MaxZ);
        } else {
          ClassifyWorldMap(PercentWater, c.MinZ, c.MaxZ);
        }
        return std::make_pair(
            raster.cells(), std::vector<std::int64_t>(std::begin(Histogram), std::end(Histogram)));
      };
      const auto literal = run(true);
      const auto fast = run(false);
      const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                               ", range " + std::to_string(c.MinZ) + ".." + std::to_string(c.MaxZ) +
                               ", " + std::to_string(PercentWater) + "%";
      ASSERT_EQ(fast.second, literal.second) << name;
      ASSERT_TRUE(fast.first == literal.first) << name;
    }
  }
  // No range: both leave the raster alone and the histogram empty.
  for (const bool literal : {true, false}) {
    ScopedRaster raster(3, 1);
    raster.cells() = {7, 8, 9};
    if (literal) {
      ClassifyWorldMapLiteral(50, 5, 4);
    } else {
      ClassifyWorldMap(50, 5, 4);
    }
    EXPECT_EQ(raster.cells(), (Cells{7, 8, 9}));
    EXPECT_EQ(std::count(std::begin(Histogram), std::end(Histogram), 0), 256);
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
  HeightMap wide{Cells(static_cast<std::size_t>(600 * 500)), kMin32, kMax32};
  std::mt19937 gen(5);
  for (auto& h : wide.heights) h = std::uniform_int_distribution<std::int32_t>(kMin32, kMax32)(gen);
  cases.push_back({"wide range", 600, 500, wide});
  for (const Case& c : cases) {
    for (const std::int32_t PercentWater : {-1, 0, 30, 60, 100}) {
      ScopedRaster literal(c.width, c.height);
      literal.cells() = c.map.heights;
      ClassifyWorldMapLiteral(PercentWater, c.map.MinZ, c.map.MaxZ);
      const std::vector<std::int64_t> histogram(std::begin(Histogram), std::end(Histogram));
      for (const int threads : TestThreadCounts()) {
        ScopedThreads use(threads);
        ScopedRaster fast(c.width, c.height);
        fast.cells() = c.map.heights;
        ClassifyWorldMap(PercentWater, c.map.MinZ, c.map.MaxZ);
        const std::string name = std::string(c.what) + ", " + std::to_string(PercentWater) + "%, " +
                                 std::to_string(threads) + " threads";
        ASSERT_EQ(std::vector<std::int64_t>(std::begin(Histogram), std::end(Histogram)), histogram)
            << name;
        ASSERT_TRUE(fast.cells() == literal.cells()) << name;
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
std::vector<Heard> heard;
void Listen(Stage stage, std::int64_t done, std::int64_t total) {
  heard.push_back({stage, done, total, std::this_thread::get_id()});
}

TEST(SeaLevel, ProgressComesFromTheCallingThreadInOrder) {
  const HeightMap m = Heights(1000, 700, 300, 8);
  for (const int threads : TestThreadCounts()) {
    ScopedThreads use(threads);
    ScopedRaster raster(1000, 700);
    raster.cells() = m.heights;
    heard.clear();
    progress_hook = Listen;
    ClassifyWorldMap(60, m.MinZ, m.MaxZ);
    progress_hook = nullptr;
    ASSERT_FALSE(heard.empty());
    std::int64_t last = 0;
    for (const Heard& h : heard) {
      EXPECT_EQ(h.stage, Stage::kSeaLevel);
      EXPECT_EQ(h.thread, std::this_thread::get_id());
      EXPECT_EQ(h.total, 2 * CellCount());
      EXPECT_GE(h.done, last);
      last = h.done;
    }
    EXPECT_EQ(last, 2 * CellCount());
  }
}

}  // namespace
}  // namespace faultmap
