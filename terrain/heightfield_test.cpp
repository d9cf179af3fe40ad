#include "terrain/heightfield.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "terrain/random.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

struct Range {
  std::int32_t MinZ = -1, MaxZ = 1;
};

// Seeds, fills the sine table and builds the whole field, as a run does.
Range Build(std::uint32_t seed, std::int32_t faults) {
  Range r;
  FillSineTable();
  srand(seed);
  BuildHeightFieldLiteral(faults, r.MinZ, r.MaxZ);
  return r;
}

TEST(HeightField, FirstFaultOfSeedOne) {
  ScopedRaster raster(320, 160);
  FillSineTable();
  InitialiseRaster();
  SetScaleValues();
  srand(1);
  const int d1 = rand(), d2 = rand(), d3 = rand(), d4 = rand();
  ASSERT_EQ(d1, 346);
  ASSERT_EQ(d4, 1090);
  const Fault f = MakeFault(d1, d2, d3, d4);
  EXPECT_EQ(f.flag1, 0u);
  EXPECT_EQ(f.flag2, 0u);
  EXPECT_EQ(f.Sign(), -1);
  EXPECT_NEAR(f.Alpha, -0.5178782, 1e-7);
  EXPECT_NEAR(f.Beta, -1.4662908, 1e-7);
  EXPECT_NEAR(f.TanB, 10.987652, 1e-5);
  EXPECT_EQ(f.Xsi, 309);

  const int expected_theta[8] = {21, 19, 18, 17, 16, 15, 14, 14};
  for (int Phi = 0; Phi < 8; ++Phi) {
    EXPECT_EQ(RowOffset(SinIterPhi[f.Xsi - Phi + XRange], f.TanB) + YRange / 2, expected_theta[Phi])
        << "Phi " << Phi;
  }
  ApplyFault(f);
  for (int Phi = 0; Phi < 8; ++Phi) EXPECT_EQ(raster.at(Phi, expected_theta[Phi]), -1);
}

TEST(HeightField, HeightRangeOfSeedOne) {
  ScopedRaster raster(320, 160);
  Range three = Build(1, 3);
  EXPECT_EQ(three.MinZ, -3);
  EXPECT_EQ(three.MaxZ, 1);
  Range fifty = Build(1, 50);
  EXPECT_EQ(fifty.MinZ, -10);
  EXPECT_EQ(fifty.MaxZ, 4);
}

TEST(HeightField, NoFaultsLeavesAFlatPlanet) {
  for (std::int32_t faults : {0, -1, -2147483647 - 1}) {
    ScopedRaster raster(17, 9);
    Range r = Build(42, faults);
    EXPECT_EQ(r.MinZ, -1);
    EXPECT_EQ(r.MaxZ, 1);
    for (std::int32_t v : raster.cells()) ASSERT_EQ(v, 0);
  }
}

TEST(HeightField, RightHalfIsTheLeftHalfTurnedOver) {
  struct Size {
    std::int32_t w, h;
  };
  for (Size s :
       {Size{320, 160}, Size{33, 21}, Size{64, 1}, Size{2, 2}, Size{7, 2}, Size{100, 51}}) {
    ScopedRaster raster(s.w, s.h);
    Build(99, 200);
    const std::int32_t half = s.w / 2;
    for (std::int32_t j = 0; j < half; ++j) {
      EXPECT_EQ(raster.at(j + half, 0), 0);
      for (std::int32_t y = 0; y < s.h; ++y) {
        ASSERT_EQ(raster.at(j + half, y), raster.at(j, s.h - 1) - raster.at(j, s.h - 1 - y))
            << s.w << "x" << s.h << " column " << j << " row " << y;
      }
    }
  }
}

TEST(HeightField, RowZeroHoldsStepsOnlyInLeftColumnsOfOddHeights) {
  {
    ScopedRaster raster(40, 20);
    Build(5, 300);
    for (std::int32_t x = 0; x < 40; ++x) EXPECT_EQ(raster.at(x, 0), 0);
  }
  {
    ScopedRaster raster(40, 1);
    Build(5, 300);
    bool any_step = false;
    for (std::int32_t x = 0; x < 20; ++x) any_step |= raster.at(x, 0) != 0;
    EXPECT_TRUE(any_step) << "a one-row map records every step on row 0";
    for (std::int32_t x = 20; x < 40; ++x) EXPECT_EQ(raster.at(x, 0), 0);
  }
}

TEST(HeightField, ColumnsWithoutAPartnerStayFlat) {
  {
    ScopedRaster raster(9, 12);
    Build(3, 100);
    for (std::int32_t y = 0; y < 12; ++y) EXPECT_EQ(raster.at(8, y), 0);
  }
  {
    ScopedRaster raster(1, 30);
    Range r = Build(3, 100);
    for (std::int32_t v : raster.cells()) EXPECT_EQ(v, 0);
    EXPECT_EQ(r.MinZ, -1);
    EXPECT_EQ(r.MaxZ, 1);
  }
}

TEST(HeightField, SameAnswersGiveTheSameRaster) {
  ScopedRaster raster(77, 39);
  Build(2024, 400);
  const std::vector<std::int32_t> first = raster.cells();
  Build(2024, 400);
  EXPECT_EQ(raster.cells(), first);
  Build(2025, 400);
  EXPECT_NE(raster.cells(), first);
}

TEST(HeightField, FlagsSplitTheDrawsInHalf) {
  ScopedRaster raster(320, 160);
  EXPECT_EQ(MakeFault(16383, 16384, 0, 0).flag1, 0u);
  EXPECT_EQ(MakeFault(16383, 16384, 0, 0).flag2, 1u);
  EXPECT_EQ(MakeFault(0, 32767, 0, 0).flag1, 0u);
  EXPECT_EQ(MakeFault(0, 32767, 0, 0).flag2, 1u);
  EXPECT_EQ(MakeFault(16384, 16384, 0, 0).Sign(), -1);
  EXPECT_EQ(MakeFault(16384, 0, 0, 0).Sign(), 1);
}

TEST(HeightField, ExtremeAngleDraws) {
  ScopedRaster raster(320, 160);
  const Fault low = MakeFault(0, 0, 0, 32767);
  EXPECT_EQ(low.Alpha, -1.5707964897f);
  EXPECT_EQ(low.Beta, 1.5707964897f);
  // Both angles at their extremes: a tilt just short of a right angle.
  EXPECT_NEAR(low.TanB / 3.78e13, 1.0, 0.01);
  EXPECT_NEAR(MakeFault(0, 0, 0, 0).TanB / 3.78e13, 1.0, 0.01);
  // One extreme angle: its cosine is slightly negative.
  for (int other : {16383, 16384}) {
    EXPECT_NEAR(MakeFault(0, 0, 0, other).TanB / -6.14e6, 1.0, 0.01);
    EXPECT_NEAR(MakeFault(0, 0, other, 32767).TanB / -6.14e6, 1.0, 0.01);
  }
}

TEST(HeightField, NearlyFlatFaultStaysOnTheEquator) {
  ScopedRaster raster(320, 160);
  FillSineTable();
  for (int a : {16383, 16384}) {
    for (int b : {16383, 16384}) {
      InitialiseRaster();
      SetScaleValues();
      const Fault f = MakeFault(0, 0, a, b);
      EXPECT_NEAR(f.TanB / 6.8e-5, 1.0, 0.05);
      ApplyFault(f);
      for (int Phi = 0; Phi < 160; ++Phi) ASSERT_EQ(raster.at(Phi, 80), -1) << Phi;
    }
  }
}

TEST(HeightField, TheCrossingColumnStepsOnTheEquator) {
  ScopedRaster raster(64, 31);
  FillSineTable();
  InitialiseRaster();
  SetScaleValues();
  // Beta 0 puts the crossing at column 32, the first right-half column; pick one
  // draw that puts it in the left half instead.
  const Fault f = MakeFault(0, 0, 2000, 20000);
  ASSERT_LT(f.Xsi, 32);
  EXPECT_EQ(SinIterPhi[f.Xsi - f.Xsi + XRange], 0.0f);
  ApplyFault(f);
  EXPECT_EQ(raster.at(f.Xsi, 15), -1);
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
    ScopedRaster raster(s.w, s.h);
    FillSineTable();
    for (int d1 : extremes)
      for (int d3 : extremes)
        for (int d4 : extremes) {
          InitialiseRaster();
          SetScaleValues();
          const Fault f = MakeFault(d1, 16384, d3, d4);
          ASSERT_GE(f.Xsi, 0);
          ASSERT_LT(f.Xsi, s.w);
          const std::vector<std::int32_t> before = raster.cells();
          ApplyFault(f);
          for (std::int32_t x = 0; x < s.w; ++x) {
            int changed = 0;
            for (std::int32_t y = 0; y < s.h; ++y) {
              changed += raster.cells()[CellIndex(x, y)] != before[CellIndex(x, y)];
            }
            ASSERT_EQ(changed, x < s.w / 2 ? 1 : 0)
                << s.w << "x" << s.h << " draws " << d1 << " " << d3 << " " << d4;
          }
        }
  }
}

}  // namespace
}  // namespace faultmap
