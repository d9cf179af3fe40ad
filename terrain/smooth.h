// Smooth heights: the height field blurred over the sphere, so that the whole
// fault steps, which come in terraces, become a surface that water can run off
// and a terrain engine can show without stairs.
//
// The blur approximates a Gaussian of a given standard deviation in degrees of
// arc by three box filters along each parallel, then three along each
// meridian. A degree of arc spans more columns the nearer the parallel lies to
// a pole (1 / cos of its latitude), so the boxes along a parallel widen toward
// the poles, up to the whole parallel; they wrap at the seam. Along a meridian
// the boxes are as wide everywhere and the pole rows stand for the cells beyond
// them. Every sum is of whole numbers: the heights are carried in fixed point
// with kSmoothFraction fractional bits, each box's sum is exact in 64 bits and
// its mean rounded to the nearest fixed-point value (halves upward), so the
// result does not depend on the order of the additions, and so on no thread
// count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/raster.h"

namespace faultmap {

/// Fractional bits of the fixed-point heights the blur works in.
inline constexpr int kSmoothFraction = 12;

/// The largest standard deviation, in degrees, that the blur takes.
inline constexpr double kMaxSmoothDegrees = 90.0;

/// Half-width, in cells, of each of the three boxes whose sum approximates a
/// Gaussian of standard deviation `cells` (> 0): the r whose boxes of 2 r + 1
/// cells give the variance r (r + 1) nearest cells^2.
std::int32_t BoxRadius(double cells);

/// The half-width of the boxes along row y of a map X x Y for `degrees`; a
/// radius of X / 2 or more means the whole parallel.
std::int32_t RowBoxRadius(std::int32_t y, std::int32_t X, std::int32_t Y, double degrees);
/// The half-width of the boxes along every meridian.
std::int32_t ColumnBoxRadius(std::int32_t Y, double degrees);

/// The smoothed heights in fault steps, row by row (heights[y * XRange + x]),
/// and their range.
struct SmoothField {
  std::int32_t XRange = 0, YRange = 0;
  std::vector<float> heights;
  float min = 0.0f, max = 0.0f;
};

/// The raster's heights (after the integration, before classification) blurred
/// with a standard deviation of `degrees` (0 < degrees <= kMaxSmoothDegrees;
/// anything else gives the heights themselves as floats), on up to ThreadCount
/// threads; the result is SmoothHeightsLiteral's at every thread count. Takes
/// 8 bytes a cell while it works beyond the 4 of the result. Throws
/// std::bad_alloc when that cannot be had.
SmoothField SmoothHeights(const Raster& raster, double degrees, int ThreadCount);

/// The 16-bit samples of smooth heights spanning min to max: the nearest whole
/// number to 65535 (h - min) / (max - min), so 0 at min and 65535 at max; all 0
/// when max <= min. `samples` holds as many as `heights`.
void SmoothHeightmap(std::span<const float> heights, float min, float max,
                     std::span<std::uint16_t> samples);

/// The reference: every box's mean summed cell by cell over its window.
SmoothField SmoothHeightsLiteral(const Raster& raster, double degrees);

}  // namespace faultmap
