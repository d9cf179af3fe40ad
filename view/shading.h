// Relief shading of the land: a shade for each cell from the slope of the
// heights, lit from the north-west at 45 degrees above the horizon unless a
// Light says otherwise, and the palette colours it scales.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/// ShadeByteLiteral without libm's out-of-line round, a call a cell, and without
/// a branch, so that a loop of them can be done several at a time. Below 254.5
/// the truncation is exact and so is level - whole (Sterbenz: whole lies within
/// a factor of two of level, or is 0), so comparing that remainder with one
/// half rounds exactly as std::round does; 254.5 and up, +inf and NaN (which
/// std::min turns into 255) are first taken as 254.5, which gives 255.
inline std::uint8_t ShadeByte(double level) {
  const double below = level < 254.5 ? level : 254.5;
  const auto whole = static_cast<std::int32_t>(below);
  return static_cast<std::uint8_t>(whole + (below - whole >= 0.5 ? 1 : 0));
}

#if defined(__SSE2__)
/// ShadeByte of both lanes of `level` into out[0] (the low lane) and out[1]:
/// minpd(level, 254.5) is its clamp (254.5 for NaN, as `level < 254.5` is
/// false), then the same truncation and comparison.
inline void ShadeBytePair(__m128d level, std::uint8_t* out) {
  const __m128d below = _mm_min_pd(level, _mm_set1_pd(254.5));
  const __m128i whole = _mm_cvttpd_epi32(below);
  const __m128d up = _mm_cmpge_pd(_mm_sub_pd(below, _mm_cvtepi32_pd(whole)), _mm_set1_pd(0.5));
  // The comparison's lanes are 64 bits of ones or zeros: their low halves side
  // by side are -1 where the level rounds up.
  const __m128i rounded =
      _mm_sub_epi32(whole, _mm_shuffle_epi32(_mm_castpd_si128(up), _MM_SHUFFLE(3, 3, 2, 0)));
  out[0] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(rounded));
  out[1] = static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(rounded, 4)));
}
#endif

/// A colour channel (0-255) lit by `shade`: min(255, (channel * shade + 64) / 128).
inline std::uint8_t ShadeChannel(std::int32_t channel, std::uint8_t shade) {
  const std::int32_t lit = (channel * shade + 64) >> 7;
  return static_cast<std::uint8_t>(lit > 255 ? 255 : lit);
}

}  // namespace faultmap
