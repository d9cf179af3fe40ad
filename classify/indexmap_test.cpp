#include "classify/indexmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "classify/test_maps.h"

namespace faultmap {
namespace {

// Packs a column-ordered raster with the form given (the fast one at `threads`)
// and returns the map's bytes; checks that IndexMap sits right behind the first
// quarter of the block and is what the stage returns.
Bytes Pack(const Cells& cells, std::int32_t width, std::int32_t height, bool literal,
           int threads = 1) {
  TestRaster raster(width, height, cells);
  const std::uint8_t* const packed =
      literal ? PackIndexMapLiteral(raster) : PackIndexMap(raster, threads);
  EXPECT_EQ(raster.IndexMap, reinterpret_cast<std::uint8_t*>(raster.WorldMapArray) + cells.size());
  EXPECT_EQ(packed, raster.IndexMap);
  return IndexMapBytes(raster);
}

TEST(IndexMap, SmallExampleRowByRow) {
  // A 3 x 2 raster, column by column: (0,0) (0,1) (1,0) (1,1) (2,0) (2,1).
  const Cells cells = {1, 4, 2, 5, 3, 31};
  for (const bool literal : {true, false}) {
    EXPECT_EQ(Pack(cells, 3, 2, literal), (Bytes{1, 2, 3, 4, 5, 31})) << literal;
  }
  // Only the low byte of a cell is kept, as the GIF writer keeps it.
  EXPECT_EQ(Pack({256 + 7, -1, std::numeric_limits<std::int32_t>::min() + 48}, 1, 3, false),
            (Bytes{7, 255, 48}));
}

TEST(IndexMap, FastEqualsLiteralAtEverySizeAndThreadCount) {
  struct Size {
    std::int32_t width, height;
  };
  // Around the first stretch done in order (4096 cells) and its rounds, single
  // rows and columns, sides around the 64-row bands of the transposition.
  const Size sizes[] = {{1, 1},
                        {1, 4097},
                        {4097, 1},
                        {7, 5},
                        {64, 64},
                        {65, 63},
                        {63, 65},
                        {1, 70000},
                        {70000, 1},
                        {129, 33},
                        {300, 200},
                        {1000, 700},
                        {2, 9000},
                        {9000, 3},
                        // Around the 16 x 16 squares turned over in registers.
                        {16, 16},
                        {17, 80},
                        {48, 129},
                        {15, 4096},
                        {33, 4096}};
  std::mt19937 gen(99);
  for (const Size& s : sizes) {
    Cells cells(static_cast<std::size_t>(std::int64_t{s.width} * s.height));
    std::uniform_int_distribution<std::int32_t> pick(std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max());
    for (auto& c : cells) c = pick(gen);
    const Bytes expected = RowOrder(cells, s.width, s.height);
    ASSERT_EQ(Pack(cells, s.width, s.height, true), expected);
    for (const int threads : TestThreadCounts()) {
      ASSERT_EQ(Pack(cells, s.width, s.height, false, threads), expected)
          << s.width << "x" << s.height << ", " << threads << " threads";
    }
  }
}

TEST(IndexMap, RealMapEqualsItsRaster) {
  const Cells map = ClassifiedMap(257, 129, 400, 5, 60);
  const Bytes expected = RowOrder(map, 257, 129);
  for (const int threads : TestThreadCounts()) {
    EXPECT_EQ(Pack(map, 257, 129, false, threads), expected) << threads << " threads";
  }
}

// A raster without a block packs into nothing: no map, and no access to it.
TEST(IndexMap, EmptyRasterGetsNoMap) {
  for (const bool literal : {true, false}) {
    Raster empty;
    EXPECT_EQ(literal ? PackIndexMapLiteral(empty) : PackIndexMap(empty, 3), nullptr) << literal;
    EXPECT_EQ(empty.IndexMap, nullptr) << literal;
  }
}

}  // namespace
}  // namespace faultmap
