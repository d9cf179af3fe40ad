#include "terrain/heightmap.h"

#include "core/parallel.h"

namespace faultmap {

namespace {

// A band is kBandRows rows, turned from columns into rows a block of
// kBlockColumns columns at a time through a tile on the stack (34 KiB): each
// column's cells of a block are read together (512 bytes), and the tile's rows go
// out whole (256 bytes). Every column and every row of the map lies on pages of
// its own, so a block touches kBandRows + kBlockColumns pages for its cells;
// 128 by 128 halved the time of 64 by 64 at 8192 x 4096. Writing the samples
// straight down the columns instead would put the stores 2 * XRange bytes apart,
// which for a power-of-two width fight over one cache set; the tile's pitch is
// padded off a power of two for the same reason.
constexpr std::int64_t kBandRows = 128;
constexpr std::int64_t kBlockColumns = 128;
constexpr std::int64_t kTilePitch = kBlockColumns + 8;

}  // namespace

std::uint16_t HeightmapValueLiteral(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ) {
  // 64 bits: a span of up to 2^32 - 1 times 65535 needs 48.
  const std::int64_t span = std::int64_t{MaxZ} - MinZ;
  if (span <= 0 || h <= MinZ) return 0;
  if (h >= MaxZ) return 65535;
  const std::int64_t above = std::int64_t{h} - MinZ;
  return static_cast<std::uint16_t>((above * 65535 + span / 2) / span);
}

HeightmapScale::HeightmapScale(std::int32_t MinZ, std::int32_t MaxZ)
    : min_(MinZ),
      max_(MaxZ),
      span_(std::int64_t{MaxZ} - MinZ),
      reciprocal_(span_ > 0 ? 1.0 / static_cast<double>(span_) : 0.0) {}

void BuildHeightmapLiteral(const Raster& raster, HeightRange range,
                           std::span<std::uint16_t> samples) {
  if (static_cast<std::int64_t>(samples.size()) < raster.CellCount()) return;
  for (std::int64_t y = 0; y < raster.YRange; ++y)
    for (std::int64_t x = 0; x < raster.XRange; ++x)
      samples[static_cast<std::size_t>(y * raster.XRange + x)] = HeightmapValueLiteral(
          raster.WorldMapArray[raster.CellIndex(x, y)], range.MinZ, range.MaxZ);
}

namespace {

// Every cell of the raster, f(height), into `out` row by row, in bands of rows
// over the threads.
template <class Out, class F>
void ByRows(const Raster& raster, Out* out, int ThreadCount, F f) {
  const std::int64_t width = raster.XRange;
  const std::int64_t height = raster.YRange;
  const std::int32_t* cells = raster.WorldMapArray;
  const std::int64_t bands = (height + kBandRows - 1) / kBandRows;
  ParallelFor(ThreadCount, bands, [=](std::int64_t band, int) {
    Out tile[kBandRows * kTilePitch];
    const std::int64_t y0 = band * kBandRows;
    const std::int64_t rows = height - y0 < kBandRows ? height - y0 : kBandRows;
    for (std::int64_t x0 = 0; x0 < width; x0 += kBlockColumns) {
      const std::int64_t columns = width - x0 < kBlockColumns ? width - x0 : kBlockColumns;
      for (std::int64_t c = 0; c < columns; ++c) {
        const std::int32_t* column = cells + (x0 + c) * height + y0;
        for (std::int64_t r = 0; r < rows; ++r) tile[r * kTilePitch + c] = f(column[r]);
      }
      for (std::int64_t r = 0; r < rows; ++r) {
        Out* row = out + (y0 + r) * width + x0;
        for (std::int64_t c = 0; c < columns; ++c) row[c] = tile[r * kTilePitch + c];
      }
    }
  });
}

}  // namespace

void BuildHeightmap(const Raster& raster, HeightRange range, std::span<std::uint16_t> samples,
                    int ThreadCount) {
  if (static_cast<std::int64_t>(samples.size()) < raster.CellCount()) return;
  const HeightmapScale scale(range.MinZ, range.MaxZ);
  ByRows(raster, samples.data(), ThreadCount, scale);
}

void CopyHeightsByRows(const Raster& raster, std::span<std::int32_t> heights, int ThreadCount) {
  if (static_cast<std::int64_t>(heights.size()) < raster.CellCount()) return;
  ByRows(raster, heights.data(), ThreadCount, [](std::int32_t h) { return h; });
}

}  // namespace faultmap
