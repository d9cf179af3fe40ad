// Relief shading of the land: a shade for each cell from the slope of the
// heights, lit from the north-west at 45 degrees above the horizon unless a
// Light says otherwise, and the palette colours it scales.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "faultmap/appearance.h"

namespace faultmap {

/// How high the whole height range stands, in thousandths of the map's height.
constexpr double kReliefRows = 20.0;

/// The shade of level ground: a colour times kFlatShade / 128 is the colour itself.
constexpr std::uint8_t kFlatShade = 128;

/// Writes one shade byte a cell, row by row (shade[y * X + x], X * Y bytes), from
/// the heights (column by column, heights[x * Y + y], as WorldMapArray holds them
/// before classification) whose range is MinZ..MaxZ. The shade is 128 times the
/// light a slope receives relative to level ground, rounded, clamped to 0-255:
/// 128 on the flat, more on slopes facing the north-west, less facing away.
/// Slopes are taken on the map's grid (a cell counts as 360 / X degrees wide and
/// 180 / Y degrees high, at every latitude, so the poles stay calm), the whole
/// height range standing as high as kReliefRows * Y / 1000 rows, so that a finer
/// map of the same planet looks the same.
/// Columns wrap at the seam; the top and bottom rows take one-sided slopes.
/// X, Y >= 1; MaxZ <= MinZ gives level ground everywhere. Works on up to
/// ThreadCount threads; the result does not depend on how many.
void ComputeShade(const std::int32_t* heights, std::int32_t X, std::int32_t Y, std::int32_t MinZ,
                  std::int32_t MaxZ, std::uint8_t* shade, int ThreadCount);

/// ComputeShade of real-valued heights stored row by row (heights[y * X + x]),
/// such as smooth ones, whose range is MinZ..MaxZ: the same slopes, the same light.
void ComputeShadeOfRows(const float* heights, std::int32_t X, std::int32_t Y, double MinZ,
                        double MaxZ, std::uint8_t* shade, int ThreadCount);
/// ComputeShade and ComputeShadeOfRows lit by `light` (in range: LightProblem
/// gives null): the light comes from its azimuth and altitude, the heights stand
/// `exaggeration` times as high, and level ground still shades to 128. The
/// default Light gives exactly the shades of the calls without one.
void ComputeShade(const std::int32_t* heights, std::int32_t X, std::int32_t Y, std::int32_t MinZ,
                  std::int32_t MaxZ, const Light& light, std::uint8_t* shade, int ThreadCount);
void ComputeShadeOfRows(const float* heights, std::int32_t X, std::int32_t Y, double MinZ,
                        double MaxZ, const Light& light, std::uint8_t* shade, int ThreadCount);

/// The unit vector toward `light` (x east, y north, z up): for the default
/// light exactly (-1/2, 1/2, sqrt(1/2)), the constants the shading has always used.
struct LightVector {
  double x, y, z;
};
LightVector LightVectorOf(const Light& light);

/// The shade byte of a light level (level >= 0, +inf or NaN): the nearest whole
/// number, halves away from zero, at most 255. The literal form, the reference
/// that ShadeByte must match for every such level.
inline std::uint8_t ShadeByteLiteral(double level) {
  return static_cast<std::uint8_t>(std::min(255.0, std::round(level)));
}

/// ShadeByteLiteral without libm's out-of-line round, a call a cell. Below 254.5
/// the truncation is exact and so is level - whole (Sterbenz: whole lies within
/// a factor of two of level, or is 0), so comparing that remainder with one
/// half rounds exactly as std::round does; 254.5 and up, +inf and NaN (which
/// std::min turns into 255) give 255.
inline std::uint8_t ShadeByte(double level) {
  if (!(level < 254.5)) return 255;
  const auto whole = static_cast<std::int32_t>(level);
  return static_cast<std::uint8_t>(whole + (level - whole >= 0.5 ? 1 : 0));
}

/// A colour channel (0-255) lit by `shade`: min(255, (channel * shade + 64) / 128).
inline std::uint8_t ShadeChannel(std::int32_t channel, std::uint8_t shade) {
  const std::int32_t lit = (channel * shade + 64) >> 7;
  return static_cast<std::uint8_t>(lit > 255 ? 255 : lit);
}

}  // namespace faultmap
