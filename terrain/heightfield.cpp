#include "terrain/heightfield.h"

#include <cmath>
#include <new>
#include <stdexcept>

// The arithmetic contract of this file. Every value is formed at exactly the width
// written beside it, because the rows of the faults (and so every output byte) are
// decided by the last bit:
//  - "extended" steps are long double (x87, 64-bit significand); an int, float or
//    double operand enters them exactly;
//  - the stored angles, TanB, the sine table and YRangeDivPI are rounded to float,
//    the cosine product and the sine table's angle to double;
//  - every conversion to an integer truncates toward zero.
// The standard functions are always called with double arguments.

namespace faultmap {

namespace {
using ext = long double;
// A draw's largest value, held as a float as the fault formulas have it.
constexpr float kDrawMax = 32767.0f;
}  // namespace

SineTable::SineTable(std::int32_t x_range) {
  if (x_range < 1) return;
  SinIterPhi.reset(new (std::nothrow) float[2 * static_cast<std::size_t>(x_range)]);
  if (SinIterPhi) XRange = x_range;
}

void RequireTableOf(const Raster& raster, const SineTable& table) {
  if (!table || table.XRange != raster.XRange) {
    throw std::invalid_argument("the sine table is not one of the raster's width");
  }
}

void FillSineTable(SineTable& table) {
  const std::int32_t XRange = table.XRange;
  float* const SinIterPhi = table.SinIterPhi.get();
  for (std::int32_t i = 0; i < XRange; ++i) {
    const double angle = static_cast<double>(ext(2 * i) * ext(kPi) / ext(XRange));
    const float sine = static_cast<float>(std::sin(angle));
    SinIterPhi[i + XRange] = sine;
    SinIterPhi[i] = sine;
  }
}

void InitialiseRaster(Raster& raster) {
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  std::int32_t* const WorldMapArray = raster.WorldMapArray;
  for (std::int64_t x = 0; x < XRange; ++x) {
    WorldMapArray[raster.CellIndex(x, 0)] = 0;
    for (std::int64_t y = 1; y < YRange; ++y) WorldMapArray[raster.CellIndex(x, y)] = kEmptyMarker;
  }
}

ScaleValues SetScaleValues(std::int32_t YRange) {
  ScaleValues scale;
  scale.YRangeDiv2 = static_cast<float>(YRange / 2);
  scale.YRangeDivPI = static_cast<float>(ext(YRange) / ext(kPi));
  return scale;
}

namespace {
// The flag of a draw: ext(d) / ext(kDrawMax) + ext(0.5), truncated. For every
// draw the source gives (0 to 32767) that value lies in [0.5, 1.5], so its
// truncation is whether it reaches 1: the same bit, without the two changes of
// the x87 control word that a conversion takes (on a small map with many faults
// they cost as much as the fault's cosines). Other values take the conversion.
unsigned FaultFlag(int d) {
  const ext value = ext(d) / ext(kDrawMax) + ext(0.5);
  if (d >= 0 && d <= 32767) return value >= ext(1) ? 1U : 0U;
  return static_cast<unsigned>(value);
}

// Everything of a fault but its flags, from the draws d3 and d4.
void SetFaultAngles(Fault& f, int d3, int d4, std::int32_t XRange) {
  f.Alpha = static_cast<float>((ext(d3) / ext(kDrawMax) - ext(0.5)) * ext(kPi));
  f.Beta = static_cast<float>((ext(d4) / ext(kDrawMax) - ext(0.5)) * ext(kPi));
  // The cosine of Beta is taken before that of Alpha; both widened to double.
  const double cos_beta = std::cos(static_cast<double>(f.Beta));
  const double cos_alpha = std::cos(static_cast<double>(f.Alpha));
  const double cos_product = static_cast<double>(ext(cos_alpha) * ext(cos_beta));
  const double tilt = std::acos(cos_product);
  f.TanB = static_cast<float>(std::tan(tilt));
  const std::int32_t half = XRange / 2;
  f.Xsi = static_cast<int>(ext(half) - (ext(XRange) / ext(kPi)) * ext(f.Beta));
}
}  // namespace

Fault MakeFault(int d1, int d2, int d3, int d4, std::int32_t XRange) {
  Fault f{};
  f.flag1 = FaultFlag(d1);
  f.flag2 = FaultFlag(d2);
  SetFaultAngles(f, d3, d4, XRange);
  return f;
}

Fault MakeFaultLiteral(int d1, int d2, int d3, int d4, std::int32_t XRange) {
  Fault f{};
  f.flag1 = static_cast<unsigned>(ext(d1) / ext(kDrawMax) + ext(0.5));
  f.flag2 = static_cast<unsigned>(ext(d2) / ext(kDrawMax) + ext(0.5));
  SetFaultAngles(f, d3, d4, XRange);
  return f;
}

int RowOffset(float sine, float TanB, float YRangeDivPI) {
  // The product of two floats is exact in a double.
  const double slope = static_cast<double>(sine) * static_cast<double>(TanB);
  return static_cast<int>(ext(std::atan(slope)) * ext(YRangeDivPI));
}

namespace {
// The flags' table: the empty marker takes the sign, a count moves by it.
inline void AddStep(std::int32_t& cell, int sign) {
  if (cell == kEmptyMarker) {
    cell = sign;
  } else {
    cell += sign;
  }
}
}  // namespace

void ApplyFault(const Fault& fault, const SineTable& table, const ScaleValues& scale,
                Raster& raster) {
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  const float* const SinIterPhi = table.SinIterPhi.get();
  const std::int32_t half = XRange / 2;
  const int sign = fault.Sign();
  for (std::int32_t Phi = 0; Phi < half; ++Phi) {
    const float sine = SinIterPhi[fault.Xsi - Phi + XRange];
    // Row offset + YRangeDiv2, truncated, is exactly this integer sum: the float
    // YRangeDiv2 is YRange / 2 without rounding for every side below 2^24.
    const int Theta = RowOffset(sine, fault.TanB, scale.YRangeDivPI) + YRange / 2;
    AddStep(raster.WorldMapArray[raster.CellIndex(Phi, Theta)], sign);
  }
}

Fault DrawFault(Random& random, std::int32_t XRange) {
  // Four separate statements: the draws must be taken in this order.
  const int d1 = random.rand();
  const int d2 = random.rand();
  const int d3 = random.rand();
  const int d4 = random.rand();
  return MakeFault(d1, d2, d3, d4, XRange);
}

void GenerateWorldMap(Random& random, const SineTable& table, const ScaleValues& scale,
                      Raster& raster) {
  ApplyFault(DrawFault(random, raster.XRange), table, scale, raster);
}

void MirrorLeftHalf(Raster& raster) {
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  std::int32_t* const WorldMapArray = raster.WorldMapArray;
  const std::int64_t half = XRange / 2;
  const std::int64_t index2 = half * YRange;
  for (std::int64_t j = 0; j < half; ++j) {
    for (std::int64_t i = 1; i < YRange; ++i) {
      WorldMapArray[j * YRange + index2 + YRange - i] = WorldMapArray[j * YRange + i];
    }
  }
}

void IntegrateSteps(Raster& raster) {
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  for (std::int64_t x = 0; x < XRange; ++x) {
    std::int32_t* column = raster.WorldMapArray + raster.CellIndex(x, 0);
    // A column's steps number at most one per fault, so the sum stays in range.
    std::int32_t Color = column[0];
    for (std::int64_t y = 1; y < YRange; ++y) {
      if (column[y] != kEmptyMarker) Color += column[y];
      column[y] = Color;
    }
  }
}

HeightRange FindHeightRange(const Raster& raster, HeightRange range) {
  const std::int64_t cells = raster.CellCount();
  for (std::int64_t i = 0; i < cells; ++i) {
    const std::int32_t h = raster.WorldMapArray[i];
    if (h > range.MaxZ) range.MaxZ = h;
    if (h < range.MinZ) range.MinZ = h;
  }
  return range;
}

HeightRange BuildHeightFieldLiteral(Raster& raster, const SineTable& table, Random& random,
                                    std::int32_t NumberOfFaults, HeightRange from) {
  RequireTableOf(raster, table);
  InitialiseRaster(raster);
  const ScaleValues scale = SetScaleValues(raster.YRange);
  for (std::int32_t n = 0; n < NumberOfFaults; ++n) GenerateWorldMap(random, table, scale, raster);
  MirrorLeftHalf(raster);
  IntegrateSteps(raster);
  return FindHeightRange(raster, from);
}

}  // namespace faultmap
