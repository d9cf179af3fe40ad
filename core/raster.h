// A map's raster as a value: XRange x YRange 32-bit cells in one block, which
// later holds the packed index map too. The block is aligned to 2 MiB and offered
// to the kernel for transparent huge pages, since the stages that sweep the whole
// map spend much of their time on page walks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "faultmap/types.h"

namespace faultmap {

/// The raster of one map. The cells are stored column by column: the cell of
/// column x and row y is WorldMapArray[x * YRange + y] (the stride of a column is
/// YRange). Indices are 64-bit, since a 65535 x 65535 map has more cells than an
/// int counts. Move-only; the block goes with the value.
class Raster {
 public:
  /// An empty raster: no block, sides 0.
  Raster() = default;
  /// Maps a zeroed block of XRange * YRange cells (sides of at least 1). On
  /// failure (a side below 1, a size past the address space, no memory) the
  /// raster is empty and nothing is thrown.
  Raster(std::int32_t XRange, std::int32_t YRange);
  /// Unmaps the block.
  ~Raster();
  Raster(Raster&& other) noexcept;
  Raster& operator=(Raster&& other) noexcept;
  Raster(const Raster&) = delete;
  Raster& operator=(const Raster&) = delete;

  /// True when the block was mapped.
  explicit operator bool() const { return WorldMapArray != nullptr; }

  /// Width (columns, longitude) and height (rows, latitude); 0 when empty.
  std::int32_t XRange = 0, YRange = 0;
  /// The cells; null when empty.
  std::int32_t* WorldMapArray = nullptr;
  /// The finished map, one colour index a byte, row by row: the cell of column x
  /// and row y is IndexMap[y * XRange + x]. It lives inside the block, right
  /// after the first XRange * YRange bytes; null until packing puts it there.
  std::uint8_t* IndexMap = nullptr;

  /// Element of the cell of column x and row y.
  std::int64_t CellIndex(std::int64_t x, std::int64_t y) const { return x * YRange + y; }
  /// Number of cells.
  std::int64_t CellCount() const { return std::int64_t{XRange} * YRange; }
  /// The block's usable size in bytes: 4 * CellCount(), or 0 when empty.
  std::size_t bytes() const { return bytes_; }

 private:
  void Release();
  std::size_t bytes_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped from WorldMapArray on, a whole number of pages
};

}  // namespace faultmap
