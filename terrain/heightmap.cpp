#include "terrain/heightmap.h"

#include "terrain/heightfield.h"
#include "terrain/parallel.h"

namespace faultmap {

namespace {

// A band is this many rows, and is swept this many columns at a time: each
// column's cells of a block lie together (256 bytes), and the block's samples
// (64 rows of 128 bytes) stay in the first-level cache until their lines are full.
constexpr std::int64_t kBandRows = 64;
constexpr std::int64_t kBlockColumns = 64;

}  // namespace

std::uint16_t HeightmapValue(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ) {
  // 64 bits: a span of up to 2^32 - 1 times 65535 needs 48.
  const std::int64_t span = std::int64_t{MaxZ} - MinZ;
  if (span <= 0 || h <= MinZ) return 0;
  if (h >= MaxZ) return 65535;
  const std::int64_t above = std::int64_t{h} - MinZ;
  return static_cast<std::uint16_t>((above * 65535 + span / 2) / span);
}

void BuildHeightmapLiteral(std::int32_t MinZ, std::int32_t MaxZ, std::span<std::uint16_t> samples) {
  if (static_cast<std::int64_t>(samples.size()) < CellCount()) return;
  for (std::int64_t y = 0; y < YRange; ++y)
    for (std::int64_t x = 0; x < XRange; ++x)
      samples[static_cast<std::size_t>(y * XRange + x)] =
          HeightmapValue(WorldMapArray[CellIndex(x, y)], MinZ, MaxZ);
}

void BuildHeightmap(std::int32_t MinZ, std::int32_t MaxZ, std::span<std::uint16_t> samples) {
  if (static_cast<std::int64_t>(samples.size()) < CellCount()) return;
  const std::int64_t width = XRange;
  const std::int64_t height = YRange;
  const std::int32_t* raster = WorldMapArray;
  std::uint16_t* out = samples.data();
  const std::int64_t bands = (height + kBandRows - 1) / kBandRows;
  ParallelFor(bands, [=](std::int64_t band, int) {
    const std::int64_t y0 = band * kBandRows;
    const std::int64_t rows = height - y0 < kBandRows ? height - y0 : kBandRows;
    for (std::int64_t x0 = 0; x0 < width; x0 += kBlockColumns) {
      const std::int64_t x1 = width - x0 < kBlockColumns ? width : x0 + kBlockColumns;
      for (std::int64_t x = x0; x < x1; ++x) {
        const std::int32_t* column = raster + x * height + y0;
        std::uint16_t* sample = out + y0 * width + x;
        for (std::int64_t r = 0; r < rows; ++r)
          sample[r * width] = HeightmapValue(column[r], MinZ, MaxZ);
      }
    }
  });
}

}  // namespace faultmap
