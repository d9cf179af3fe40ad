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

// RoundedMean for one n, without a 64-bit division per cell: the quotient is
// estimated through the reciprocal as a double (off by far less than one, the
// numerator being below 2^62) and the remainder's sign puts it right.
class MeanOf {
 public:
  explicit MeanOf(Fixed n) : n_(n), den_(2 * n), reciprocal_(1.0 / static_cast<double>(2 * n)) {}
  Fixed operator()(Fixed sum) const {
    const Fixed num = 2 * sum + n_;
    auto q = static_cast<Fixed>(std::floor(static_cast<double>(num) * reciprocal_));
    Fixed r = num - q * den_;
    while (r < 0) --q, r += den_;
    while (r >= den_) ++q, r -= den_;
    return q;
  }

 private:
  Fixed n_, den_;
  double reciprocal_;
};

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
  const MeanOf mean(2 * r + 1);
  Fixed sum = 0;
  for (std::int64_t k = -r; k <= r; ++k) sum += in[(k + n) % n];
  // The window's ends step through the ring without a division each.
  std::int64_t enter = (r + 1) % n, leave = (n - r) % n;
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = mean(sum);
    sum += in[enter] - in[leave];
    if (++enter == n) enter = 0;
    if (++leave == n) leave = 0;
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
  const MeanOf mean(2 * r + 1);
  Fixed sum = 0;
  for (std::int64_t k = -r; k <= r; ++k) sum += at(k);
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = mean(sum);
    sum += at(i + r + 1) - at(i - r);
  }
}

// Rows of a band, and columns of a block, moved together: reading a column of
// the raster or a column of the row-major cells one cell at a time would touch a
// new cache line every cell.
constexpr std::int64_t kBand = 64;
constexpr std::int64_t kBlock = 32;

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
    const int workers = WorkersFor(ThreadCount, (Y + kBand - 1) / kBand);
    std::vector<std::vector<Fixed>> scratch(static_cast<std::size_t>(workers),
                                            std::vector<Fixed>(static_cast<std::size_t>(X)));
    // Along the parallels, a band of rows at a time: the band's cells gathered
    // from the raster's columns into rows, then each row boxed in place.
    ParallelFor(ThreadCount, (Y + kBand - 1) / kBand, [&](std::int64_t band, int worker) {
      const std::int64_t y0 = band * kBand, y1 = std::min(Y, y0 + kBand);
      // Through a tile of kBand columns on the stack: read down the columns,
      // written along the rows.
      Fixed tile[kBand * kBand];
      for (std::int64_t x0 = 0; x0 < X; x0 += kBand) {
        const std::int64_t n = std::min(X - x0, kBand);
        for (std::int64_t c = 0; c < n; ++c) {
          const std::int32_t* column = raster.WorldMapArray + (x0 + c) * Y;
          for (std::int64_t y = y0; y < y1; ++y)
            tile[(y - y0) * kBand + c] = Fixed{column[y]} << kSmoothFraction;
        }
        for (std::int64_t y = y0; y < y1; ++y)
          std::copy(tile + (y - y0) * kBand, tile + (y - y0) * kBand + n,
                    cells.begin() + y * X + x0);
      }
      std::vector<Fixed>& b = scratch[static_cast<std::size_t>(worker)];
      for (std::int64_t y = y0; y < y1; ++y) {
        Fixed* row = cells.data() + y * X;
        const std::int64_t r =
            RowBoxRadius(static_cast<std::int32_t>(y), raster.XRange, raster.YRange, degrees);
        ring(row, b.data(), X, r);
        ring(b.data(), row, X, r);
        ring(row, b.data(), X, r);
        std::copy(b.begin(), b.end(), row);
      }
    });
    // Along the meridians, a block of columns at a time.
    const std::int64_t r = ColumnBoxRadius(raster.YRange, degrees);
    ParallelFor(ThreadCount, (X + kBlock - 1) / kBlock, [&](std::int64_t block, int) {
      const std::int64_t x0 = block * kBlock, n = std::min(X, x0 + kBlock) - x0;
      std::vector<Fixed> a(static_cast<std::size_t>(n * Y)), b(static_cast<std::size_t>(Y));
      for (std::int64_t y = 0; y < Y; ++y)
        for (std::int64_t c = 0; c < n; ++c)
          a[static_cast<std::size_t>(c * Y + y)] = cells[static_cast<std::size_t>(y * X + x0 + c)];
      for (std::int64_t c = 0; c < n; ++c) {
        Fixed* column = a.data() + c * Y;
        line(column, b.data(), Y, r);
        line(b.data(), column, Y, r);
        line(column, b.data(), Y, r);
        std::copy(b.begin(), b.end(), column);
      }
      for (std::int64_t y = 0; y < Y; ++y) {
        for (std::int64_t c = 0; c < n; ++c) {
          f.heights[static_cast<std::size_t>(y * X + x0 + c)] = static_cast<float>(
              static_cast<double>(a[static_cast<std::size_t>(c * Y + y)]) / (1 << kSmoothFraction));
        }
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
