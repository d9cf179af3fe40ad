// Test support: a map of a chosen size as the stages take it (a raster and the
// filled sine table of its width), with plain access to its cells for checking.
// Each test makes its own, so tests share nothing and may run side by side.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/raster.h"
#include "terrain/heightfield.h"

namespace faultmap {

/// A width x height raster, every cell 0, and the sine table of its width,
/// filled. Move-only, like the raster it holds.
class TestMap {
 public:
  /// Sides of at least 1. Throws std::bad_alloc when the raster or the table
  /// cannot be had, so that a test fails at once instead of writing through a
  /// null block.
  TestMap(std::int32_t width, std::int32_t height) : raster(width, height), table(width) {
    if (!raster || !table) throw std::bad_alloc();
    FillSineTable(table);
    // The block comes zeroed but untouched: writing it here takes its page
    // faults now, so that a benchmark's first timed pass does not pay for them.
    Fill(0);
  }

  Raster raster;
  SineTable table;

  std::int32_t width() const { return raster.XRange; }
  std::int32_t height() const { return raster.YRange; }

  /// The cell of column x and row y.
  std::int32_t& at(std::int64_t x, std::int64_t y) {
    return raster.WorldMapArray[raster.CellIndex(x, y)];
  }
  std::int32_t at(std::int64_t x, std::int64_t y) const {
    return raster.WorldMapArray[raster.CellIndex(x, y)];
  }

  /// Every cell in place, column by column as the raster stores them.
  std::span<std::int32_t> span() {
    return {raster.WorldMapArray, static_cast<std::size_t>(raster.CellCount())};
  }
  /// A copy of every cell, column by column.
  std::vector<std::int32_t> cells() const {
    return {raster.WorldMapArray, raster.WorldMapArray + raster.CellCount()};
  }
  /// Overwrites every cell, column by column. Throws std::invalid_argument,
  /// changing nothing, unless `cells` holds exactly one value a cell.
  void Load(std::span<const std::int32_t> cells) {
    if (static_cast<std::int64_t>(cells.size()) != raster.CellCount()) {
      throw std::invalid_argument("TestMap::Load: " + std::to_string(cells.size()) +
                                  " values for " + std::to_string(raster.CellCount()) + " cells");
    }
    std::copy(cells.begin(), cells.end(), raster.WorldMapArray);
  }
  /// Sets every cell to `value`.
  void Fill(std::int32_t value) {
    std::fill(raster.WorldMapArray, raster.WorldMapArray + raster.CellCount(), value);
  }
};

}  // namespace faultmap
