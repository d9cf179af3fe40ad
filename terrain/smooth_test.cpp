#include "terrain/smooth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/parallel.h"
#include "core/progress.h"
#include "terrain/fastfield.h"
#include "terrain/random.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

std::vector<float> Row(const SmoothField& f, std::int32_t y) {
  return {f.heights.begin() + std::int64_t{y} * f.XRange,
          f.heights.begin() + (std::int64_t{y} + 1) * f.XRange};
}

// An impulse of 27 on a ring of 8 under three boxes of 3: 27 / 3 / 3 / 3 at each
// step, every mean whole, worked by hand.
TEST(Smooth, ThreeBoxesOfAnImpulseByHand) {
  TestMap map(8, 1);
  map.at(3, 0) = 27;
  // One row at the equator: a degree is 8 / 360 columns; boxes of 3 need a
  // standard deviation of about sqrt(2) columns.
  const double degrees = std::sqrt(2.0) * 45.0;
  ASSERT_EQ(RowBoxRadius(0, 8, 1, degrees), 1);
  ASSERT_EQ(ColumnBoxRadius(1, degrees), 0);
  const SmoothField f = SmoothHeights(map.raster, degrees, 1);
  EXPECT_EQ(Row(f, 0), (std::vector<float>{1, 3, 6, 7, 6, 3, 1, 0}));
  EXPECT_EQ(f.min, 0.0f);
  EXPECT_EQ(f.max, 7.0f);
  // The impulse at the seam wraps: the same shape, turned.
  TestMap seam(8, 1);
  seam.at(0, 0) = 27;
  EXPECT_EQ(Row(SmoothHeights(seam.raster, degrees, 1), 0),
            (std::vector<float>{7, 6, 3, 1, 0, 1, 3, 6}));
}

TEST(Smooth, BoxesWidenTowardThePolesUpToTheWholeParallel) {
  const std::int32_t X = 360, Y = 180;
  const std::int32_t equator = RowBoxRadius(Y / 2, X, Y, 2.0);
  EXPECT_EQ(equator, BoxRadius(2.0));
  std::int32_t previous = equator;
  for (std::int32_t y = Y / 2; y >= 0; --y) {
    const std::int32_t r = RowBoxRadius(y, X, Y, 2.0);
    EXPECT_GE(r, previous) << y;
    EXPECT_EQ(r, RowBoxRadius(Y - 1 - y, X, Y, 2.0)) << "north and south alike";
    previous = r;
  }
  EXPECT_EQ(RowBoxRadius(0, X, Y, 2.0), X) << "the pole row is one ring";
  EXPECT_EQ(ColumnBoxRadius(Y, 2.0), BoxRadius(2.0));
  for (const double cells : {0.5, 1.0, 3.0, 10.0, 100.0}) {
    const double r = BoxRadius(cells);
    EXPECT_LE(std::fabs(r * (r + 1) - cells * cells), r + 1) << cells;
  }
  EXPECT_EQ(BoxRadius(0.0), 0);
  EXPECT_EQ(BoxRadius(-1.0), 0);
}

// Level ground stays level, to the last bit; a field that only changes with
// latitude keeps each parallel level.
TEST(Smooth, LevelGroundStaysLevel) {
  TestMap flat(30, 16);
  flat.Fill(-7);
  for (const float h : SmoothHeights(flat.raster, 5.0, 3).heights) ASSERT_EQ(h, -7.0f);
  TestMap bands(30, 16);
  for (std::int32_t x = 0; x < 30; ++x)
    for (std::int32_t y = 0; y < 16; ++y) bands.at(x, y) = y * y;
  const SmoothField f = SmoothHeights(bands.raster, 30.0, 2);
  ASSERT_GE(ColumnBoxRadius(16, 30.0), 1);
  for (std::int32_t y = 0; y < 16; ++y) {
    const std::vector<float> row = Row(f, y);
    for (const float h : row) ASSERT_EQ(h, row[0]) << y;
  }
  // ... and smoothed along the meridian: the deepest band rises, the highest sinks.
  EXPECT_GT(f.heights[0], 0.0f);
  EXPECT_LT(f.heights[std::size_t{15} * 30], 225.0f);
}

// The fast form is the literal one at every thread count, on planets made by the
// program's own faults, for radii from a fraction of a cell to a quarter turn.
TEST(Smooth, EqualsTheLiteralFormAtEveryThreadCount) {
  struct Case {
    std::int32_t w, h, faults;
    std::uint32_t seed;
  };
  for (const Case c :
       {Case{64, 32, 300, 1}, Case{37, 23, 200, 9}, Case{1, 5, 10, 3}, Case{90, 45, 1000, 77}}) {
    TestMap map(c.w, c.h);
    Random random(c.seed);
    BuildHeightField(map.raster, map.table, random, c.faults, RunContext{});
    for (const double degrees : {0.3, 2.0, 10.0, 45.0, 90.0}) {
      const SmoothField literal = SmoothHeightsLiteral(map.raster, degrees);
      for (const int threads : {1, 2, 3, 7, AvailableCores()}) {
        const SmoothField fast = SmoothHeights(map.raster, degrees, threads);
        ASSERT_EQ(fast.heights, literal.heights)
            << c.w << "x" << c.h << " at " << degrees << " degrees, " << threads << " threads";
        EXPECT_EQ(fast.min, literal.min);
        EXPECT_EQ(fast.max, literal.max);
      }
      EXPECT_GE(literal.min, static_cast<float>(FindHeightRange(map.raster).MinZ));
      EXPECT_LE(literal.max, static_cast<float>(FindHeightRange(map.raster).MaxZ));
    }
  }
}

TEST(Smooth, NoRadiusIsTheHeightsThemselves) {
  TestMap map(12, 6);
  for (std::int32_t x = 0; x < 12; ++x)
    for (std::int32_t y = 0; y < 6; ++y) map.at(x, y) = x * 7 - y * 3;
  for (const double degrees : {0.0, -1.0, 90.5, std::nan("")}) {
    const SmoothField f = SmoothHeights(map.raster, degrees, 2);
    for (std::int32_t y = 0; y < 6; ++y)
      for (std::int32_t x = 0; x < 12; ++x)
        ASSERT_EQ(f.heights[static_cast<std::size_t>(y * 12 + x)], x * 7 - y * 3);
  }
}

}  // namespace
}  // namespace faultmap
