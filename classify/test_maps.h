// Test support for the classification stages: maps made by the program's own
// synthesis, the row-ordered bytes a raster packs into, and a thread count held
// for the life of an object.
#pragma once

#include <cstdint>
#include <vector>

#include "classify/sealevel.h"
#include "terrain/heightfield.h"
#include "terrain/parallel.h"
#include "terrain/random.h"
#include "terrain/test_raster.h"

namespace faultmap {

using Cells = std::vector<std::int32_t>;
using Bytes = std::vector<std::uint8_t>;

/// Sets ThreadCount for the life of the object.
class ScopedThreads {
 public:
  explicit ScopedThreads(int threads) : saved_(ThreadCount) { ThreadCount = threads; }
  ~ScopedThreads() { ThreadCount = saved_; }
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;

 private:
  int saved_;
};

/// The thread counts every threaded stage is checked at: 1, 2, 3, 7 and all cores.
inline std::vector<int> TestThreadCounts() { return {1, 2, 3, 7, AvailableCores()}; }

/// Heights of a width x height map from `faults` faults of seed `seed`, column
/// by column, with their range.
struct HeightMap {
  Cells heights;
  std::int32_t MinZ = -1, MaxZ = 1;
};
inline HeightMap Heights(std::int32_t width, std::int32_t height, std::int32_t faults,
                         std::uint32_t seed) {
  ScopedRaster raster(width, height);
  FillSineTable();
  srand(seed);
  HeightMap m;
  BuildHeightFieldLiteral(faults, m.MinZ, m.MaxZ);
  m.heights = raster.cells();
  return m;
}

/// The colour indices (1-31) of such a map for PercentWater, column by column.
inline Cells ClassifiedMap(std::int32_t width, std::int32_t height, std::int32_t faults,
                           std::uint32_t seed, std::int32_t PercentWater) {
  const HeightMap m = Heights(width, height, faults, seed);
  ScopedRaster raster(width, height);
  raster.cells() = m.heights;
  ClassifyWorldMapLiteral(PercentWater, m.MinZ, m.MaxZ);
  return raster.cells();
}

/// The low byte of each cell of a column-ordered width x height raster, row by row.
inline Bytes RowOrder(const Cells& cells, std::int32_t width, std::int32_t height) {
  Bytes out(cells.size());
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      out[static_cast<std::size_t>(y * width + x)] =
          static_cast<std::uint8_t>(cells[static_cast<std::size_t>(x * height + y)]);
    }
  }
  return out;
}

/// IndexMap's cells, row by row.
inline Bytes IndexMapBytes() { return Bytes(IndexMap, IndexMap + CellCount()); }

}  // namespace faultmap
