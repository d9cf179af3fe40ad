// Test support for the classification stages: rasters loaded from vectors, maps
// made by the program's own synthesis, the row-ordered bytes a raster packs
// into, run contexts of a chosen thread count, and readable results.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "classify/icecaps.h"
#include "classify/sealevel.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/raster.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"

#if defined(__SANITIZE_ADDRESS__)
#define FAULTMAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTMAP_TEST_ASAN 1
#endif
#endif
#ifdef FAULTMAP_TEST_ASAN
#include <sanitizer/asan_interface.h>
#include <unistd.h>
#endif

namespace faultmap {

using Cells = std::vector<std::int32_t>;
using Bytes = std::vector<std::uint8_t>;

/// A raster of the program's own kind (core/raster.h), its cells loaded from
/// `cells` (column by column). The block ends inside its last page, where a
/// stray access would go unnoticed; under AddressSanitizer that rest of the page
/// is poisoned, so that an access past the block is caught as one past a heap
/// allocation would be. Aborts when the block cannot be had.
class TestRaster : public Raster {
 public:
  TestRaster(std::int32_t width, std::int32_t height) : Raster(width, height) {
    if (!*this) std::abort();
    Guard(true);
  }
  TestRaster(std::int32_t width, std::int32_t height, const Cells& cells)
      : TestRaster(width, height) {
    if (static_cast<std::int64_t>(cells.size()) != CellCount()) std::abort();
    std::copy(cells.begin(), cells.end(), WorldMapArray);
  }
  // The poison must be lifted before the block is unmapped, or a later mapping
  // at the same place would inherit it.
  ~TestRaster() { Guard(false); }
  TestRaster(const TestRaster&) = delete;
  TestRaster& operator=(const TestRaster&) = delete;

  /// The cells, column by column.
  Cells cells() const { return Cells(WorldMapArray, WorldMapArray + CellCount()); }
  std::int32_t& at(std::int64_t x, std::int64_t y) { return WorldMapArray[CellIndex(x, y)]; }

 private:
  void Guard([[maybe_unused]] bool poison) const {
#ifdef FAULTMAP_TEST_ASAN
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* const end = reinterpret_cast<char*>(WorldMapArray) + bytes();
    const std::size_t slack = (page - bytes() % page) % page;
    if (poison) {
      ASAN_POISON_MEMORY_REGION(end, slack);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(end, slack);
    }
#endif
  }
};

/// The thread counts every threaded stage is checked at: 1, 2, 3, 7 and all cores.
inline std::vector<int> TestThreadCounts() { return {1, 2, 3, 7, AvailableCores()}; }

/// A run's context with `threads` threads, no listener and no stop flag.
inline RunContext WithThreads(int threads) {
  RunContext context;
  context.ThreadCount = threads;
  return context;
}

/// Heights of a width x height map from `faults` faults of seed `seed`, column
/// by column, with their range.
struct HeightMap {
  Cells heights;
  HeightRange range;
};
inline HeightMap Heights(std::int32_t width, std::int32_t height, std::int32_t faults,
                         std::uint32_t seed) {
  TestRaster raster(width, height);
  SineTable table(width);
  FillSineTable(table);
  Random random(seed);
  HeightMap m;
  m.range = BuildHeightFieldLiteral(raster, table, random, faults);
  m.heights = raster.cells();
  return m;
}

/// The colour indices (1-31) of such a map for PercentWater, column by column.
inline Cells ClassifiedMap(std::int32_t width, std::int32_t height, std::int32_t faults,
                           std::uint32_t seed, std::int32_t PercentWater) {
  const HeightMap m = Heights(width, height, faults, seed);
  TestRaster raster(width, height, m.heights);
  ClassifyWorldMapLiteral(raster, PercentWater, m.range);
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

/// How a test shows what a stage found, should it differ: the classes in use, not
/// 256 numbers.
inline void PrintTo(const Classification& c, std::ostream* out) {
  *out << "{classes";
  for (std::size_t j = 0; j < c.Histogram.size(); ++j) {
    if (c.Histogram[j] != 0) *out << " " << j << ":" << c.Histogram[j];
  }
  *out << ", SeaLevelClass " << c.SeaLevelClass << ", Threshold " << c.Threshold << ", WaterCells "
       << c.WaterCells << "}";
}
inline void PrintTo(const IceCaps& caps, std::ostream* out) {
  *out << "{North " << caps.North << ", South " << caps.South << "}";
}

/// The raster's IndexMap, row by row.
inline Bytes IndexMapBytes(const Raster& raster) {
  return Bytes(raster.IndexMap, raster.IndexMap + raster.CellCount());
}

}  // namespace faultmap
