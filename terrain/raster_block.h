// The memory block that holds the raster and, later, the packed index map:
// aligned to 2 MiB and offered to the kernel for transparent huge pages, since
// the stages that sweep the whole map spend much of their time on page walks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace faultmap {

class RasterBlock {
 public:
  /// Maps a zeroed block of `cells` 32-bit cells and points WorldMapArray at it.
  /// On failure (cells below 1, a size past the address space, no memory) the
  /// block is empty, WorldMapArray is null and nothing is thrown.
  explicit RasterBlock(std::int64_t cells);
  /// Unmaps the block and sets WorldMapArray and IndexMap to null.
  ~RasterBlock();
  RasterBlock(const RasterBlock&) = delete;
  RasterBlock& operator=(const RasterBlock&) = delete;

  /// True when the block was mapped.
  explicit operator bool() const { return cells_ != nullptr; }
  /// The first cell, or null.
  std::int32_t* cells() const { return cells_; }
  /// The block's usable size in bytes: 4 * cells, or 0.
  std::size_t bytes() const { return bytes_; }

 private:
  std::int32_t* cells_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped from cells_ on, a whole number of pages
};

}  // namespace faultmap
