/*
 * Sorts map cells into biomes and supplies each biome's name and colour. The numeric value of a
 * Biome is the shared index: ClassifyBiomes stores it as a cell's byte, and it selects the entry
 * in the name table, colour table and palette, so these must all keep the enum's order.
 */
#include "climate/biome.h"

#include <algorithm>
#include <string_view>

#include "core/parallel.h"

namespace faultmap {

namespace {

constexpr std::string_view kBiomeNames[kBiomeCount] = {
    "none",
    "ocean",
    "ice",
    "tundra",
    "boreal forest",
    "temperate grassland",
    "woodland and shrubland",
    "temperate seasonal forest",
    "temperate rainforest",
    "subtropical desert",
    "savanna",
    "tropical seasonal forest",
    "tropical rainforest",
};

constexpr Palette BiomePalette() {
  // Zeroed first, so the entries past kBiomeCount stay black.
  Palette p{};
  for (int i = 0; i < kBiomeCount; ++i) {
    p.Red[i] = kBiomeColours[i][0];
    p.Green[i] = kBiomeColours[i][1];
    p.Blue[i] = kBiomeColours[i][2];
  }
  return p;
}

}  // namespace

const Palette kBiomePalette = BiomePalette();

Biome WhittakerBiome(double temperature, double precipitation) {
  // The warmest band whose lower edge the temperature reaches; a NaN reaches none.
  const WhittakerBand* band = &kWhittaker[0];
  // The bands rise, so the last match wins: 12 degrees passes -5 and 5 but not 20.
  for (const WhittakerBand& b : kWhittaker) {
    if (temperature >= b.from_temperature) band = &b;
  }
  Biome biome = band->biome[0];
  // Unused entries have a lower edge of 0, which ordinary precipitation would pass, so without the
  // stop at kNone they would replace the real biome.
  for (int i = 1; i < 4 && band->biome[i] != Biome::kNone; ++i) {
    if (precipitation >= band->from_precipitation[i]) biome = band->biome[i];
  }
  return biome;
}

std::string_view BiomeName(Biome biome) {
  const auto i = static_cast<std::size_t>(biome);
  return i < static_cast<std::size_t>(kBiomeCount) ? kBiomeNames[i] : kBiomeNames[0];
}

Colour BiomeColour(Biome biome) {
  auto i = static_cast<std::size_t>(biome);
  if (i >= static_cast<std::size_t>(kBiomeCount)) i = 0;
  return {kBiomeColours[i][0], kBiomeColours[i][1], kBiomeColours[i][2]};
}

Layer<std::uint8_t> ClassifyBiomes(std::span<const std::uint8_t> classes,
                                   std::span<const float> temperature,
                                   std::span<const float> precipitation, int ThreadCount) {
  const auto cells = static_cast<std::int64_t>(classes.size());
  Layer<std::uint8_t> biomes(classes.size());
  constexpr std::int64_t kBand = std::int64_t{1} << 16;
  // The count rounds up to include a short last band: 70000 cells make two. Bands do not overlap,
  // so threads write without locks, and together they fill the whole layer, which starts
  // uninitialised.
  ParallelFor(ThreadCount, (cells + kBand - 1) / kBand, [&](std::int64_t band, int) {
    const std::int64_t end = std::min(cells, (band + 1) * kBand);
    for (std::int64_t i = band * kBand; i < end; ++i) {
      const std::uint8_t c = classes[static_cast<std::size_t>(i)];
      Biome b = Biome::kIce;
      if (c < kFirstLand) {
        b = Biome::kOcean;
      } else if (c < kFirstIce) {
        b = WhittakerBiome(temperature[static_cast<std::size_t>(i)],
                           precipitation[static_cast<std::size_t>(i)]);
      }
      biomes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b);
    }
  });
  return biomes;
}

}  // namespace faultmap
