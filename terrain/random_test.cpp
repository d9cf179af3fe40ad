#include "terrain/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace faultmap {
namespace {

std::vector<int> Draws(int n) {
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(rand());
  return out;
}

std::vector<int> DrawsAfterSeed(std::uint32_t seed, int n) {
  srand(seed);
  return Draws(n);
}

TEST(Random, WorkedSeeds) {
  using V = std::vector<int>;
  EXPECT_EQ(DrawsAfterSeed(1, 5), (V{346, 130, 10982, 1090, 11656}));
  EXPECT_EQ(DrawsAfterSeed(0, 5), (V{0, 346, 130, 10982, 1090}));
  EXPECT_EQ(DrawsAfterSeed(4294967295u, 5), (V{32421, 561, 22046, 20874, 23292}));
}

TEST(Random, Bit31OfTheSeedNeverMatters) {
  EXPECT_EQ(DrawsAfterSeed(0, 100), DrawsAfterSeed(2147483648u, 100));
  EXPECT_EQ(DrawsAfterSeed(12345, 100), DrawsAfterSeed(12345u | 0x80000000u, 100));
}

// The state n draws ahead, found without stepping: n steps of s -> a s + c are
// one affine map, composed by squaring (all modulo 2^32).
std::uint32_t StateAfter(std::uint32_t seed, std::uint64_t n) {
  std::uint32_t mul = 1, add = 0;                     // the map so far: s -> mul s + add
  std::uint32_t step_mul = 22695477u, step_add = 1u;  // the map of 2^k steps
  for (; n != 0; n >>= 1) {
    if (n & 1) {
      mul *= step_mul;
      add = add * step_mul + step_add;
    }
    step_add = step_add * step_mul + step_add;
    step_mul *= step_mul;
  }
  return mul * seed + add;
}

// Far from the seed, where the worked examples cannot reach: the millionth draw
// and its neighbours are bits 16..30 of the state that the recurrence gives.
TEST(Random, DrawsFarAheadFollowTheRecurrence) {
  for (std::uint32_t seed : {0u, 1u, 12345u, 4294967295u}) {
    srand(seed);
    constexpr int kAhead = 1000000;
    for (int i = 1; i < kAhead - 2; ++i) rand();
    for (std::uint64_t n = kAhead - 2; n <= kAhead + 2; ++n) {
      ASSERT_EQ(rand(), static_cast<int>((StateAfter(seed, n) >> 16) & 0x7FFFu))
          << "seed " << seed << ", draw " << n;
    }
  }
}

}  // namespace
}  // namespace faultmap

namespace faultmap {
namespace {

// Other tests in this binary seed the generator, so the unseeded state is only
// visible in a fresh process: the "threadsafe" style re-executes the binary.
TEST(RandomDeathTest, UnseededSourceDrawsAsSeedOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Each call draws anew: the comparisons are not of one value.
        const bool same =
            // NOLINTNEXTLINE(misc-redundant-expression)
            rand() == 346 && rand() == 130 && rand() == 10982 && rand() == 1090 && rand() == 11656;
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace faultmap
