// The heightmap: the raster's heights as unsigned 16-bit samples, taken after the
// integration and before the classification turns the heights into colours.
#pragma once

#include <cstdint>
#include <span>

namespace faultmap {

/// The sample of height h on a map whose heights span MinZ to MaxZ (MinZ < MaxZ,
/// MinZ <= h <= MaxZ): ((h - MinZ) * 65535 + (MaxZ - MinZ) / 2) / (MaxZ - MinZ)
/// in 64-bit integers, so 0 at MinZ and 65535 at MaxZ, to the nearest sample with
/// halves going up. A height outside the span gives 0 below it and 65535 above
/// it; a span of MaxZ <= MinZ gives 0 for every height.
std::uint16_t HeightmapValue(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ);

/// Fills `samples` with HeightmapValue of every cell of the raster, row by row
/// from row 0 and each row from column 0 on: the sample of column x and row y is
/// samples[y * XRange + x]. The raster must hold heights (after IntegrateSteps)
/// and `samples` XRange * YRange values; a shorter span leaves it untouched.
/// Runs on ThreadCount threads in bands of rows; the samples never depend on it.
void BuildHeightmap(std::int32_t MinZ, std::int32_t MaxZ, std::span<std::uint16_t> samples);

/// BuildHeightmap as the plain loop over the cells does it, the reference.
void BuildHeightmapLiteral(std::int32_t MinZ, std::int32_t MaxZ, std::span<std::uint16_t> samples);

}  // namespace faultmap
