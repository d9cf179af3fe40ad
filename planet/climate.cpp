// The climate's part of a planet: its options checked, the heights it reads,
// and its layers.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/parallel.h"
#include "faultmap/faultmap.h"
#include "planet/planet_state.h"

namespace faultmap {

Result CheckClimate(const ClimateOptions& climate) {
  // Written as what is allowed, so that NaN, for which both comparisons are false, is refused.
  const auto degrees = [](double t) { return t >= -100.0 && t <= 100.0; };
  if (!degrees(climate.equator) || !degrees(climate.pole)) {
    return Failure(ResultCode::kInvalidArgument,
                   "the temperatures must be from -100 to 100 degrees Celsius", EINVAL);
  }
  // The negated range catches NaN as well; "relief_km <= 0.0 || relief_km > 100.0" would let it
  // through.
  if (!(climate.relief_km > 0.0 && climate.relief_km <= 100.0)) {
    return Failure(ResultCode::kInvalidArgument,
                   "the relief must be more than 0 and at most 100 km", EINVAL);
  }
  return {};
}

// Turns the raster, whose columns lie contiguous in memory, into a layer whose rows do: cell (x,
// y) ends at y * X + x.
Layer<float> HeightsByRows(const Raster& raster, int ThreadCount) {
  const std::int32_t X = raster.XRange, Y = raster.YRange;
  Layer<float> heights(static_cast<std::size_t>(raster.CellCount()));
  // Squares of cells, each read column by column and written row by row, so
  // that both sides move through few lines of the cache at a time.
  constexpr std::int32_t kSide = 32;
  const std::int64_t across = (X + kSide - 1) / kSide;
  // Rounded up so that a partial last band is not lost: 40 rows give (40 + 31) / 32 = 2 bands, the
  // second cut to 8 rows by the min below.
  const std::int64_t down = (Y + kSide - 1) / kSide;
  // Each band writes its own rows of the result and has its own block, so the threads need no
  // lock.
  ParallelFor(ThreadCount, down, [&](std::int64_t band, int) {
    const auto y0 = static_cast<std::int32_t>(band * kSide);
    const std::int32_t y1 = std::min(Y, y0 + kSide);
    for (std::int64_t square = 0; square < across; ++square) {
      const auto x0 = static_cast<std::int32_t>(square * kSide);
      const std::int32_t x1 = std::min(X, x0 + kSide);
      float block[kSide][kSide];
      for (std::int32_t x = x0; x < x1; ++x) {
        const std::int32_t* column = raster.WorldMapArray + raster.CellIndex(x, 0);
        for (std::int32_t y = y0; y < y1; ++y)
          block[y - y0][x - x0] = static_cast<float>(column[y]);
      }
      for (std::int32_t y = y0; y < y1; ++y) {
        // Widened before multiplying, since a cell offset may exceed 32 bits.
        float* row = heights.data() + std::int64_t{y} * X;
        for (std::int32_t x = x0; x < x1; ++x) row[x] = block[y - y0][x - x0];
      }
    }
  });
  return heights;
}

// Without a state this is an empty span, so callers can test empty() first. The span owns nothing
// and must not outlive the layer.
std::span<const float> Planet::temperature() const {
  return state_ ? std::span<const float>(state_->temperature) : std::span<const float>();
}
std::span<const float> Planet::precipitation() const {
  return state_ ? std::span<const float>(state_->precipitation) : std::span<const float>();
}
std::span<const std::uint8_t> Planet::biomes() const {
  return state_ ? std::span<const std::uint8_t>(state_->biomes) : std::span<const std::uint8_t>();
}
void Planet::ReleaseClimate() {
  if (!state_) return;
  // The empty temporary takes over the old storage and frees it at the end of the statement, which
  // clear() need not do. Spans taken earlier dangle afterwards.
  Layer<float>().swap(state_->temperature);
  Layer<float>().swap(state_->precipitation);
  Layer<std::uint8_t>().swap(state_->biomes);
}

}  // namespace faultmap
