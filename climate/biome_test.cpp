/*
 * Checks the biome code from the single lookup up to the whole map: first the diagram's edges,
 * then the agreement of names, colours and palette, and last the split of cells into water, ice
 * and land. The expected biomes are written out by hand, so a change to the diagram's edges has to
 * be made here too.
 */
#include "climate/biome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "faultmap/faultmap.h"

namespace faultmap {
namespace {

// Just below a boundary.
double Below(double v) { return std::nextafter(v, -1e300); }

// Covers each edge from both sides, and inputs that match no edge. At just below 5 degrees, 4000
// mm must still give boreal forest: that band has only two biomes, and its unused entries must not
// be taken. A NaN fails every comparison, so as a temperature it leaves the coldest band and as
// precipitation the driest biome of its band.
TEST(Biome, WhittakerBoundaries) {
  using B = Biome;
  struct Case {
    double temperature, precipitation;
    Biome expected;
  };
  // Every boundary itself (it belongs to the warmer and wetter side) and the
  // value just below it.
  const Case cases[] = {
      {-40, 0, B::kTundra},
      {-40, 5000, B::kTundra},
      {Below(-5), 3000, B::kTundra},
      {-5, 0, B::kTemperateGrassland},
      {-5, Below(250), B::kTemperateGrassland},
      {-5, 250, B::kBorealForest},
      {Below(5), 4000, B::kBorealForest},
      {Below(5), Below(250), B::kTemperateGrassland},
      {5, Below(250), B::kTemperateGrassland},
      {5, 250, B::kWoodland},
      {5, Below(750), B::kWoodland},
      {5, 750, B::kTemperateSeasonalForest},
      {12, Below(2000), B::kTemperateSeasonalForest},
      {12, 2000, B::kTemperateRainforest},
      {Below(20), 9000, B::kTemperateRainforest},
      {Below(20), 0, B::kTemperateGrassland},
      {20, 0, B::kSubtropicalDesert},
      {20, Below(500), B::kSubtropicalDesert},
      {20, 500, B::kSavanna},
      {25, Below(1500), B::kSavanna},
      {25, 1500, B::kTropicalSeasonalForest},
      {30, Below(2500), B::kTropicalSeasonalForest},
      {30, 2500, B::kTropicalRainforest},
      {60, 1e9, B::kTropicalRainforest},
      {std::numeric_limits<double>::quiet_NaN(), 1000, B::kTundra},
      {25, std::numeric_limits<double>::quiet_NaN(), B::kSubtropicalDesert},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WhittakerBiome(c.temperature, c.precipitation), c.expected)
        << c.temperature << " C, " << c.precipitation << " mm";
  }
}

TEST(Biome, EveryClassHasItsOwnNameAndColour) {
  // Sets drop duplicates, so two biomes sharing a name or a colour would leave fewer than
  // kBiomeCount entries.
  std::set<std::string> names;
  std::set<std::tuple<int, int, int>> colours;
  for (int i = 0; i < kBiomeCount; ++i) {
    const auto b = static_cast<Biome>(i);
    names.insert(std::string(BiomeName(b)));
    const Colour c = BiomeColour(b);
    colours.insert({c.red, c.green, c.blue});
    EXPECT_EQ(kBiomePalette.Red[i], c.red);
    EXPECT_EQ(kBiomePalette.Green[i], c.green);
    EXPECT_EQ(kBiomePalette.Blue[i], c.blue);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kBiomeCount));
  EXPECT_EQ(colours.size(), static_cast<std::size_t>(kBiomeCount));
  EXPECT_EQ(BiomeName(Biome::kBorealForest), "boreal forest");
  EXPECT_EQ(BiomeName(Biome::kWoodland), "woodland and shrubland");
  EXPECT_EQ(BiomeName(static_cast<Biome>(200)), "none");
  // The first value past the enum, where an off-by-one in the range check would show; it must fall
  // back to entry 0, which is black.
  const Colour none = BiomeColour(static_cast<Biome>(kBiomeCount));
  EXPECT_EQ(none.red + none.green + none.blue, 0);
  for (int i = kBiomeCount; i < kPaletteSize; ++i) {
    EXPECT_EQ(kBiomePalette.Red[i] + kBiomePalette.Green[i] + kBiomePalette.Blue[i], 0);
  }
}

TEST(Biome, WatersIceAndLandFromTheClasses) {
  // Water 1-15, land 16-31, ice over water 32, ice over land 33-48.
  const std::vector<std::uint8_t> classes = {1, 15, 16, 31, 32, 33, 48, 20, 20};
  // The ice cells get 30 degrees and 0 mm, which on land would be subtropical desert, so their
  // result shows that the class decides before the weather. The last two cells share class 20 and
  // differ only in weather: 10 degrees with 1000 mm gives temperate seasonal forest, 25 with 100
  // mm subtropical desert.
  const std::vector<float> t = {30, 30, 30, -10, 30, 30, 30, 10, 25};
  const std::vector<float> p = {0, 0, 3000, 0, 0, 0, 0, 1000, 100};
  for (const int threads : {1, 3}) {
    const Layer<std::uint8_t> biomes = ClassifyBiomes(classes, t, p, threads);
    const std::vector<Biome> expected = {Biome::kOcean,
                                         Biome::kOcean,
                                         Biome::kTropicalRainforest,
                                         Biome::kTundra,
                                         Biome::kIce,
                                         Biome::kIce,
                                         Biome::kIce,
                                         Biome::kTemperateSeasonalForest,
                                         Biome::kSubtropicalDesert};
    // Fatal on a mismatch, because the loop below indexes both vectors by the expected size.
    ASSERT_EQ(biomes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(static_cast<Biome>(biomes[i]), expected[i]) << i;
    }
  }
}

}  // namespace
}  // namespace faultmap
