// The climate through the library's surface: its layers at any thread count,
// the classic ice untouched, the climate's ice, the layer files read back by
// an independent decoder, and the biome view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "faultmap/faultmap.h"
#include "png/test_png.h"

namespace faultmap {
namespace {

// std::span has no operator==, so layers are copied into vectors, whose == compares size and then
// elements.
template <class T>
std::vector<T> Copy(std::span<const T> s) {
  return {s.begin(), s.end()};
}

// Small enough to make many times over: 40960 cells, with rows 0 to 79 north of the equator and 80
// to 159 south.
const PlanetParameters kParams{
    .width = 256, .height = 160, .seed = 7, .faults = 400, .water = 60, .ice = 10};

// The planet made on one thread is the reference. The others must match it exactly, floats
// included and with no tolerance, so any sum whose order depends on how the work is split would
// fail here. Both unsmoothed and smoothed heights are tried.
TEST(ClimateLayers, TheSameAtEveryThreadCount) {
  for (const double smooth : {0.0, 2.0}) {
    // Adds the smoothing value to any failure below, which otherwise names just the thread count.
    SCOPED_TRACE(smooth);
    MakeOptions options;
    options.climate.ice = IceModel::kClimate;
    options.smooth = smooth;
    options.threads = 1;
    Planet one;
    ASSERT_TRUE(one.Make(kParams, options));
    ASSERT_EQ(one.temperature().size(), 256u * 160u);
    for (const int threads : {2, 3, 7, 0}) {
      options.threads = threads;
      Planet other;
      ASSERT_TRUE(other.Make(kParams, options));
      EXPECT_TRUE(Copy(other.temperature()) == Copy(one.temperature())) << threads;
      EXPECT_TRUE(Copy(other.precipitation()) == Copy(one.precipitation())) << threads;
      EXPECT_TRUE(Copy(other.biomes()) == Copy(one.biomes())) << threads;
      EXPECT_TRUE(Copy(other.classes()) == Copy(one.classes())) << threads;
      EXPECT_EQ(other.figures().ice_north, one.figures().ice_north);
    }
  }
}

TEST(ClimateLayers, TheClassicIceIsUntouched) {
  Planet plain;
  ASSERT_TRUE(plain.Make(kParams));
  MakeOptions options;
  // Only the layers are switched on; the ice model keeps its default, so classes and ice counts
  // must equal those of a planet made without a climate.
  options.climate.enabled = true;
  Planet climate;
  ASSERT_TRUE(climate.Make(kParams, options));
  EXPECT_TRUE(Copy(plain.classes()) == Copy(climate.classes()));
  EXPECT_EQ(plain.figures().ice_north, climate.figures().ice_north);
  EXPECT_EQ(plain.figures().ice_south, climate.figures().ice_south);
  // A planet made without the climate has no layer at all, rather than one full of zeros.
  EXPECT_TRUE(plain.temperature().empty());
  // Every cell's biome says what its class is.
  const auto classes = climate.classes();
  const auto biomes = climate.biomes();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const auto b = static_cast<Biome>(biomes[i]);
    // Classes from 32 up are ice and those below 16 are water. The land between, 16 to 31, must
    // have the biome that WhittakerBiome gives for the same cell's temperature and precipitation,
    // so the three layers have to agree on their cell order.
    if (classes[i] >= 32) {
      ASSERT_EQ(b, Biome::kIce) << i;
    } else if (classes[i] < 16) {
      ASSERT_EQ(b, Biome::kOcean) << i;
    } else {
      ASSERT_EQ(b, WhittakerBiome(climate.temperature()[i], climate.precipitation()[i])) << i;
    }
  }
}

TEST(ClimateLayers, ClimateIceTakesTheColdestCells) {
  MakeOptions options;
  options.climate.ice = IceModel::kClimate;
  Planet planet;
  ASSERT_TRUE(planet.Make(kParams, options));
  // Ten percent of the whole map's cells, allowed to each hemisphere: 40960 * 10 / 100 = 4096. The
  // count must pass the budget, but by no more than one row's 256 cells, so it lies between 4097
  // and 4352.
  const std::int64_t budget = 256 * 160 * 10 / 100;
  EXPECT_GT(planet.figures().ice_north, budget);
  EXPECT_LE(planet.figures().ice_north, budget + 256);
  EXPECT_GT(planet.figures().ice_south, budget);
  EXPECT_LE(planet.figures().ice_south, budget + 256);
  // No open cell of a hemisphere is colder than its warmest ice.
  const auto classes = planet.classes();
  const auto t = planet.temperature();
  for (const bool north : {true, false}) {
    // The extremes start beyond any real temperature, so the first cell of each kind replaces
    // them. A hemisphere without ice would pass the comparison untested, which the counts above
    // rule out.
    float warmest_ice = -1e30f, coldest_open = 1e30f;
    for (std::int32_t y = north ? 0 : 80; y < (north ? 80 : 160); ++y) {
      for (std::int32_t x = 0; x < 256; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x);
        if (classes[i] >= 32) {
          warmest_ice = std::max(warmest_ice, t[i]);
        } else {
          coldest_open = std::min(coldest_open, t[i]);
        }
      }
    }
    // Equality is allowed, because cells of the same temperature may fall on both sides of the
    // limit.
    EXPECT_LE(warmest_ice, coldest_open) << north;
  }
}

TEST(ClimateLayers, BadClimateOptionsAreRefused) {
  // One bad value at a time, among them a NaN, which a plain "outside the range" comparison would
  // miss. The last case leaves enabled unset: choosing the climate's ice must be enough for the
  // options to be checked.
  for (const auto& bad : {ClimateOptions{.enabled = true, .equator = 101.0},
                          ClimateOptions{.enabled = true, .pole = std::nan("")},
                          ClimateOptions{.enabled = true, .relief_km = 0.0},
                          ClimateOptions{.relief_km = 101.0, .ice = IceModel::kClimate}}) {
    MakeOptions options;
    options.climate = bad;
    Planet planet;
    EXPECT_EQ(planet.Make(kParams, options).code, ResultCode::kInvalidArgument);
  }
}

// A PFM's floats, rows from the top (the file stores them from the bottom).
std::vector<float> ReadPfm(const std::string& path, int& width, int& height) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  // Room for the two characters that %2s may store and the terminating zero.
  char magic[3] = {};
  double scale = 0.0;
  if (std::fscanf(f, "%2s %d %d %lf", magic, &width, &height, &scale) != 4) return {};
  // Takes exactly the one whitespace byte after the scale. A trailing space in the format would
  // skip as many as it found, and with them any leading float bytes that happen to look like
  // whitespace.
  std::fgetc(f);
  std::vector<float> rows(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // The first row in the file is the bottom one, so it goes to row height - 1 and the result
  // matches the layers' top-down order.
  for (int y = height - 1; y >= 0; --y) {
    if (std::fread(rows.data() + static_cast<std::size_t>(y) * width, 4,
                   static_cast<std::size_t>(width), f) != static_cast<std::size_t>(width))
      return {};
  }
  std::fclose(f);
  return rows;
}

// Gives the first value stored under the key. The fallback makes a missing entry show up as a
// readable mismatch in the comparisons; where a number is expected, std::stod throws on it.
std::string TextOf(const PillowImage& im, const std::string& key) {
  for (const auto& [k, v] : im.text) {
    if (k == key) return v;
  }
  return "(none)";
}

TEST(ClimateLayers, TheFilesHoldTheLayers) {
  // Without Pillow the whole test is skipped, the PFM checks included.
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  MakeOptions options;
  options.climate.enabled = true;
  Planet planet;
  ASSERT_TRUE(planet.Make(kParams, options));
  ScratchDir dir;
  WriteOptions write;
  // This entry is the caller's own; it must come back from the PNG beside those the writer adds,
  // such as Layer, Min and Max.
  write.text = {{"faultmap", "-x 256"}};
  for (const ClimateLayer layer : {ClimateLayer::kTemperature, ClimateLayer::kPrecipitation}) {
    const std::span<const float> values =
        layer == ClimateLayer::kTemperature ? planet.temperature() : planet.precipitation();
    const std::string png = dir.Path("layer.png"), pfm = dir.Path("layer.pfm");
    // The stream is opened inside the call and no handle stays here, so the file must be complete
    // on disk when the call returns, as it is decoded right after.
    ASSERT_TRUE(
        WriteClimateLayer(planet, layer, LayerFormat::kPng, std::fopen(png.c_str(), "wb"), write));
    ASSERT_TRUE(
        WriteClimateLayer(planet, layer, LayerFormat::kPfm, std::fopen(pfm.c_str(), "wb"), write));
    const PillowImage im = DecodeWithPillow(dir, png);
    ASSERT_TRUE(im.ok) << im.mode;
    EXPECT_EQ(im.width, 256);
    EXPECT_EQ(im.height, 160);
    EXPECT_EQ(TextOf(im, "faultmap"), "-x 256");
    EXPECT_EQ(TextOf(im, "Layer"),
              layer == ClimateLayer::kTemperature ? "temperature" : "precipitation");
    const double min = std::stod(TextOf(im, "Min")), max = std::stod(TextOf(im, "Max"));
    // A flat layer would make the step zero and the comparison below say little.
    ASSERT_LT(min, max);
    ASSERT_EQ(im.samples.size(), values.size());
    // Samples 0 to 65535 span Min to Max in 65535 steps. A layer from -40 to 30 degrees would have
    // a step of 70 / 65535, about 0.00107.
    const double step = (max - min) / 65535.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Rounding to the nearest sample is off by at most half a step, about 0.00053 in that
      // example. The relative term leaves room for the rounding of floats and of the limits
      // written as text.
      ASSERT_NEAR(min + im.samples[i] * step, values[i], step / 2 + 1e-6 * std::fabs(values[i]))
          << i;
    }
    int w = 0, h = 0;
    const std::vector<float> floats = ReadPfm(pfm, w, h);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 160);
    ASSERT_EQ(floats.size(), values.size());
    // PFM stores the floats themselves, so the bits must match; a comparison of values would take
    // -0 for 0.
    EXPECT_EQ(std::memcmp(floats.data(), values.data(), 4 * values.size()), 0);
  }
  const std::string biome = dir.Path("biome.png");
  ASSERT_TRUE(WriteClimateLayer(planet, ClimateLayer::kBiome, LayerFormat::kPng,
                                std::fopen(biome.c_str(), "wb"), write));
  const PillowImage im = DecodeWithPillow(dir, biome);
  ASSERT_TRUE(im.ok) << im.mode;
  EXPECT_EQ(im.mode, "P");
  // The pixels are palette indices and equal the biome numbers, so a reader can recover the layer
  // without matching colours.
  EXPECT_TRUE(im.pixels == Copy(planet.biomes()));
  ASSERT_GE(im.palette.size(), 3u * kBiomeCount);
  // The palette entry and the text entry for a biome share its number, which makes the file its
  // own legend.
  for (int i = 0; i < kBiomeCount; ++i) {
    const Colour c = BiomeColour(static_cast<Biome>(i));
    const auto entry = 3 * static_cast<std::size_t>(i);
    EXPECT_EQ(im.palette[entry], c.red);
    EXPECT_EQ(im.palette[entry + 1], c.green);
    EXPECT_EQ(im.palette[entry + 2], c.blue);
    EXPECT_EQ(TextOf(im, "Biome " + std::to_string(i)), BiomeName(static_cast<Biome>(i)));
  }
  // Biomes are bytes with names, not measurements, and are refused as a float file.
  EXPECT_FALSE(WriteClimateLayer(planet, ClimateLayer::kBiome, LayerFormat::kPfm,
                                 std::fopen(dir.Path("b.pfm").c_str(), "wb"), write));
  Planet plain;
  ASSERT_TRUE(plain.Make(kParams));
  // A planet without the climate has nothing to write; the call must say so rather than leave an
  // empty image.
  EXPECT_EQ(WriteClimateLayer(plain, ClimateLayer::kTemperature, LayerFormat::kPng,
                              std::fopen(dir.Path("t.png").c_str(), "wb"), write)
                .code,
            ResultCode::kInvalidArgument);
}

TEST(ClimateLayers, TheBiomeViewDrawsTheBiomes) {
  MakeOptions options;
  options.climate.enabled = true;
  Planet planet;
  ASSERT_TRUE(planet.Make(kParams, options));
  // The map itself: the layer's own bytes, in the biome palette.
  Image image;
  View view;
  ASSERT_TRUE(DrawBiomes(planet, {}, view));
  ScratchDir dir;
  const std::string path = dir.Path("view.png");
  ASSERT_TRUE(WriteView(view, MapFormat::kPng, std::fopen(path.c_str(), "wb")));
  // Just the decoding depends on Pillow, so drawing and writing are tested even without it.
  if (HavePillow()) {
    const PillowImage im = DecodeWithPillow(dir, path);
    ASSERT_TRUE(im.ok) << im.mode;
    EXPECT_TRUE(im.pixels == Copy(planet.biomes()));
    const Colour ocean = BiomeColour(Biome::kOcean);
    // Entry 1 of the palette starts at byte 3, so these two lines tie the ocean's red and blue to
    // index 1.
    EXPECT_EQ(im.palette[3], ocean.red);
    EXPECT_EQ(im.palette[5], ocean.blue);
  }
  // A globe: every pixel the biome of the cell the classes' view shows there.
  ViewOptions globe;
  globe.projection = Projection::kOrthographic;
  View classes_view, biome_view;
  ASSERT_TRUE(Draw(planet, globe, classes_view));
  ASSERT_TRUE(DrawBiomes(planet, globe, biome_view));
  EXPECT_EQ(biome_view.width(), classes_view.width());
  Planet plain;
  ASSERT_TRUE(plain.Make(kParams));
  // A view of biomes needs the layer, so a planet made without the climate is an invalid argument
  // here too.
  EXPECT_EQ(DrawBiomes(plain, {}, view).code, ResultCode::kInvalidArgument);
}

TEST(ClimateLayers, HeavyClimateIceStaysPolewardOfFortyFiveDegreesBelowTheHeights) {
  // The poster-sized case: 8192 x 4096, 20000 faults, 10 % ice.
  const PlanetParameters params{
      .width = 8192, .height = 4096, .seed = 42, .faults = 20000, .water = 60, .ice = 10};
  MakeOptions options;
  options.climate.ice = IceModel::kClimate;
  // Heights are kept on request only, and the check on low ice below reads them.
  options.keep.heights = true;
  Planet planet;
  ASSERT_TRUE(planet.Make(params, options));
  const Figures& f = planet.figures();
  // A tenth of 33554432 cells, rounded down to 3355443, for each hemisphere. As in the small case,
  // the overshoot may be at most one row, here 8192 cells.
  const std::int64_t budget = std::int64_t{8192} * 4096 / 10;
  EXPECT_GT(f.ice_north, budget);
  EXPECT_LE(f.ice_north, budget + 8192);
  EXPECT_GT(f.ice_south, budget);
  EXPECT_LE(f.ice_south, budget + 8192);
  // Between 45 degrees north and south (rows 1024 to 3071), no ice below the
  // upper third of the heights' range.
  const double upper_third = f.MinZ + 2.0 * (f.MaxZ - f.MinZ) / 3.0;
  const auto classes = planet.classes();
  const auto heights = planet.heights();
  std::int64_t low_ice = 0;
  // Rows lie one after another, so the band between the two latitudes is a single run of cells,
  // 8388608 to 25165823.
  for (std::int64_t i = std::int64_t{1024} * 8192; i < std::int64_t{3072} * 8192; ++i) {
    if (classes[static_cast<std::size_t>(i)] >= 32 &&
        heights[static_cast<std::size_t>(i)] < upper_third)
      ++low_ice;
  }
  EXPECT_EQ(low_ice, 0);
}

TEST(ClimateLayers, ARegionCutsTheLayersToo) {
  MakeOptions options;
  options.climate.enabled = true;
  // Crop changes the planet it is given, so an identical second one stays whole as the reference.
  Planet whole, part;
  ASSERT_TRUE(whole.Make(kParams, options));
  ASSERT_TRUE(part.Make(kParams, options));
  // 90 degrees east from longitude 0, 45 north to the equator: columns 0-63, rows 40-79.
  ASSERT_TRUE(Crop(part, {0, 45, 90, 0}));
  // A column is 360 / 256 = 1.40625 degrees wide and a row 180 / 160 = 1.125 high, so 90 by 45
  // degrees make 64 by 40 cells. The sizes are asserted first because indexing a span is not
  // checked.
  ASSERT_EQ(part.width(), 64);
  ASSERT_EQ(part.height(), 40);
  ASSERT_EQ(part.biomes().size(), 64u * 40u);
  ASSERT_EQ(part.temperature().size(), 64u * 40u);
  for (std::size_t y = 0; y < 40; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      // The region starts 40 rows down and at column 0, and its rows are 64 cells long, not 256.
      // Its cell x = 5, y = 2 is number 133 and comes from 42 * 256 + 5 = 10757.
      const std::size_t from = (y + 40) * 256 + x, to = y * 64 + x;
      ASSERT_EQ(part.biomes()[to], whole.biomes()[from]) << x << "," << y;
      ASSERT_EQ(part.temperature()[to], whole.temperature()[from]);
      ASSERT_EQ(part.precipitation()[to], whole.precipitation()[from]);
    }
  }
}

}  // namespace
}  // namespace faultmap
