#include "terrain/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace faultmap {
namespace {

std::vector<int> Draws(Random& random, int n) {
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(random.rand());
  return out;
}

std::vector<int> DrawsAfterSeed(std::uint32_t seed, int n) {
  Random random;
  random.srand(seed);
  return Draws(random, n);
}

TEST(Random, WorkedSeeds) {
  using V = std::vector<int>;
  EXPECT_EQ(DrawsAfterSeed(1, 5), (V{346, 130, 10982, 1090, 11656}));
  EXPECT_EQ(DrawsAfterSeed(0, 5), (V{0, 346, 130, 10982, 1090}));
  EXPECT_EQ(DrawsAfterSeed(4294967295u, 5), (V{32421, 561, 22046, 20874, 23292}));
}

// The seed given to the constructor and to srand sets the same state.
TEST(Random, ConstructorSeedsAsSrandDoes) {
  for (std::uint32_t seed : {0u, 1u, 42u, 2147483648u, 4294967295u}) {
    Random seeded(seed);
    EXPECT_EQ(Draws(seeded, 50), DrawsAfterSeed(seed, 50)) << seed;
  }
}

// srand restarts the sequence wherever the source is in it, and sources do not
// share a state.
TEST(Random, SrandRestartsAndSourcesAreApart) {
  Random a(7), b(7);
  const std::vector<int> first = Draws(a, 20);
  Draws(a, 1000);
  a.srand(7);
  EXPECT_EQ(Draws(a, 20), first);
  EXPECT_EQ(Draws(b, 20), first);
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
    Random random(seed);
    constexpr int kAhead = 1000000;
    for (int i = 1; i < kAhead - 2; ++i) random.rand();
    for (std::uint64_t n = kAhead - 2; n <= kAhead + 2; ++n) {
      ASSERT_EQ(random.rand(), static_cast<int>((StateAfter(seed, n) >> 16) & 0x7FFFu))
          << "seed " << seed << ", draw " << n;
    }
  }
}

// A skip of n draws leaves the source where n calls of rand leave it, for
// skips of every size a fault split takes (4 draws a fault, up to 2^31 faults).
TEST(Random, DiscardLandsWhereTheDrawsWouldHave) {
  for (std::uint32_t seed : {0u, 1u, 42u, 4294967295u}) {
    for (std::uint64_t n : {0, 1, 2, 3, 4, 5, 1000, 65536, 131071, 1000003}) {
      Random stepped(seed), skipped(seed);
      for (std::uint64_t i = 0; i < n; ++i) stepped.rand();
      skipped.discard(n);
      EXPECT_EQ(Draws(skipped, 3), Draws(stepped, 3)) << "seed " << seed << ", skip " << n;
    }
    for (std::uint64_t n :
         {std::uint64_t{4} * 2147483647u, std::uint64_t{1} << 32, ~std::uint64_t{0}}) {
      Random skipped(seed);
      skipped.discard(n);
      EXPECT_EQ(skipped.rand(), static_cast<int>((StateAfter(seed, n + 1) >> 16) & 0x7FFFu))
          << "seed " << seed << ", skip " << n;
    }
    // Skips compose: two skips go as far as their sum.
    Random once(seed), twice(seed);
    once.discard(123457 + 98765);
    twice.discard(123457);
    twice.discard(98765);
    EXPECT_EQ(Draws(once, 3), Draws(twice, 3)) << "seed " << seed;
  }
}

// A source made without a seed draws as one seeded with 1.
TEST(Random, UnseededSourceDrawsAsSeedOne) {
  Random unseeded;
  EXPECT_EQ(Draws(unseeded, 5), (std::vector<int>{346, 130, 10982, 1090, 11656}));
}

}  // namespace
}  // namespace faultmap
