// The heightmap: the raster's heights as unsigned 16-bit samples, taken after the
// integration and before the classification turns the heights into colours.
#pragma once

#include <cstdint>
#include <span>

#include "core/raster.h"
#include "terrain/heightfield.h"

namespace faultmap {

/// The sample of height h on a map whose heights span MinZ to MaxZ (MinZ < MaxZ,
/// MinZ <= h <= MaxZ): ((h - MinZ) * 65535 + (MaxZ - MinZ) / 2) / (MaxZ - MinZ)
/// in 64-bit integers, so 0 at MinZ and 65535 at MaxZ, to the nearest sample with
/// halves going up. A height outside the span gives 0 below it and 65535 above
/// it; a span of MaxZ <= MinZ gives 0 for every height. The reference.
std::uint16_t HeightmapValueLiteral(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ);

/// HeightmapValueLiteral for one span, as BuildHeightmap computes it: the same
/// sample for every height, without a 64-bit division per height.
class HeightmapScale {
 public:
  /// The scale of the span MinZ to MaxZ (any two values).
  HeightmapScale(std::int32_t MinZ, std::int32_t MaxZ);
  /// HeightmapValueLiteral(h, MinZ, MaxZ), for any h.
  std::uint16_t operator()(std::int32_t h) const {
    if (span_ <= 0 || h <= min_) return 0;
    if (h >= max_) return 65535;
    // n < 2^48 and span < 2^32 are exact as doubles; the product's two roundings
    // leave the estimate within 2^-4 of n / span, so its truncation is the
    // quotient or one off it, and the remainder's sign decides which.
    const std::int64_t n = (std::int64_t{h} - min_) * 65535 + span_ / 2;
    auto q = static_cast<std::int64_t>(static_cast<double>(n) * reciprocal_);
    const std::int64_t r = n - q * span_;
    q += (r >= span_ ? 1 : 0) - (r < 0 ? 1 : 0);
    return static_cast<std::uint16_t>(q);
  }

 private:
  std::int32_t min_, max_;
  std::int64_t span_;  // MaxZ - MinZ, up to 2^32 - 1
  double reciprocal_;
};

/// HeightmapValueLiteral(h, MinZ, MaxZ) as the program computes it, for a single
/// height; BuildHeightmap makes one scale for the whole map.
inline std::uint16_t HeightmapValue(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ) {
  return HeightmapScale(MinZ, MaxZ)(h);
}

/// Fills `samples` with the sample of every cell of the raster for the span
/// `range`, row by row from row 0 and each row from column 0 on: the sample of
/// column x and row y is samples[y * XRange + x]. The raster must hold heights
/// (after IntegrateSteps) and `samples` XRange * YRange values; a shorter span
/// leaves it untouched. Runs on up to ThreadCount threads in bands of rows; the
/// samples never depend on how many.
void BuildHeightmap(const Raster& raster, HeightRange range, std::span<std::uint16_t> samples,
                    int ThreadCount);

/// The heights themselves, row by row as BuildHeightmap lays out its samples
/// (heights[y * XRange + x]), on up to ThreadCount threads; a span shorter than
/// the raster leaves it untouched.
void CopyHeightsByRows(const Raster& raster, std::span<std::int32_t> heights, int ThreadCount);

/// BuildHeightmap as the plain loop over the cells does it, the reference.
void BuildHeightmapLiteral(const Raster& raster, HeightRange range,
                           std::span<std::uint16_t> samples);

}  // namespace faultmap
