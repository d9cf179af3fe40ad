#include "terrain/raster_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "terrain/heightfield.h"

namespace faultmap {
namespace {

TEST(RasterBlock, AlignedZeroedAndShared) {
  // Sizes below, at and above a 2 MiB page, and one that is no whole number of pages.
  for (const std::int64_t cells : {std::int64_t{1}, std::int64_t{1} << 19,
                                   (std::int64_t{1} << 19) + 1, std::int64_t{3'000'001}}) {
    {
      RasterBlock block(cells);
      ASSERT_TRUE(block) << cells;
      EXPECT_EQ(WorldMapArray, block.cells());
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.cells()) % (std::uintptr_t{2} << 20), 0u);
      EXPECT_EQ(block.bytes(), static_cast<std::size_t>(cells) * 4);
      std::int64_t nonzero = 0;
      for (std::int64_t i = 0; i < cells; ++i) nonzero += block.cells()[i] != 0;
      EXPECT_EQ(nonzero, 0);
      // Every byte is writable, the last one included.
      block.cells()[0] = 1;
      block.cells()[cells - 1] = -1;
      IndexMap = reinterpret_cast<std::uint8_t*>(block.cells()) + cells;
    }
    EXPECT_EQ(WorldMapArray, nullptr);
    EXPECT_EQ(IndexMap, nullptr);
  }
}

TEST(RasterBlock, FailureIsAnEmptyBlock) {
  for (const std::int64_t cells :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        // More than any machine maps: 2^60 bytes.
        std::int64_t{1} << 58}) {
    std::int32_t stray = 0;
    WorldMapArray = &stray;
    RasterBlock block(cells);
    EXPECT_FALSE(block) << cells;
    EXPECT_EQ(block.cells(), nullptr);
    EXPECT_EQ(block.bytes(), 0u);
    EXPECT_EQ(WorldMapArray, nullptr);
  }
}

}  // namespace
}  // namespace faultmap
