/*
 * Holds the height field synthesis to exact rows, signs and bits, then to properties of the
 * finished map. Whole-field tests go through Build, which seeds, applies the faults, mirrors and
 * integrates, so the cells they read are heights. Single-fault tests take the steps by hand, in
 * the order InitialiseRaster, SetScaleValues, MakeFault, ApplyFault, so the cells they read are
 * still bare steps or the empty marker. TestMap supplies the raster and a sine table filled for
 * its width.
 */
#include "terrain/heightfield.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "terrain/random.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

// Seeds a source and builds the whole field on the map's raster and table, as a run does.
HeightRange Build(TestMap& map, std::uint32_t seed, std::int32_t faults) {
  // A fresh source here and the raster reset inside the build let a test build repeatedly on one
  // map without carrying anything over.
  Random random(seed);
  return BuildHeightFieldLiteral(map.raster, map.table, random, faults);
}

// The helper's cells are the raster's, column by column.
TEST(TestMap, CellsAreTheRastersColumnByColumn) {
  TestMap map(3, 2);
  EXPECT_EQ(map.width(), 3);
  EXPECT_EQ(map.height(), 2);
  EXPECT_EQ(map.cells(), std::vector<std::int32_t>(6, 0));
  map.Load(std::vector<std::int32_t>{10, 11, 20, 21, 30, 31});
  EXPECT_EQ(map.at(0, 1), 11);
  EXPECT_EQ(map.at(2, 0), 30);
  // Columns are contiguous, so cell (1, 1) of a map 2 high is element 1 * 2 + 1 = 3.
  EXPECT_EQ(&map.at(1, 1), map.raster.WorldMapArray + 3);
  map.at(1, 0) = -5;
  EXPECT_EQ(map.cells(), (std::vector<std::int32_t>{10, 11, -5, 21, 30, 31}));
  EXPECT_EQ(map.span().data(), map.raster.WorldMapArray);
  EXPECT_EQ(map.span().size(), 6u);
  EXPECT_THROW(map.Load(std::vector<std::int32_t>(5, 1)), std::invalid_argument);
  EXPECT_THROW(map.Load(std::vector<std::int32_t>(7, 1)), std::invalid_argument);
  // A refused Load must leave the earlier cells as they were.
  EXPECT_EQ(map.cells(), (std::vector<std::int32_t>{10, 11, -5, 21, 30, 31}));
  map.Fill(9);
  EXPECT_EQ(map.cells(), std::vector<std::int32_t>(6, 9));
  // The table is filled for the width: sin(2 pi i / 3), twice over.
  EXPECT_EQ(map.table.XRange, 3);
  EXPECT_EQ(map.table.SinIterPhi[0], 0.0f);
  EXPECT_EQ(map.table.SinIterPhi[1], map.table.SinIterPhi[4]);
  EXPECT_NEAR(map.table.SinIterPhi[1], 0.8660254f, 1e-6f);
  EXPECT_NEAR(map.table.SinIterPhi[2], -0.8660254f, 1e-6f);
}

// The equator row and the rows per radian for heights of both parities, at the
// extremes and past a float's integers: exactly, as every fault row rests on them.
TEST(HeightField, ScaleValuesOfEveryKindOfHeight) {
  struct Case {
    std::int32_t YRange;
    float YRangeDiv2, YRangeDivPI;
  };
  // The literals depend on kPi being 3.141593: 1 / kPi rounds to 0x1.45f304p-2, while a closer pi
  // would give 0x1.45f306p-2. Odd heights round the equator row down, 161 to 80.
  const Case cases[] = {
      {1, 0.0f, 0x1.45f304p-2f},          {2, 1.0f, 0x1.45f304p-1f},
      {3, 1.0f, 0x1.e8ec86p-1f},          {160, 80.0f, 0x1.976fc6p+5f},
      {161, 80.0f, 0x1.99fbacp+5f},       {4096, 2048.0f, 0x1.45f304p+10f},
      {65535, 32767.0f, 0x1.45f1bep+14f},
  };
  for (const Case& c : cases) {
    const ScaleValues scale = SetScaleValues(c.YRange);
    EXPECT_EQ(scale.YRangeDiv2, c.YRangeDiv2) << c.YRange;
    EXPECT_EQ(scale.YRangeDivPI, c.YRangeDivPI) << c.YRange;
  }
}

TEST(HeightField, FirstFaultOfSeedOne) {
  TestMap map(320, 160);
  InitialiseRaster(map.raster);
  const ScaleValues scale = SetScaleValues(160);
  Random random(1);
  // Declarators in one declaration are initialised left to right, so the draws keep DrawFault's
  // order; as arguments of one call they would have no fixed order.
  const int d1 = random.rand(), d2 = random.rand(), d3 = random.rand(), d4 = random.rand();
  ASSERT_EQ(d1, 346);
  ASSERT_EQ(d4, 1090);
  const Fault f = MakeFault(d1, d2, d3, d4, 320);
  EXPECT_EQ(f.flag1, 0u);
  EXPECT_EQ(f.flag2, 0u);
  EXPECT_EQ(f.Sign(), -1);
  EXPECT_NEAR(f.Alpha, -0.5178782, 1e-7);
  EXPECT_NEAR(f.Beta, -1.4662908, 1e-7);
  EXPECT_NEAR(f.TanB, 10.987652, 1e-5);
  // 160 - (320 / kPi) * -1.46629 is about 309.35, truncated to 309.
  EXPECT_EQ(f.Xsi, 309);

  // At Phi 0 the row offset is about -59.5; truncation toward zero makes it -59, hence row 80 - 59
  // = 21, where rounding down would give 20.
  const int expected_theta[8] = {21, 19, 18, 17, 16, 15, 14, 14};
  for (int Phi = 0; Phi < 8; ++Phi) {
    EXPECT_EQ(
        RowOffset(map.table.SinIterPhi[f.Xsi - Phi + 320], f.TanB, scale.YRangeDivPI) + 160 / 2,
        expected_theta[Phi])
        << "Phi " << Phi;
  }
  ApplyFault(f, map.table, scale, map.raster);
  for (int Phi = 0; Phi < 8; ++Phi) EXPECT_EQ(map.at(Phi, expected_theta[Phi]), -1);
}

TEST(HeightField, HeightRangeOfSeedOne) {
  TestMap map(320, 160);
  const HeightRange three = Build(map, 1, 3);
  // Each fault moves a height by at most one, so -3 is the lowest that three can reach; the 1 is
  // just the range's starting value.
  EXPECT_EQ(three.MinZ, -3);
  EXPECT_EQ(three.MaxZ, 1);
  const HeightRange fifty = Build(map, 1, 50);
  EXPECT_EQ(fifty.MinZ, -10);
  EXPECT_EQ(fifty.MaxZ, 4);
}

TEST(HeightField, NoFaultsLeavesAFlatPlanet) {
  // The last count is the smallest 32-bit integer, written as a difference because 2147483648 does
  // not fit an int.
  for (std::int32_t faults : {0, -1, -2147483647 - 1}) {
    TestMap map(17, 9);
    const HeightRange r = Build(map, 42, faults);
    EXPECT_EQ(r.MinZ, -1);
    EXPECT_EQ(r.MaxZ, 1);
    for (std::int32_t v : map.cells()) ASSERT_EQ(v, 0);
  }
}

TEST(HeightField, RightHalfIsTheLeftHalfTurnedOver) {
  struct Size {
    std::int32_t w, h;
  };
  for (Size s :
       {Size{320, 160}, Size{33, 21}, Size{64, 1}, Size{2, 2}, Size{7, 2}, Size{100, 51}}) {
    TestMap map(s.w, s.h);
    Build(map, 99, 200);
    const std::int32_t half = s.w / 2;
    for (std::int32_t j = 0; j < half; ++j) {
      EXPECT_EQ(map.at(j + half, 0), 0);
      for (std::int32_t y = 0; y < s.h; ++y) {
        // Right row h - i holds left row i's step, so the right sum up to y covers left rows h - y
        // to h - 1. With h = 4 and y = 1 that is left row 3 alone, the height at 3 less the height
        // at 2.
        ASSERT_EQ(map.at(j + half, y), map.at(j, s.h - 1) - map.at(j, s.h - 1 - y))
            << s.w << "x" << s.h << " column " << j << " row " << y;
      }
    }
  }
}

TEST(HeightField, RowZeroHoldsStepsOnlyInLeftColumnsOfOddHeights) {
  {
    TestMap map(40, 20);
    Build(map, 5, 300);
    for (std::int32_t x = 0; x < 40; ++x) EXPECT_EQ(map.at(x, 0), 0);
  }
  {
    TestMap map(40, 1);
    Build(map, 5, 300);
    bool any_step = false;
    // Every left cell holds the same net sum of signs here, so the seed and count must be ones
    // whose steps do not cancel.
    for (std::int32_t x = 0; x < 20; ++x) any_step |= map.at(x, 0) != 0;
    EXPECT_TRUE(any_step) << "a one-row map records every step on row 0";
    for (std::int32_t x = 20; x < 40; ++x) EXPECT_EQ(map.at(x, 0), 0);
  }
}

TEST(HeightField, ColumnsWithoutAPartnerStayFlat) {
  {
    // Half of 9 is 4: columns 0 to 3 take faults, 4 to 7 mirror them, and column 8 is left over.
    TestMap map(9, 12);
    Build(map, 3, 100);
    for (std::int32_t y = 0; y < 12; ++y) EXPECT_EQ(map.at(8, y), 0);
  }
  {
    TestMap map(1, 30);
    const HeightRange r = Build(map, 3, 100);
    for (std::int32_t v : map.cells()) EXPECT_EQ(v, 0);
    EXPECT_EQ(r.MinZ, -1);
    EXPECT_EQ(r.MaxZ, 1);
  }
}

TEST(HeightField, SameAnswersGiveTheSameRaster) {
  TestMap map(77, 39);
  Build(map, 2024, 400);
  const std::vector<std::int32_t> first = map.cells();
  Build(map, 2024, 400);
  EXPECT_EQ(map.cells(), first);
  Build(map, 2025, 400);
  EXPECT_NE(map.cells(), first);
}

TEST(HeightField, FlagsSplitTheDrawsInHalf) {
  // 16383 / 32767 + 0.5 falls just below 1 and 16384 / 32767 + 0.5 just above, so each flag value
  // gets 16384 draws.
  EXPECT_EQ(MakeFault(16383, 16384, 0, 0, 320).flag1, 0u);
  EXPECT_EQ(MakeFault(16383, 16384, 0, 0, 320).flag2, 1u);
  EXPECT_EQ(MakeFault(0, 32767, 0, 0, 320).flag1, 0u);
  EXPECT_EQ(MakeFault(0, 32767, 0, 0, 320).flag2, 1u);
  EXPECT_EQ(MakeFault(16384, 16384, 0, 0, 320).Sign(), -1);
  EXPECT_EQ(MakeFault(16384, 0, 0, 0, 320).Sign(), 1);
}

// MakeFault finds the flags by a comparison; every draw, and values no source
// gives, must give the bits the conversion gives, and the rest of the fault.
TEST(HeightField, FlagsByComparisonEqualTheConversionForEveryDraw) {
  for (int d = -3; d <= 32770; ++d) {
    // The masks keep the angle draws within 0 to 32767 even when d is outside it, so only the
    // flags see values out of range.
    const Fault fast = MakeFault(d, 32767 - d, d & 32767, (d * 7) & 32767, 321);
    const Fault literal = MakeFaultLiteral(d, 32767 - d, d & 32767, (d * 7) & 32767, 321);
    ASSERT_EQ(fast.flag1, literal.flag1) << d;
    ASSERT_EQ(fast.flag2, literal.flag2) << d;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.Alpha),
              std::bit_cast<std::uint32_t>(literal.Alpha));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.Beta), std::bit_cast<std::uint32_t>(literal.Beta));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.TanB), std::bit_cast<std::uint32_t>(literal.TanB));
    ASSERT_EQ(fast.Xsi, literal.Xsi) << d;
  }
}

TEST(HeightField, ExtremeAngleDraws) {
  const Fault low = MakeFault(0, 0, 0, 32767, 320);
  // Half of kPi as a float lies just above pi / 2, so each cosine is about -1.6e-7. Two of them
  // multiply to a tiny positive number, which is why this tangent is positive and the
  // single-extreme ones below are negative.
  EXPECT_EQ(low.Alpha, -1.5707964897f);
  EXPECT_EQ(low.Beta, 1.5707964897f);
  // Both angles at their extremes: a tilt just short of a right angle.
  EXPECT_NEAR(low.TanB / 3.78e13, 1.0, 0.01);
  EXPECT_NEAR(MakeFault(0, 0, 0, 0, 320).TanB / 3.78e13, 1.0, 0.01);
  // One extreme angle: its cosine is slightly negative.
  for (int other : {16383, 16384}) {
    EXPECT_NEAR(MakeFault(0, 0, 0, other, 320).TanB / -6.14e6, 1.0, 0.01);
    EXPECT_NEAR(MakeFault(0, 0, other, 32767, 320).TanB / -6.14e6, 1.0, 0.01);
  }
}

TEST(HeightField, NearlyFlatFaultStaysOnTheEquator) {
  TestMap map(320, 160);
  // These two draws straddle angle 0 at about 4.8e-5 radians either side; the combined tilt of
  // 6.8e-5 is far less than one row.
  for (int a : {16383, 16384}) {
    for (int b : {16383, 16384}) {
      InitialiseRaster(map.raster);
      const ScaleValues scale = SetScaleValues(160);
      const Fault f = MakeFault(0, 0, a, b, 320);
      EXPECT_NEAR(f.TanB / 6.8e-5, 1.0, 0.05);
      ApplyFault(f, map.table, scale, map.raster);
      for (int Phi = 0; Phi < 160; ++Phi) ASSERT_EQ(map.at(Phi, 80), -1) << Phi;
    }
  }
}

TEST(HeightField, TheCrossingColumnStepsOnTheEquator) {
  TestMap map(64, 31);
  InitialiseRaster(map.raster);
  const ScaleValues scale = SetScaleValues(31);
  // Beta 0 puts the crossing at column 32, the first right-half column; pick one
  // draw that puts it in the left half instead.
  const Fault f = MakeFault(0, 0, 2000, 20000, 64);
  ASSERT_LT(f.Xsi, 32);
  EXPECT_EQ(map.table.SinIterPhi[f.Xsi - f.Xsi + 64], 0.0f);
  ApplyFault(f, map.table, scale, map.raster);
  // A zero sine makes the offset 0 whatever the tilt, so the step lands on row 31 / 2 = 15.
  EXPECT_EQ(map.at(f.Xsi, 15), -1);
}

// Every combination of extreme draws, at sizes of both parities and size 1 and 2,
// changes exactly one cell in each left-half column and nothing else.
TEST(HeightField, ExtremeFaultsStayInsideTheirColumns) {
  const int extremes[] = {0, 16383, 16384, 32767};
  struct Size {
    std::int32_t w, h;
  };
  for (Size s : {Size{320, 160}, Size{321, 161}, Size{1, 1}, Size{2, 2}, Size{2, 1}, Size{1, 2},
                 Size{3, 3}, Size{1000, 7}, Size{6, 1000}}) {
    TestMap map(s.w, s.h);
    for (int d1 : extremes)
      for (int d3 : extremes)
        for (int d4 : extremes) {
          InitialiseRaster(map.raster);
          const ScaleValues scale = SetScaleValues(s.h);
          // With the second flag fixed at 1, the four values of d1 give both signs.
          const Fault f = MakeFault(d1, 16384, d3, d4, s.w);
          // ApplyFault reads entry Xsi - Phi + XRange, so an Xsi equal to the width would run past
          // the table at Phi 0. Beta as a float stays just under half of kPi, which holds width
          // 320 to columns 0 to 319.
          ASSERT_GE(f.Xsi, 0);
          ASSERT_LT(f.Xsi, s.w);
          const std::vector<std::int32_t> before = map.cells();
          ApplyFault(f, map.table, scale, map.raster);
          for (std::int32_t x = 0; x < s.w; ++x) {
            int changed = 0;
            for (std::int32_t y = 0; y < s.h; ++y) {
              // A step always shows as a change: row 0 goes from 0 to 1 or -1, and any other cell
              // from the marker to the sign.
              changed += map.at(x, y) != before[map.raster.CellIndex(x, y)];
            }
            ASSERT_EQ(changed, x < s.w / 2 ? 1 : 0)
                << s.w << "x" << s.h << " draws " << d1 << " " << d3 << " " << d4;
          }
        }
  }
}

}  // namespace
}  // namespace faultmap
