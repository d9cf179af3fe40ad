/*
 * Checks that a large Block arrives zeroed and aligned to 2 MiB, hands its memory on through
 * moves, and stays empty for sizes it refuses.
 */
#include "core/block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace faultmap {
namespace {

TEST(BlockTest, ZeroAlignedAndMovable) {
  Block<std::uint16_t> block(3'000'001);
  ASSERT_TRUE(block);
  EXPECT_EQ(block.size(), 3'000'001u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % (std::uintptr_t{2} << 20), 0u);
  std::uint64_t sum = 0;
  for (const std::uint16_t v : block) sum += v;
  EXPECT_EQ(sum, 0u);
  // Marks the last element, so that both moves below can be seen to carry the contents along.
  block[block.size() - 1] = 7;

  Block<std::uint16_t> moved(std::move(block));
  EXPECT_FALSE(block);  // NOLINT(bugprone-use-after-move): a moved-from block is empty
  EXPECT_EQ(moved[moved.size() - 1], 7);
  Block<std::uint16_t> assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.size(), 3'000'001u);
  EXPECT_EQ(assigned[3'000'000], 7);
}

TEST(BlockTest, SizesItCannotHaveGiveAnEmptyBlock) {
  EXPECT_FALSE(Block<std::uint8_t>(0));
  // The constructor refuses this count before multiplying, as 8 bytes times SIZE_MAX / 4 would
  // wrap.
  EXPECT_FALSE(Block<std::uint64_t>(SIZE_MAX / 4));
  Block<std::uint8_t> none(0);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.data(), nullptr);
}

}  // namespace
}  // namespace faultmap
