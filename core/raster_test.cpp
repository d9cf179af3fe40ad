/*
 * Checks a raster through its life: a fresh block, a refused size and a block that changes owner.
 * The first test compares the address, size and content of new blocks, then writes to both ends.
 * The second expects the empty state for bad sides, and the third follows one block's address
 * through both kinds of move.
 */
#include "core/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace faultmap {
namespace {

TEST(Raster, AlignedZeroedAndWritable) {
  // Sizes below, at and above a 2 MiB page, and one that is no whole number of pages.
  struct Size {
    std::int32_t x, y;
  };
  // In bytes: 4, exactly 2 MiB (524288 cells of 4), 4 more than that, and 12004000.
  for (const Size s : {Size{1, 1}, Size{1024, 512}, Size{1024 * 512 + 1, 1}, Size{3001, 1000}}) {
    Raster raster(s.x, s.y);
    ASSERT_TRUE(raster) << s.x << "x" << s.y;
    const std::int64_t cells = std::int64_t{s.x} * s.y;
    EXPECT_EQ(raster.XRange, s.x);
    EXPECT_EQ(raster.YRange, s.y);
    EXPECT_EQ(raster.CellCount(), cells);
    EXPECT_EQ(raster.IndexMap, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raster.WorldMapArray) % (std::uintptr_t{2} << 20),
              0u);
    EXPECT_EQ(raster.bytes(), static_cast<std::size_t>(cells) * 4);
    std::int64_t nonzero = 0;
    for (std::int64_t i = 0; i < cells; ++i) nonzero += raster.WorldMapArray[i] != 0;
    EXPECT_EQ(nonzero, 0);
    // Every byte is writable, the last one included.
    raster.WorldMapArray[0] = 1;
    raster.WorldMapArray[cells - 1] = -1;
    EXPECT_EQ(raster.CellIndex(s.x - 1, s.y - 1), cells - 1);
  }
}

TEST(Raster, FailureIsAnEmptyRaster) {
  struct Size {
    std::int32_t x, y;
  };
  for (const Size s : {Size{0, 5}, Size{5, 0}, Size{-1, 5}, Size{5, -65535}}) {
    const Raster raster(s.x, s.y);
    EXPECT_FALSE(raster) << s.x << "x" << s.y;
    EXPECT_EQ(raster.WorldMapArray, nullptr);
    EXPECT_EQ(raster.bytes(), 0u);
    EXPECT_EQ(raster.CellCount(), 0);
  }
}

TEST(Raster, MovingHandsOverTheBlock) {
  Raster a(6, 5);
  ASSERT_TRUE(a);
  a.WorldMapArray[29] = 7;
  // 6 x 5 is 30 cells, so 29 is the last one and byte 30 is where an index map would start.
  a.IndexMap = reinterpret_cast<std::uint8_t*>(a.WorldMapArray) + 30;
  std::int32_t* const block = a.WorldMapArray;
  Raster b(std::move(a));
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(a.CellCount(), 0);  // NOLINT(clang-analyzer-cplusplus.Move): as above
  EXPECT_EQ(b.WorldMapArray, block);
  EXPECT_EQ(b.WorldMapArray[29], 7);
  EXPECT_NE(b.IndexMap, nullptr);
  // The target owns a block of its own, so the assignment has to release one before it takes over
  // the other.
  Raster c(2, 2);
  c = std::move(b);
  EXPECT_EQ(c.WorldMapArray, block);
  EXPECT_EQ(c.XRange, 6);
  EXPECT_EQ(c.YRange, 5);
}

}  // namespace
}  // namespace faultmap
