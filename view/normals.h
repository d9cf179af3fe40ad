// Tangent-space normal maps of the heights, for terrain and planet shaders: the
// slopes the relief shading takes (view/shading.h), times a strength, turned
// into unit normals and stored as red, green and blue bytes.
//
// The tangent frame of every cell: +X east (to the right in the image), +Y
// north (up in the image, OpenGL's convention; DirectX's points it down, south),
// +Z out of the ground. A component n in -1..1 is stored as the byte
// floor((n + 1) * 127.5 + 0.5), so level ground is (128, 128, 255).
#pragma once

#include <cstdint>

namespace faultmap {

/// How heights become slopes: the whole height range MinZ..MaxZ stands
/// strength * kReliefRows * Y / 1000 rows high, and a column is 2 Y / X rows
/// wide, as in the shading.
struct NormalScale {
  double rise_per_unit = 0.0;  ///< rows a unit of height stands, times the strength; 0: level
  double column_rows = 1.0;    ///< a column's width in rows
  bool green_down = false;     ///< DirectX: green holds the southward component
};

/// The scale of an X x Y map (each >= 1) whose heights span MinZ..MaxZ, with
/// `strength` (> 0) times the shading's relief. MaxZ <= MinZ gives level ground.
NormalScale NormalScaleOf(std::int32_t X, std::int32_t Y, double MinZ, double MaxZ, double strength,
                          bool green_down);

/// The byte of a normal's component n (-1 to 1): floor((n + 1) * 127.5 + 0.5).
std::uint8_t NormalByte(double n);

/// One row of the normal map: 3 * width bytes into `out`. `here` holds the row's
/// heights with a neighbour on each side (width + 2 values: here[0] is west of
/// the first cell, here[width + 1] east of the last, wrapped at the seam by the
/// caller); `north` and `south` the rows above and below (width values each), or
/// the row itself at a pole, `dy_rows` (0, 1 or 2) apart. width >= 1.
void NormalRow(const double* north, const double* here, const double* south, double dy_rows,
               std::int64_t width, const NormalScale& scale, std::uint8_t* out);

}  // namespace faultmap
