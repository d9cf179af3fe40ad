// The planet's height field: sine table, raster, random great-circle faults,
// mirror, integration and height range.
//
// The raster is shared by every later stage. It is stored column by column:
// the cell of column x and row y is WorldMapArray[x * YRange + y]. Indices into
// it are 64-bit, since a 65535 x 65535 map has more cells than an int counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace faultmap {

// "Extended" arithmetic below means the x87 80-bit format; the heights depend on it.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

/// Width (columns, longitude) and height (rows, latitude) of the raster.
extern std::int32_t XRange, YRange;
/// The raster: XRange * YRange cells, owned by the driver.
extern std::int32_t* WorldMapArray;
/// The finished map, one colour index a byte, row by row: the cell of column x
/// and row y is IndexMap[y * XRange + x]. It lives inside WorldMapArray's block;
/// null until classification packs the indices into it.
extern std::uint8_t* IndexMap;
/// 2 * XRange floats: the sine of each column's longitude, stored twice in a row.
extern float* SinIterPhi;
/// The equator row, YRange / 2, and the rows per radian of latitude.
extern float YRangeDiv2, YRangeDivPI;

/// A cell that no fault step has reached yet; it counts as 0.
constexpr std::int32_t kEmptyMarker = std::numeric_limits<std::int32_t>::min();
/// The value used for pi throughout the height field.
constexpr double kPi = 3.141593;

/// Element of the cell of column x and row y.
inline std::int64_t CellIndex(std::int64_t x, std::int64_t y) { return x * YRange + y; }
/// Number of cells in the raster.
inline std::int64_t CellCount() { return std::int64_t{XRange} * YRange; }

/// Fills SinIterPhi for the current XRange (>= 1).
void FillSineTable();
/// Row 0 of every column becomes 0, every other cell the empty marker.
void InitialiseRaster();
/// Sets YRangeDiv2 and YRangeDivPI from YRange.
void SetScaleValues();

/// The values one fault derives from its four draws, before it touches the raster.
struct Fault {
  unsigned flag1, flag2;
  float Alpha, Beta;
  float TanB;
  int Xsi;
  /// +1 when the flags differ, -1 when they are equal.
  int Sign() const { return flag1 != flag2 ? 1 : -1; }
};

/// Derives a fault from four draws d1..d4 (each 0..32767) for the current XRange.
/// Calls cos(Beta), cos(Alpha), acos and tan, in that order.
Fault MakeFault(int d1, int d2, int d3, int d4);
/// The signed row offset from the equator row at which a fault of tilt tangent
/// TanB crosses a column whose table sine is `sine`.
int RowOffset(float sine, float TanB);
/// Records the fault's step in every left-half column.
void ApplyFault(const Fault& fault);
/// Takes four draws from rand(), in order, and derives their fault.
Fault DrawFault();
/// One random fault: DrawFault, then ApplyFault.
void GenerateWorldMap();

/// Fills each right-half column from its left-half partner, rows reversed.
void MirrorLeftHalf();
/// Turns every column's steps into heights by a running sum from row 0.
void IntegrateSteps();
/// Widens MinZ and MaxZ to every height in the raster.
void FindHeightRange(std::int32_t& MinZ, std::int32_t& MaxZ);

/// The whole synthesis after seeding: initialisation, scale values,
/// NumberOfFaults faults (none when it is 0 or less), mirror, integration, range.
void BuildHeightFieldLiteral(std::int32_t NumberOfFaults, std::int32_t& MinZ, std::int32_t& MaxZ);

}  // namespace faultmap
