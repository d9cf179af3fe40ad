#include "terrain/heightfield.h"

#include <cmath>

#include "terrain/random.h"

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

std::int32_t XRange = 320, YRange = 160;
std::int32_t* WorldMapArray = nullptr;
std::uint8_t* IndexMap = nullptr;
float* SinIterPhi = nullptr;
float YRangeDiv2 = 0.0f, YRangeDivPI = 0.0f;

namespace {
using ext = long double;
// A draw's largest value, held as a float as the fault formulas have it.
constexpr float kDrawMax = 32767.0f;
}  // namespace

void FillSineTable() {
  for (std::int32_t i = 0; i < XRange; ++i) {
    const double angle = static_cast<double>(ext(2 * i) * ext(kPi) / ext(XRange));
    const float sine = static_cast<float>(std::sin(angle));
    SinIterPhi[i + XRange] = sine;
    SinIterPhi[i] = sine;
  }
}

void InitialiseRaster() {
  for (std::int64_t x = 0; x < XRange; ++x) {
    WorldMapArray[CellIndex(x, 0)] = 0;
    for (std::int64_t y = 1; y < YRange; ++y) WorldMapArray[CellIndex(x, y)] = kEmptyMarker;
  }
}

void SetScaleValues() {
  YRangeDiv2 = static_cast<float>(YRange / 2);
  YRangeDivPI = static_cast<float>(ext(YRange) / ext(kPi));
}

Fault MakeFault(int d1, int d2, int d3, int d4) {
  Fault f{};
  f.flag1 = static_cast<unsigned>(ext(d1) / ext(kDrawMax) + ext(0.5));
  f.flag2 = static_cast<unsigned>(ext(d2) / ext(kDrawMax) + ext(0.5));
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
  return f;
}

int RowOffset(float sine, float TanB) {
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

void ApplyFault(const Fault& fault) {
  const std::int32_t half = XRange / 2;
  const int sign = fault.Sign();
  for (std::int32_t Phi = 0; Phi < half; ++Phi) {
    const float sine = SinIterPhi[fault.Xsi - Phi + XRange];
    // Row offset + YRangeDiv2, truncated, is exactly this integer sum: the float
    // YRangeDiv2 is YRange / 2 without rounding for every side below 2^24.
    const int Theta = RowOffset(sine, fault.TanB) + YRange / 2;
    AddStep(WorldMapArray[CellIndex(Phi, Theta)], sign);
  }
}

Fault DrawFault() {
  // Four separate statements: the draws must be taken in this order.
  const int d1 = rand();
  const int d2 = rand();
  const int d3 = rand();
  const int d4 = rand();
  return MakeFault(d1, d2, d3, d4);
}

void GenerateWorldMap() { ApplyFault(DrawFault()); }

void MirrorLeftHalf() {
  const std::int64_t half = XRange / 2;
  const std::int64_t index2 = half * YRange;
  for (std::int64_t j = 0; j < half; ++j) {
    for (std::int64_t i = 1; i < YRange; ++i) {
      WorldMapArray[j * YRange + index2 + YRange - i] = WorldMapArray[j * YRange + i];
    }
  }
}

void IntegrateSteps() {
  for (std::int64_t x = 0; x < XRange; ++x) {
    std::int32_t* column = WorldMapArray + CellIndex(x, 0);
    // A column's steps number at most one per fault, so the sum stays in range.
    std::int32_t Color = column[0];
    for (std::int64_t y = 1; y < YRange; ++y) {
      if (column[y] != kEmptyMarker) Color += column[y];
      column[y] = Color;
    }
  }
}

void FindHeightRange(std::int32_t& MinZ, std::int32_t& MaxZ) {
  const std::int64_t cells = CellCount();
  for (std::int64_t i = 0; i < cells; ++i) {
    const std::int32_t h = WorldMapArray[i];
    if (h > MaxZ) MaxZ = h;
    if (h < MinZ) MinZ = h;
  }
}

void BuildHeightFieldLiteral(std::int32_t NumberOfFaults, std::int32_t& MinZ, std::int32_t& MaxZ) {
  InitialiseRaster();
  SetScaleValues();
  for (std::int32_t n = 0; n < NumberOfFaults; ++n) GenerateWorldMap();
  MirrorLeftHalf();
  IntegrateSteps();
  FindHeightRange(MinZ, MaxZ);
}

}  // namespace faultmap
