#include "view/shading.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/parallel.h"

namespace faultmap {
namespace {

// Rows a tile of the shading covers.
constexpr std::int64_t kShadeBand = 32;

// The shades of heights read through at(x, y), whose range is MinZ..MaxZ.
// by_columns: at reads a column's heights one after another (x * Y + y), so a
// tile is walked column by column, each column's rows in turn, and the reads
// run along memory instead of a column apart; every cell's arithmetic is the
// same either way.
template <bool by_columns, class At>
void Shade(At at, std::int32_t X, std::int32_t Y, double MinZ, double MaxZ, const Light& light,
           std::uint8_t* shade, int ThreadCount) {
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
  const double light_x = toward.x, light_y = toward.y, light_z = toward.z;
  const double flat = light_z;
  // Dividing by a power of two and multiplying by its reciprocal round the same
  // quotient, so those divisions become products: the rows' distance (1 or 2)
  // always, the columns' when the map is a power of two times as wide as high
  // (2.0 on the usual 2:1 map). The divider is what a cell waits for.
  const double across = 2.0 * column_rows;
  int exponent = 0;
  const bool across_is_power = std::frexp(across, &exponent) == 0.5;
  const double per_across = across_is_power ? 1.0 / across : 0.0;
  // By value, and copied into each tile: the shade bytes it stores may alias
  // anything, so what it took by reference would be loaded again for each cell.
  const auto cell = [=](std::int64_t x, std::int64_t y) {
    const std::int64_t north = y > 0 ? y - 1 : y, south = y + 1 < height ? y + 1 : y;
    const std::int64_t west = x > 0 ? x - 1 : width - 1, east = x + 1 < width ? x + 1 : 0;
    // Rise per row eastward and northward.
    const double east_rise = (at(east, y) - at(west, y)) * rows_per_unit;
    const double gx = across_is_power ? east_rise * per_across : east_rise / across;
    const double gy = south == north ? 0.0
                                     : (at(x, north) - at(x, south)) * rows_per_unit *
                                           (south - north == 2 ? 0.5 : 1.0);
    // The surface normal is (-gx, -gy, 1) before normalising.
    const double lit =
        (-gx * light_x - gy * light_y + light_z) / std::sqrt(gx * gx + gy * gy + 1.0);
    shade[y * width + x] = ShadeByte(128.0 * std::max(0.0, lit) / flat);
  };
  // The shades are fresh from the system: the threads start far apart in them.
  const std::int64_t tiles = (height + kShadeBand - 1) / kShadeBand;
  const std::vector<std::int64_t> order = TilesApart(tiles, WorkersFor(ThreadCount, tiles));
  ParallelFor(ThreadCount, tiles, [&](std::int64_t t, int) {
    const std::int64_t tile = order[static_cast<std::size_t>(t)];
    const std::int64_t y_begin = tile * kShadeBand, y_end = std::min(height, y_begin + kShadeBand);
    const auto shade_at = cell;
    if constexpr (by_columns) {
      for (std::int64_t x = 0; x < width; ++x) {
        for (std::int64_t y = y_begin; y < y_end; ++y) shade_at(x, y);
      }
    } else {
      for (std::int64_t y = y_begin; y < y_end; ++y) {
        for (std::int64_t x = 0; x < width; ++x) shade_at(x, y);
      }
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
  Shade<true>(
      [=](std::int64_t x, std::int64_t y) { return static_cast<double>(heights[x * height + y]); },
      X, Y, MinZ, MaxZ, light, shade, ThreadCount);
}

void ComputeShadeOfRows(const float* heights, std::int32_t X, std::int32_t Y, double MinZ,
                        double MaxZ, const Light& light, std::uint8_t* shade, int ThreadCount) {
  const std::int64_t width = X;
  Shade<false>(
      [=](std::int64_t x, std::int64_t y) { return static_cast<double>(heights[y * width + x]); },
      X, Y, MinZ, MaxZ, light, shade, ThreadCount);
}

}  // namespace faultmap
