#include "classify/indexmap.h"

#include <algorithm>

#include "classify/narrow.h"
#include "core/parallel.h"

namespace faultmap {

namespace {

// The block's first bytes, where the indices are first narrowed in column order.
std::uint8_t* BlockBytes(const Raster& raster) {
  return reinterpret_cast<std::uint8_t*>(raster.WorldMapArray);
}

// Rows of the map and columns of a block of the transposition: 64 rows of 64
// cells are 4 KiB of each side, which stay in the first-level cache.
constexpr std::int32_t kBlockRows = 64;
constexpr std::int32_t kBlockColumns = 64;

// Writes rows first_row..first_row + kBlockRows - 1 (those that exist) of the
// raster's IndexMap from the column-ordered bytes.
void TransposeRows(const Raster& raster, const std::uint8_t* columns, std::int32_t first_row) {
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  std::uint8_t* const IndexMap = raster.IndexMap;
  const std::int32_t last_row = std::min(YRange, first_row + kBlockRows);
  for (std::int32_t x0 = 0; x0 < XRange; x0 += kBlockColumns) {
    const std::int32_t x1 = std::min(XRange, x0 + kBlockColumns);
    for (std::int32_t y = first_row; y < last_row; ++y) {
      std::uint8_t* out = IndexMap + std::int64_t{y} * XRange;
      for (std::int32_t x = x0; x < x1; ++x) out[x] = columns[raster.CellIndex(x, y)];
    }
  }
}

}  // namespace

std::uint8_t* TransposeIntoIndexMap(Raster& raster, int ThreadCount) {
  std::uint8_t* const bytes = BlockBytes(raster);
  raster.IndexMap = bytes == nullptr ? nullptr : bytes + raster.CellCount();
  ParallelFor(ThreadCount, (raster.YRange + kBlockRows - 1) / kBlockRows,
              [&](std::int64_t band, int) {
                TransposeRows(raster, bytes, static_cast<std::int32_t>(band * kBlockRows));
              });
  return raster.IndexMap;
}

std::uint8_t* PackIndexMap(Raster& raster, int ThreadCount) {
  NarrowCells(
      raster, ThreadCount, [](std::int32_t cell) { return static_cast<std::uint8_t>(cell); },
      [](std::int64_t) {});
  return TransposeIntoIndexMap(raster, ThreadCount);
}

std::uint8_t* PackIndexMapLiteral(Raster& raster) {
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  const std::int64_t cells = raster.CellCount();
  const std::int32_t* const WorldMapArray = raster.WorldMapArray;
  std::uint8_t* const bytes = BlockBytes(raster);
  if (bytes == nullptr) return raster.IndexMap = nullptr;
  // Byte i overwrites cell i / 4, which has already been read.
  for (std::int64_t i = 0; i < cells; ++i) bytes[i] = static_cast<std::uint8_t>(WorldMapArray[i]);
  std::uint8_t* const IndexMap = bytes + cells;
  for (std::int32_t y = 0; y < YRange; ++y) {
    for (std::int32_t x = 0; x < XRange; ++x) {
      IndexMap[std::int64_t{y} * XRange + x] = bytes[raster.CellIndex(x, y)];
    }
  }
  raster.IndexMap = IndexMap;
  return IndexMap;
}

}  // namespace faultmap
