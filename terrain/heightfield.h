// The planet's height field: sine table, random great-circle faults, mirror,
// integration and height range, written into a map's raster (core/raster.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/raster.h"
#include "terrain/random.h"

namespace faultmap {

// "Extended" arithmetic below means the x87 80-bit format; the heights depend on it.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

/// The sine of each column's longitude, stored twice in a row: 2 * XRange floats.
/// Move-only; the floats go with the value.
class SineTable {
 public:
  /// An empty table.
  SineTable() = default;
  /// Takes (unfilled) room for XRange >= 1 columns; empty, without throwing, when
  /// XRange is below 1 or the memory cannot be had.
  explicit SineTable(std::int32_t x_range);
  /// True when the room was had.
  explicit operator bool() const { return SinIterPhi != nullptr; }

  /// The columns the table is for; 0 when empty.
  std::int32_t XRange = 0;
  /// SinIterPhi[i] == SinIterPhi[i + XRange], the sine of column i's longitude.
  std::unique_ptr<float[]> SinIterPhi;
};

/// The equator row, YRange / 2, and the rows per radian of latitude, as floats.
struct ScaleValues {
  float YRangeDiv2 = 0.0f, YRangeDivPI = 0.0f;
};

/// The lowest and highest height of a map. The run starts from -1 and 1, so the
/// range always holds those two.
struct HeightRange {
  std::int32_t MinZ = -1, MaxZ = 1;
  bool operator==(const HeightRange&) const = default;
};

/// A cell that no fault step has reached yet; it counts as 0.
constexpr std::int32_t kEmptyMarker = std::numeric_limits<std::int32_t>::min();
/// pi rounded to six decimals, not pi itself: the faults' angles, the sine
/// table and the scale values are all formed with this value, and every height
/// depends on it to the last bit.
constexpr double kPi = 3.141593;

/// Throws std::invalid_argument unless the table is one of the raster's width:
/// the fault loops read it by the raster's columns, and a narrower one would be
/// read past its end.
void RequireTableOf(const Raster& raster, const SineTable& table);
/// Fills the table's SinIterPhi for its XRange. Does nothing to an empty table.
void FillSineTable(SineTable& table);
/// Row 0 of every column becomes 0, every other cell the empty marker.
void InitialiseRaster(Raster& raster);
/// YRangeDiv2 and YRangeDivPI of a map YRange rows high.
ScaleValues SetScaleValues(std::int32_t YRange);

/// The values one fault derives from its four draws, before it touches the raster.
struct Fault {
  unsigned flag1, flag2;
  float Alpha, Beta;
  float TanB;
  int Xsi;
  /// +1 when the flags differ, -1 when they are equal.
  int Sign() const { return flag1 != flag2 ? 1 : -1; }
};

/// Derives a fault from four draws d1..d4 (each 0..32767) for a map XRange wide.
/// Calls cos(Beta), cos(Alpha), acos and tan, in that order.
Fault MakeFault(int d1, int d2, int d3, int d4, std::int32_t XRange);
/// The same, with the flags converted as written (MakeFault finds them by a
/// comparison); the reference the tests hold MakeFault to.
Fault MakeFaultLiteral(int d1, int d2, int d3, int d4, std::int32_t XRange);
/// The signed row offset from the equator row at which a fault of tilt tangent
/// TanB crosses a column whose table sine is `sine`, YRangeDivPI rows a radian.
int RowOffset(float sine, float TanB, float YRangeDivPI);
/// Records the fault's step in every left-half column of the raster; the table
/// is for the raster's XRange and `scale` for its YRange.
void ApplyFault(const Fault& fault, const SineTable& table, const ScaleValues& scale,
                Raster& raster);
/// Takes four draws from the source, in order, and derives their fault.
Fault DrawFault(Random& random, std::int32_t XRange);
/// One random fault: DrawFault, then ApplyFault.
void GenerateWorldMap(Random& random, const SineTable& table, const ScaleValues& scale,
                      Raster& raster);

/// Fills each right-half column from its left-half partner, rows reversed.
void MirrorLeftHalf(Raster& raster);
/// Turns every column's steps into heights by a running sum from row 0.
void IntegrateSteps(Raster& raster);
/// `range` widened to every height in the raster.
HeightRange FindHeightRange(const Raster& raster, HeightRange range = {});

/// The whole synthesis after seeding: initialisation, scale values,
/// NumberOfFaults faults from `random` (none when it is 0 or less), mirror,
/// integration, and the range: `from` widened to every height. The table must
/// be filled for the raster's XRange (std::invalid_argument otherwise, before
/// anything is touched).
HeightRange BuildHeightFieldLiteral(Raster& raster, const SineTable& table, Random& random,
                                    std::int32_t NumberOfFaults, HeightRange from = {});

}  // namespace faultmap
