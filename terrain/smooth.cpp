#include "terrain/smooth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/parallel.h"

namespace faultmap {

namespace {

using Fixed = std::int64_t;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The nearest fixed-point value to sum / n (n >= 1), halves upward: floor of
// (2 sum + n) / (2 n), exact in 64 bits since |sum| stays below 2^60.
Fixed RoundedMean(Fixed sum, Fixed n) {
  const Fixed num = 2 * sum + n, den = 2 * n;
  Fixed q = num / den;
  if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
  return q;
}

bool Blurs(double degrees) { return degrees > 0.0 && degrees <= kMaxSmoothDegrees; }

// One box pass along a ring of n cells (wrapping), radius r: the whole ring when
// the box would cover it.
void RingBoxLiteral(const Fixed* in, Fixed* out, std::int64_t n, std::int64_t r) {
  if (2 * r + 1 >= n) {
    Fixed sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += in[i];
    const Fixed mean = RoundedMean(sum, n);
    for (std::int64_t i = 0; i < n; ++i) out[i] = mean;
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) {
    Fixed sum = 0;
    for (std::int64_t k = -r; k <= r; ++k) sum += in[((i + k) % n + n) % n];
    out[i] = RoundedMean(sum, 2 * r + 1);
  }
}

void RingBox(const Fixed* in, Fixed* out, std::int64_t n, std::int64_t r) {
  if (2 * r + 1 >= n) {
    RingBoxLiteral(in, out, n, r);
    return;
  }
  // The window's sum slides one cell at a time: whole numbers, so the same sum
  // as adding the window afresh.
  Fixed sum = 0;
  for (std::int64_t k = -r; k <= r; ++k) sum += in[(k + n) % n];
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = RoundedMean(sum, 2 * r + 1);
    sum += in[(i + r + 1) % n] - in[(i - r + n) % n];
  }
}

// One box pass along a line of n cells whose ends stand for the cells beyond.
void LineBoxLiteral(const Fixed* in, Fixed* out, std::int64_t n, std::int64_t r) {
  for (std::int64_t i = 0; i < n; ++i) {
    Fixed sum = 0;
    for (std::int64_t k = -r; k <= r; ++k) sum += in[std::clamp<std::int64_t>(i + k, 0, n - 1)];
    out[i] = RoundedMean(sum, 2 * r + 1);
  }
}

void LineBox(const Fixed* in, Fixed* out, std::int64_t n, std::int64_t r) {
  const auto at = [&](std::int64_t i) { return in[std::clamp<std::int64_t>(i, 0, n - 1)]; };
  Fixed sum = 0;
  for (std::int64_t k = -r; k <= r; ++k) sum += at(k);
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = RoundedMean(sum, 2 * r + 1);
    sum += at(i + r + 1) - at(i - r);
  }
}

template <class Ring, class Line>
SmoothField Smooth(const Raster& raster, double degrees, int ThreadCount, Ring ring, Line line) {
  SmoothField f;
  const std::int64_t X = raster.XRange, Y = raster.YRange;
  f.XRange = raster.XRange;
  f.YRange = raster.YRange;
  f.heights.resize(static_cast<std::size_t>(X * Y));
  if (X * Y == 0) return f;
  if (!Blurs(degrees)) {
    for (std::int64_t y = 0; y < Y; ++y)
      for (std::int64_t x = 0; x < X; ++x)
        f.heights[static_cast<std::size_t>(y * X + x)] =
            static_cast<float>(raster.WorldMapArray[raster.CellIndex(x, y)]);
  } else {
    std::vector<Fixed> cells(static_cast<std::size_t>(X * Y));
    // Along the parallels, a row at a time.
    ParallelFor(ThreadCount, Y, [&](std::int64_t y, int) {
      std::vector<Fixed> a(static_cast<std::size_t>(X)), b(a.size());
      for (std::int64_t x = 0; x < X; ++x)
        a[static_cast<std::size_t>(x)] = Fixed{raster.WorldMapArray[raster.CellIndex(x, y)]}
                                         << kSmoothFraction;
      const std::int64_t r =
          RowBoxRadius(static_cast<std::int32_t>(y), raster.XRange, raster.YRange, degrees);
      ring(a.data(), b.data(), X, r);
      ring(b.data(), a.data(), X, r);
      ring(a.data(), b.data(), X, r);
      std::copy(b.begin(), b.end(), cells.begin() + y * X);
    });
    // Along the meridians, a column at a time.
    const std::int64_t r = ColumnBoxRadius(raster.YRange, degrees);
    ParallelFor(ThreadCount, X, [&](std::int64_t x, int) {
      std::vector<Fixed> a(static_cast<std::size_t>(Y)), b(a.size());
      for (std::int64_t y = 0; y < Y; ++y) a[static_cast<std::size_t>(y)] = cells[y * X + x];
      line(a.data(), b.data(), Y, r);
      line(b.data(), a.data(), Y, r);
      line(a.data(), b.data(), Y, r);
      for (std::int64_t y = 0; y < Y; ++y) {
        f.heights[static_cast<std::size_t>(y * X + x)] = static_cast<float>(
            static_cast<double>(b[static_cast<std::size_t>(y)]) / (1 << kSmoothFraction));
      }
    });
  }
  const auto [lo, hi] = std::minmax_element(f.heights.begin(), f.heights.end());
  f.min = *lo;
  f.max = *hi;
  return f;
}

}  // namespace

std::int32_t BoxRadius(double cells) {
  if (!(cells > 0.0)) return 0;
  // r (r + 1) = cells^2 at r = sqrt(cells^2 + 1/4) - 1/2; the nearest whole r.
  const double r = std::sqrt(cells * cells + 0.25) - 0.5;
  return r >= 1e9 ? 1000000000 : static_cast<std::int32_t>(std::lround(r));
}

std::int32_t RowBoxRadius(std::int32_t y, std::int32_t X, std::int32_t Y, double degrees) {
  const double latitude = 90.0 - 180.0 * (y + 0.5) / Y;
  const double cosine = std::cos(latitude * kDegree);
  const double columns = degrees * X / 360.0;
  // Near a pole a degree of arc spans more columns than the parallel has.
  if (cosine * X <= 2.0 * columns) return X;
  return std::min(BoxRadius(columns / cosine), X);
}

std::int32_t ColumnBoxRadius(std::int32_t Y, double degrees) {
  return std::min(BoxRadius(degrees * Y / 180.0), Y);
}

SmoothField SmoothHeights(const Raster& raster, double degrees, int ThreadCount) {
  return Smooth(raster, degrees, ThreadCount, RingBox, LineBox);
}

void SmoothHeightmap(std::span<const float> heights, float min, float max,
                     std::span<std::uint16_t> samples) {
  const double span = static_cast<double>(max) - static_cast<double>(min);
  for (std::size_t i = 0; i < heights.size() && i < samples.size(); ++i) {
    const double t = span > 0.0 ? (static_cast<double>(heights[i]) - min) / span : 0.0;
    samples[i] = static_cast<std::uint16_t>(std::lround(std::clamp(t, 0.0, 1.0) * 65535.0));
  }
}

SmoothField SmoothHeightsLiteral(const Raster& raster, double degrees) {
  return Smooth(raster, degrees, 1, RingBoxLiteral, LineBoxLiteral);
}

}  // namespace faultmap
