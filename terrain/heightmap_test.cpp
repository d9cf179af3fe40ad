/*
 * Pins the height-to-sample formula in layers: hand-worked numbers fix HeightmapValueLiteral,
 * which then serves as the reference for HeightmapScale and for the arrays that BuildHeightmap and
 * BuildHeightmapLiteral must fill. Heights are first tested one at a time and then over whole
 * maps, where cell order and the split into threads come in as well. Random inputs come from
 * generators with fixed seeds, so a failing case comes back on the next run of the same build.
 */
#include "terrain/heightmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "terrain/heightfield.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

TEST(Heightmap, WorkedValues) {
  struct Case {
    std::int32_t h, MinZ, MaxZ;
    std::uint16_t value;
  };
  const Case cases[] = {
      {-10, -10, 10, 0},
      {10, -10, 10, 65535},
      // (10 * 65535 + 10) / 20 = 655360 / 20
      {0, -10, 10, 32768},
      // (1 * 65535 + 1) / 3 = 21845.33: down; (2 * 65535 + 1) / 3 = 43690.33: down
      {-1, -2, 1, 21845},
      {0, -2, 1, 43690},
      // (1 * 65535 + 1) / 2 = 32768: the half goes up
      {0, -1, 1, 32768},
      // The widest span: (2^31 * 65535 + (2^32 - 1) / 2) / (2^32 - 1) needs 64 bits.
      {0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
       32768},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::int32_t>::max(), 65535},
      // Outside the span, and no span at all.
      {-11, -10, 10, 0},
      {11, -10, 10, 65535},
      {5, 5, 5, 0},
      {5, 7, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeightmapValueLiteral(c.h, c.MinZ, c.MaxZ), c.value)
        << c.h << " in " << c.MinZ << ".." << c.MaxZ;
    // HeightmapValue goes through a HeightmapScale, so the rows inside a span also test the
    // reciprocal estimate and its correction by the remainder.
    EXPECT_EQ(HeightmapValue(c.h, c.MinZ, c.MaxZ), c.value)
        << c.h << " in " << c.MinZ << ".." << c.MaxZ;
  }
}

TEST(Heightmap, EverySampleFollowsTheFormula) {
  // Every height of a few spans, against the formula written out in 64 bits.
  for (const auto& [MinZ, MaxZ] :
       {std::pair{-3, 4}, std::pair{-1000, 70000}, std::pair{0, 65535}, std::pair{-1, 1}}) {
    const HeightmapScale scale(MinZ, MaxZ);
    for (std::int32_t h = MinZ; h <= MaxZ; ++h) {
      const std::int64_t span = std::int64_t{MaxZ} - MinZ;
      // For -3..4 and h = 0 this is (3 * 65535 + 3) / 7 = 196608 / 7, so 28086. It needs no clamp
      // because h stays within the span.
      const std::int64_t v = ((std::int64_t{h} - MinZ) * 65535 + span / 2) / span;
      ASSERT_EQ(HeightmapValueLiteral(h, MinZ, MaxZ), v) << h;
      ASSERT_EQ(scale(h), v) << h << " in " << MinZ << ".." << MaxZ;
    }
  }
}

TEST(Heightmap, TheScaleGivesTheLiteralSampleOverEverySpan) {
  // Spans of every width up to the widest, and the heights where the quotient
  // steps (the neighbours of each multiple of the span) as well as random ones.
  std::mt19937 rng(7);
  const auto any = [&] { return static_cast<std::int32_t>(rng()); };
  std::vector<std::pair<std::int32_t, std::int32_t>> spans = {{INT32_MIN, INT32_MAX},
                                                              {INT32_MIN, INT32_MIN + 1},
                                                              {INT32_MAX - 1, INT32_MAX},
                                                              {-65535, 65535},
                                                              {0, 131071},
                                                              {5, 5},
                                                              {9, -9}};
  for (int i = 0; i < 2000; ++i) {
    std::int32_t a = any();
    // Odd rounds make spans narrower than 100000. The sum is taken in 64 bits because a may lie
    // close to INT32_MAX, and is capped there before it goes back to 32.
    const std::int64_t near = std::int64_t{a} + rng() % 100000;
    std::int32_t b =
        i % 2 == 0 ? any() : static_cast<std::int32_t>(near > INT32_MAX ? INT32_MAX : near);
    if (b < a) std::swap(a, b);
    spans.emplace_back(a, b);
  }
  for (const auto& [MinZ, MaxZ] : spans) {
    const HeightmapScale scale(MinZ, MaxZ);
    const std::int64_t span = std::int64_t{MaxZ} - MinZ;
    // The 32-bit extremes and 0 often lie outside the span, where both versions must clamp.
    std::vector<std::int32_t> heights = {MinZ, MaxZ, INT32_MIN, INT32_MAX, 0};
    for (int k = 0; k < 40; ++k) {
      if (span > 0) {
        // About the lowest height of a random sample, and its neighbours.
        const auto sample = static_cast<std::int64_t>(rng() % 65536);
        // A sample starts at the first height with (h - MinZ) * 65535 + span / 2 >= sample * span;
        // adding 65534 rounds that division up. For 0..131071 and sample 1 it is (131071 - 65535 +
        // 65534) / 65535 = 2: height 1 still gives 0, height 2 gives 1.
        const std::int64_t at = MinZ + (sample * span - span / 2 + 65534) / 65535;
        // h is 64 bits wide because a neighbour of an extreme height can fall outside the 32-bit
        // range; such a neighbour is dropped.
        for (std::int64_t h = at - 1; h <= at + 1; ++h)
          if (h >= INT32_MIN && h <= INT32_MAX) heights.push_back(static_cast<std::int32_t>(h));
      }
      heights.push_back(any());
    }
    for (const std::int32_t h : heights)
      ASSERT_EQ(scale(h), HeightmapValueLiteral(h, MinZ, MaxZ))
          << h << " in " << MinZ << ".." << MaxZ;
  }
}

// Rounding moves a sample by at most half a step, which is at most half a height on the way back
// while the span is no more than 65535. For a span of 2 the middle height gives 32768, and (32768
// * 2 + 32767) / 65535 = 1 restores it.
TEST(Heightmap, HeightsComeBackExactlyFromSpansOfAtMost65535) {
  // h = MinZ + (v * (MaxZ - MinZ) + 32767) / 65535 undoes the sample whenever
  // there are no more heights than samples.
  for (const std::int64_t span : {1, 2, 3, 7, 100, 4095, 30000, 65534, 65535}) {
    const std::int32_t MinZ = -static_cast<std::int32_t>(span / 3) - 11;
    const auto MaxZ = static_cast<std::int32_t>(MinZ + span);
    for (std::int32_t h = MinZ; h <= MaxZ; ++h) {
      const std::int64_t v = HeightmapValueLiteral(h, MinZ, MaxZ);
      ASSERT_EQ(MinZ + (v * span + 32767) / 65535, h) << "span " << span;
    }
  }
}

// A raster of random heights within MinZ..MaxZ, its extremes among them.
void FillHeights(TestMap& map, std::int32_t MinZ, std::int32_t MaxZ, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> height(MinZ, MaxZ);
  for (std::int32_t& cell : map.span()) cell = height(rng);
  // Set after the random fill, which need not hit either end. In a map of one cell the second
  // write wins, leaving MaxZ.
  map.span().front() = MinZ;
  map.span().back() = MaxZ;
}

TEST(Heightmap, RowMajorFromTheTopAtEveryThreadCount) {
  struct Size {
    std::int32_t width, height;
  };
  // The sizes leave partial bands and blocks of the 128 by 128 tile: 65 x 129 has a second band of
  // a single row, 320 x 160 ends in a block of 64 columns, and 200 x 300 has three bands. Unequal
  // sides make swapped coordinates show.
  const Size sizes[] = {{1, 1}, {1, 70}, {70, 1}, {13, 7}, {65, 129}, {320, 160}, {200, 300}};
  for (const Size s : sizes) {
    TestMap map(s.width, s.height);
    FillHeights(map, -5000, 12000, static_cast<std::uint32_t>(s.width * 3 + s.height));
    std::vector<std::uint16_t> expected(static_cast<std::size_t>(s.width) * s.height);
    for (std::int64_t y = 0; y < s.height; ++y)
      for (std::int64_t x = 0; x < s.width; ++x)
        expected[static_cast<std::size_t>(y * s.width + x)] =
            HeightmapValueLiteral(map.at(x, y), -5000, 12000);
    std::vector<std::uint16_t> literal(expected.size());
    BuildHeightmapLiteral(map.raster, {-5000, 12000}, literal);
    EXPECT_EQ(literal, expected) << s.width << "x" << s.height;
    for (const int threads : {1, 2, 3, 7, AvailableCores()}) {
      // The filler makes a cell that was never written stand out, unless its expected sample
      // happens to be 0xABCD.
      std::vector<std::uint16_t> samples(expected.size(), 0xABCD);
      BuildHeightmap(map.raster, {-5000, 12000}, samples, threads);
      EXPECT_EQ(samples, expected) << s.width << "x" << s.height << " on " << threads << " threads";
    }
  }
}

TEST(Heightmap, ASpanTooShortForTheMapIsLeftAlone) {
  TestMap map(4, 3);
  FillHeights(map, -1, 1, 1);
  // The map has 12 cells, so 11 values are one too few. Heights of -1, 0 and 1 give 0, 32768 and
  // 65535, never 7, so even a partial fill would show.
  std::vector<std::uint16_t> samples(11, 7);
  BuildHeightmap(map.raster, {-1, 1}, samples, 1);
  EXPECT_EQ(samples, std::vector<std::uint16_t>(11, 7));
  BuildHeightmapLiteral(map.raster, {-1, 1}, samples);
  EXPECT_EQ(samples, std::vector<std::uint16_t>(11, 7));
}

}  // namespace
}  // namespace faultmap
