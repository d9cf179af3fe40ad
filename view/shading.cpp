#include "view/shading.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.h"

namespace faultmap {
namespace {

// Rows a tile of the shading covers.
constexpr std::int64_t kShadeBand = 32;

// The light on one cell, from its neighbours' heights: the rise eastward over
// the two columns beside it, northward over the rows beside it (`rows_apart`
// of them: 2 inside the map, 1 at a pole row, 0 for a map one row high).
struct Lighting {
  double rows_per_unit, across, per_across, light_x, light_y, light_z, flat;
  bool across_is_power;

  template <bool power>
  std::uint8_t Shade(double west, double east, double north, double south,
                     std::int64_t rows_apart) const {
    // Rise per row eastward and northward. Dividing by a power of two and
    // multiplying by its reciprocal round the same quotient, so those divisions
    // are products: the rows' distance (1 or 2) always, the columns' when the
    // map is a power of two times as wide as high (2.0 on the usual 2:1 map).
    const double east_rise = (east - west) * rows_per_unit;
    const double gx = power ? east_rise * per_across : east_rise / across;
    const double gy =
        rows_apart == 0 ? 0.0 : (north - south) * rows_per_unit * (rows_apart == 2 ? 0.5 : 1.0);
    // The surface normal is (-gx, -gy, 1) before normalising.
    const double lit =
        (-gx * light_x - gy * light_y + light_z) / std::sqrt(gx * gx + gy * gy + 1.0);
    return ShadeByte(128.0 * std::max(0.0, lit) / flat);
  }

#if defined(__SSE2__)
  // Shade<power> of `pairs` pairs of cells inside the map, two cells at once:
  // the same operations in the same order, each lane rounded as the scalar one
  // (x86's packed arithmetic and square root are IEEE's, as the scalar are;
  // the negation flips the sign bit as unary minus does; maxpd(lit, 0) is
  // std::max(0.0, lit), 0 for NaN; ShadeBytePair rounds as ShadeByte).
  // west, east: the rows' heights in the columns beside; north, south: the
  // column's heights a row before and after. Returns the cells done.
  template <bool power>
  static std::int64_t TwoAtATime(const Lighting& l, const std::int32_t* west,
                                 const std::int32_t* east, const std::int32_t* north,
                                 const std::int32_t* south, std::int64_t pairs, std::uint8_t* out) {
    const __m128d rows_per_unit = _mm_set1_pd(l.rows_per_unit), across = _mm_set1_pd(l.across),
                  per_across = _mm_set1_pd(l.per_across), half = _mm_set1_pd(0.5),
                  light_x = _mm_set1_pd(l.light_x), light_y = _mm_set1_pd(l.light_y),
                  light_z = _mm_set1_pd(l.light_z), flat = _mm_set1_pd(l.flat),
                  one = _mm_set1_pd(1.0), zero = _mm_setzero_pd(), full = _mm_set1_pd(128.0),
                  sign = _mm_set1_pd(-0.0);
    const auto load = [](const std::int32_t* p) {
      return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    };
    for (std::int64_t k = 0; k < pairs; ++k) {
      const std::int64_t at = 2 * k;
      const __m128d east_rise =
          _mm_mul_pd(_mm_sub_pd(load(east + at), load(west + at)), rows_per_unit);
      const __m128d gx = power ? _mm_mul_pd(east_rise, per_across) : _mm_div_pd(east_rise, across);
      const __m128d gy = _mm_mul_pd(
          _mm_mul_pd(_mm_sub_pd(load(north + at), load(south + at)), rows_per_unit), half);
      const __m128d lit = _mm_div_pd(
          _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_xor_pd(gx, sign), light_x), _mm_mul_pd(gy, light_y)),
                     light_z),
          _mm_sqrt_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(gx, gx), _mm_mul_pd(gy, gy)), one)));
      const __m128d level = _mm_div_pd(_mm_mul_pd(full, _mm_max_pd(lit, zero)), flat);
      ShadeBytePair(level, out + at);
    }
    return 2 * pairs;
  }
#endif
};

// The shades of heights read through at(x, y), whose range is MinZ..MaxZ,
// band by band of rows. `columns`, when given, holds the same heights column
// by column (x * Y + y): the bands are then walked column by column, the reads
// running along memory, and a column's rows inside the map in a loop of their
// own that the compiler can do two at a time. Every cell's arithmetic is the
// same either way.
template <class At>
void Shade(At at, const std::int32_t* columns, std::int32_t X, std::int32_t Y, double MinZ,
           double MaxZ, const Light& light, std::uint8_t* shade, int ThreadCount) {
  const std::int64_t width = X, height = Y;
  if (!(MaxZ > MinZ)) {
    std::fill(shade, shade + width * height, kFlatShade);
    return;
  }
  // Heights in rows of the map: the range stands kReliefRows / 1000 of the map high.
  // An exaggeration of 1 multiplies exactly, so the default light keeps its bytes.
  const double rows_per_unit = kReliefRows / 1000.0 * height / (MaxZ - MinZ) * light.exaggeration;
  // A column is 360 / X degrees, a row 180 / Y: a column's width in rows.
  const double column_rows = 2.0 * height / width;
  // Level ground receives light_z of the light, which shades to 128.
  const LightVector toward = LightVectorOf(light);
  Lighting lighting{};
  lighting.rows_per_unit = rows_per_unit;
  lighting.across = 2.0 * column_rows;
  int exponent = 0;
  lighting.across_is_power = std::frexp(lighting.across, &exponent) == 0.5;
  lighting.per_across = lighting.across_is_power ? 1.0 / lighting.across : 0.0;
  lighting.light_x = toward.x, lighting.light_y = toward.y, lighting.light_z = toward.z;
  lighting.flat = toward.z;
  // By value in each tile: the shade bytes stored may alias anything, so what
  // was taken by reference would be loaded again for each cell.
  const auto cell = [=](std::int64_t x, std::int64_t y) {
    const std::int64_t north = y > 0 ? y - 1 : y, south = y + 1 < height ? y + 1 : y;
    const std::int64_t west = x > 0 ? x - 1 : width - 1, east = x + 1 < width ? x + 1 : 0;
    const double w = at(west, y), e = at(east, y), n = at(x, north), s = at(x, south);
    shade[y * width + x] = lighting.across_is_power
                               ? lighting.Shade<true>(w, e, n, s, south - north)
                               : lighting.Shade<false>(w, e, n, s, south - north);
  };
  // The rows y_begin to y_end of column x, inside the map (north and south of
  // them in it too), into band[0..).
  const auto inside = [=]<bool power>(std::int64_t x, std::int64_t y_begin, std::int64_t y_end,
                                      std::uint8_t* band) {
    const Lighting l = lighting;
    const std::int64_t west = x > 0 ? x - 1 : width - 1, east = x + 1 < width ? x + 1 : 0;
    const std::int32_t* w = columns + west * height;
    const std::int32_t* e = columns + east * height;
    const std::int32_t* c = columns + x * height;
    std::int64_t y = y_begin;
#if defined(__SSE2__)
    y += Lighting::TwoAtATime<power>(l, w + y, e + y, c + y - 1, c + y + 1, (y_end - y) / 2, band);
#endif
    for (; y < y_end; ++y) {
      band[y - y_begin] =
          l.Shade<power>(static_cast<double>(w[y]), static_cast<double>(e[y]),
                         static_cast<double>(c[y - 1]), static_cast<double>(c[y + 1]), 2);
    }
  };
  // The shades are fresh from the system: the threads start far apart in them.
  const std::int64_t tiles = (height + kShadeBand - 1) / kShadeBand;
  const std::vector<std::int64_t> order = TilesApart(tiles, WorkersFor(ThreadCount, tiles));
  ParallelFor(ThreadCount, tiles, [&](std::int64_t t, int) {
    const std::int64_t tile = order[static_cast<std::size_t>(t)];
    const std::int64_t y_begin = tile * kShadeBand, y_end = std::min(height, y_begin + kShadeBand);
    const auto shade_at = cell;
    if (columns == nullptr) {
      for (std::int64_t y = y_begin; y < y_end; ++y) {
        for (std::int64_t x = 0; x < width; ++x) shade_at(x, y);
      }
      return;
    }
    const auto rows_inside = inside;
    // The pole rows, north and south of which the map ends, take the cell's rule.
    const std::int64_t first = std::max<std::int64_t>(y_begin, 1);
    const std::int64_t last = std::max(first, std::min(y_end, height - 1));
    std::uint8_t band[kShadeBand];
    std::uint8_t* out = shade + first * width;
    for (std::int64_t x = 0; x < width; ++x) {
      for (std::int64_t y = y_begin; y < first; ++y) shade_at(x, y);
      if (lighting.across_is_power) {
        rows_inside.template operator()<true>(x, first, last, band);
      } else {
        rows_inside.template operator()<false>(x, first, last, band);
      }
      for (std::int64_t y = first; y < last; ++y) out[(y - first) * width + x] = band[y - first];
      for (std::int64_t y = last; y < y_end; ++y) shade_at(x, y);
    }
  });
}

}  // namespace

LightVector LightVectorOf(const Light& light) {
  // The default light is the one the shading always had: from the north-west,
  // 45 degrees up, in constants that the trigonometry would only approximate.
  if (light.azimuth == 315.0 && light.altitude == 45.0) return {-0.5, 0.5, std::sqrt(0.5)};
  constexpr double kRadians = 3.14159265358979323846 / 180.0;
  const double azimuth = light.azimuth * kRadians, altitude = light.altitude * kRadians;
  return {std::cos(altitude) * std::sin(azimuth), std::cos(altitude) * std::cos(azimuth),
          std::sin(altitude)};
}

const char* LightProblem(const Light& light) {
  if (!(light.azimuth >= 0.0 && light.azimuth <= 360.0)) {
    return "the light's azimuth must be from 0 to 360 degrees";
  }
  if (!(light.altitude > 0.0 && light.altitude <= 90.0)) {
    return "the light's altitude must be more than 0 and at most 90 degrees";
  }
  if (!(light.exaggeration > 0.0 && light.exaggeration <= kMaxExaggeration)) {
    return "the exaggeration must be more than 0 and at most 1000";
  }
  return nullptr;
}

void ComputeShade(const std::int32_t* heights, std::int32_t X, std::int32_t Y, std::int32_t MinZ,
                  std::int32_t MaxZ, std::uint8_t* shade, int ThreadCount) {
  ComputeShade(heights, X, Y, MinZ, MaxZ, Light{}, shade, ThreadCount);
}

void ComputeShadeOfRows(const float* heights, std::int32_t X, std::int32_t Y, double MinZ,
                        double MaxZ, std::uint8_t* shade, int ThreadCount) {
  ComputeShadeOfRows(heights, X, Y, MinZ, MaxZ, Light{}, shade, ThreadCount);
}

void ComputeShade(const std::int32_t* heights, std::int32_t X, std::int32_t Y, std::int32_t MinZ,
                  std::int32_t MaxZ, const Light& light, std::uint8_t* shade, int ThreadCount) {
  const std::int64_t height = Y;
  Shade(
      [=](std::int64_t x, std::int64_t y) { return static_cast<double>(heights[x * height + y]); },
      heights, X, Y, MinZ, MaxZ, light, shade, ThreadCount);
}

void ComputeShadeOfRows(const float* heights, std::int32_t X, std::int32_t Y, double MinZ,
                        double MaxZ, const Light& light, std::uint8_t* shade, int ThreadCount) {
  const std::int64_t width = X;
  Shade([=](std::int64_t x, std::int64_t y) { return static_cast<double>(heights[y * width + x]); },
        nullptr, X, Y, MinZ, MaxZ, light, shade, ThreadCount);
}

}  // namespace faultmap
