#include "classify/indexmap.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "classify/narrow.h"
#include "core/parallel.h"

namespace faultmap {

namespace {

// The block's first bytes, where the indices are first narrowed in column order.
std::uint8_t* BlockBytes(const Raster& raster) {
  return reinterpret_cast<std::uint8_t*>(raster.WorldMapArray);
}

// Rows of the map in a band of the transposition.
constexpr std::int32_t kBlockRows = 64;

// Moves the bytes of columns x0..x1 - 1 and rows y0..y1 - 1 one at a time.
void TransposeCells(const Raster& raster, const std::uint8_t* columns, std::int32_t x0,
                    std::int32_t x1, std::int32_t y0, std::int32_t y1) {
  for (std::int32_t y = y0; y < y1; ++y) {
    std::uint8_t* out = raster.IndexMap + std::int64_t{y} * raster.XRange;
    for (std::int32_t x = x0; x < x1; ++x) out[x] = columns[raster.CellIndex(x, y)];
  }
}

#if defined(__SSE2__)
// Squares of 16 x 16 cells turn over in registers: 16 loads of 16 rows of a
// column, four rounds of interleaving, 16 stores of 16 columns of a row. One byte
// at a time, the 64 columns of a block lie a whole column apart, and where that
// stride is a power of two (as the map's height so often is) they all fall into
// one set of the first-level cache and push each other out.
constexpr std::int32_t kSquare = 16;

void TransposeSquare(const std::uint8_t* from, std::int64_t from_stride, std::uint8_t* to,
                     std::int64_t to_stride) {
  __m128i r[kSquare];
  for (int i = 0; i < kSquare; ++i)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * from_stride));
  // Each round interleaves register i with register i + 8; after four the
  // bytes of register j are the j-th of every loaded one, in order.
  for (int round = 0; round < 4; ++round) {
    __m128i next[kSquare];
    constexpr std::size_t kHalf = kSquare / 2;
    for (std::size_t i = 0; i < kHalf; ++i) {
      next[2 * i] = _mm_unpacklo_epi8(r[i], r[i + kHalf]);
      next[2 * i + 1] = _mm_unpackhi_epi8(r[i], r[i + kHalf]);
    }
    for (int i = 0; i < kSquare; ++i) r[i] = next[i];
  }
  for (int i = 0; i < kSquare; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * to_stride), r[i]);
}
#endif

// Writes rows first_row..first_row + kBlockRows - 1 (those that exist) of the
// raster's IndexMap from the column-ordered bytes.
void TransposeRows(const Raster& raster, const std::uint8_t* columns, std::int32_t first_row) {
  const std::int32_t XRange = raster.XRange, YRange = raster.YRange;
  const std::int32_t last_row = std::min(YRange, first_row + kBlockRows);
#if defined(__SSE2__)
  // The whole squares, column group by column group so that the columns' lines
  // serve all the squares of the band; the rest of the band cell by cell.
  const std::int32_t rows = first_row + (last_row - first_row) / kSquare * kSquare;
  const std::int32_t width = XRange / kSquare * kSquare;
  for (std::int32_t x = 0; x < width; x += kSquare) {
    for (std::int32_t y = first_row; y < rows; y += kSquare) {
      TransposeSquare(columns + raster.CellIndex(x, y), YRange,
                      raster.IndexMap + std::int64_t{y} * XRange + x, XRange);
    }
  }
  TransposeCells(raster, columns, width, XRange, first_row, rows);
  TransposeCells(raster, columns, 0, XRange, rows, last_row);
#else
  TransposeCells(raster, columns, 0, XRange, first_row, last_row);
#endif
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
