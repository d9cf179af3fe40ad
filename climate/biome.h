// Biomes: each land cell's class on the Whittaker diagram from its mean annual
// temperature and precipitation, the waters and the ice from the map's colour
// classes, and the fixed colour of each class.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "classify/palette.h"
#include "climate/climate.h"
#include "faultmap/faultmap.h"

namespace faultmap {

/// One band of temperature on the Whittaker diagram: from `from_temperature`
/// (degrees C, itself included) up to the next band's, split at each of
/// `from_precipitation` (mm a year, itself included, rising; the first is 0)
/// into the biomes beside them. Unused entries are kNone.
struct WhittakerBand {
  double from_temperature;
  double from_precipitation[4];
  Biome biome[4];
};

/// The diagram, from the coldest band up. The first band takes every
/// temperature below the second's.
inline constexpr WhittakerBand kWhittaker[] = {
    {-1e300, {0, 0, 0, 0}, {Biome::kTundra, Biome::kNone, Biome::kNone, Biome::kNone}},
    {-5, {0, 250, 0, 0}, {Biome::kTemperateGrassland, Biome::kBorealForest}},
    {5,
     {0, 250, 750, 2000},
     {Biome::kTemperateGrassland, Biome::kWoodland, Biome::kTemperateSeasonalForest,
      Biome::kTemperateRainforest}},
    {20,
     {0, 500, 1500, 2500},
     {Biome::kSubtropicalDesert, Biome::kSavanna, Biome::kTropicalSeasonalForest,
      Biome::kTropicalRainforest}},
};

/// Red, green and blue of each Biome value, in the enum's order (kNone black).
inline constexpr std::uint8_t kBiomeColours[kBiomeCount][3] = {
    {0, 0, 0},        // none
    {38, 76, 146},    // ocean
    {240, 244, 250},  // ice
    {190, 206, 190},  // tundra
    {84, 130, 96},    // boreal forest
    {214, 202, 136},  // temperate grassland
    {178, 150, 84},   // woodland and shrubland
    {120, 168, 80},   // temperate seasonal forest
    {56, 128, 72},    // temperate rainforest
    {232, 206, 140},  // subtropical desert
    {196, 184, 90},   // savanna
    {124, 156, 44},   // tropical seasonal forest
    {30, 100, 36},    // tropical rainforest
};

/// The biome palette as the map's writers take it: kBiomeColours in the first
/// kBiomeCount entries, black in the rest of the map's 49.
extern const Palette kBiomePalette;

/// The biome of every cell: kOcean for water classes (below kFirstLand),
/// kIce for ice classes (kFirstIce and above), WhittakerBiome of its
/// temperature and precipitation for land; each span X * Y, row by row. On up
/// to ThreadCount threads. Throws std::bad_alloc when its byte a cell cannot
/// be had.
Layer<std::uint8_t> ClassifyBiomes(std::span<const std::uint8_t> classes,
                                   std::span<const float> temperature,
                                   std::span<const float> precipitation, int ThreadCount);

}  // namespace faultmap
