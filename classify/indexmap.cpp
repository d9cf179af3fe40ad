#include "classify/indexmap.h"

#include <algorithm>

#include "core/parallel.h"

namespace faultmap {

namespace {

// The block's first bytes, where the indices are first narrowed in column order.
std::uint8_t* BlockBytes(const Raster& raster) {
  return reinterpret_cast<std::uint8_t*>(raster.WorldMapArray);
}

// Narrows `count` cells into `count` bytes; the caller keeps the two ranges apart.
void Narrow(const std::int32_t* __restrict from, std::uint8_t* __restrict to, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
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

std::uint8_t* PackIndexMap(Raster& raster, int ThreadCount) {
  const std::int64_t cells = raster.CellCount();
  const std::int32_t* const WorldMapArray = raster.WorldMapArray;
  std::uint8_t* const bytes = BlockBytes(raster);
  // Cells a to 4a - 1 narrow into bytes that hold cells a / 4 to a - 1, all read
  // in an earlier round, and no band of a round writes where another reads; so
  // after a first stretch done in order, each round may quadruple and spread
  // over the cores. The first stretch is a 64th of the map, leaving three rounds.
  std::int64_t done = std::min(cells, std::max<std::int64_t>(cells / 64, 4096));
  for (std::int64_t i = 0; i < done; ++i) bytes[i] = static_cast<std::uint8_t>(WorldMapArray[i]);
  constexpr std::int64_t kBand = std::int64_t{1} << 18;
  while (done < cells) {
    const std::int64_t end = std::min(cells, 4 * done);
    const std::int64_t first = done;
    ParallelFor(ThreadCount, (end - first + kBand - 1) / kBand, [&](std::int64_t band, int) {
      const std::int64_t from = first + band * kBand;
      Narrow(WorldMapArray + from, bytes + from, std::min(kBand, end - from));
    });
    done = end;
  }

  raster.IndexMap = bytes == nullptr ? nullptr : bytes + cells;
  ParallelFor(ThreadCount, (raster.YRange + kBlockRows - 1) / kBlockRows,
              [&](std::int64_t band, int) {
                TransposeRows(raster, bytes, static_cast<std::int32_t>(band * kBlockRows));
              });
  return raster.IndexMap;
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
