// How a planet's views look: colour schemes, colour tables and the light, through
// the library's surface and, for the files, an independent decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "faultmap/faultmap.h"
#include "gif/test_gif.h"
#include "png/test_png.h"
#include "view/colours.h"
#include "view/shading.h"

namespace faultmap {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// The colour relief table of a terrain tool's documentation, its heights taken
// from metres to this small planet's fault steps (a fiftieth): 70, 50, 50 %,
// 14 and 0, no data black.
constexpr char kDocumentedTable[] =
    "70   white\n"
    "50   235:220:175\n"
    "50%   190 185 135\n"
    "14    240 250 150\n"
    "0      50  180  50\n"
    "nv     0   0   0   0\n";

constexpr PlanetParameters kSmall{
    .width = 64, .height = 32, .seed = 7, .faults = 3000, .water = 60, .ice = 10};

ColourTable TableOf(const std::string& text) {
  ColourTable table;
  EXPECT_TRUE(ParseColourTable(text, table));
  return table;
}

Planet Made(const PlanetParameters& params, MakeOptions make = {}) {
  Planet planet;
  make.keep.heights = true;
  make.keep.shade = true;
  const Result r = planet.Make(params, make);
  EXPECT_TRUE(r) << r.message;
  return planet;
}

// The reference: the table's stops resolved and sorted by a plain insertion, the
// colour at v found by walking them.
struct Reference {
  std::vector<std::pair<double, Rgb>> stops;
  Reference(const ColourTable& table, double low, double high) {
    for (const ColourStop& s : table.stops) {
      const double v = s.percent ? low + s.value / 100.0 * (high - low) : s.value;
      std::size_t at = stops.size();
      while (at > 0 && stops[at - 1].first > v) --at;
      stops.insert(stops.begin() + static_cast<std::ptrdiff_t>(at), {v, {s.red, s.green, s.blue}});
    }
  }
  // The stop nearest v, 0-based: of two as near the lower, of several at one
  // height the last.
  std::size_t Nearest(double v) const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < stops.size(); ++i) {
      const double d = std::abs(stops[i].first - v), best_d = std::abs(stops[best].first - v);
      if (d < best_d || (d == best_d && stops[i].first == stops[best].first)) best = i;
    }
    return best;
  }
  Rgb Interpolated(double v) const {
    if (v <= stops.front().first) return v == stops.front().first ? Last(v) : stops.front().second;
    if (v >= stops.back().first) return stops.back().second;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
      const auto& [v0, c0] = stops[i];
      const auto& [v1, c1] = stops[i + 1];
      if (!(v0 <= v && v < v1)) continue;
      Rgb c{};
      for (int k = 0; k < 3; ++k) {
        const double exact = c0[k] + (v - v0) * (c1[k] - c0[k]) / (v1 - v0);
        c[k] = static_cast<std::uint8_t>(std::floor(exact + 0.5));
      }
      return c;
    }
    return stops.back().second;
  }
  // The colour of the last stop at exactly v.
  Rgb Last(double v) const {
    Rgb c{};
    for (const auto& s : stops)
      if (s.first == v) c = s.second;
    return c;
  }
};

// The colour table, written as an indexed PNG of the map itself and read back
// by Pillow: every pixel the colour of the stop nearest its cell's height, the
// cells at the stops exactly the colours the table gives there. The GIF holds the
// same indices and the palette in its first entries.
TEST(Appearance, AColourTableGivesItsColoursPixelForPixel) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const Planet planet = Made(kSmall);
  const ColourTable table = TableOf(kDocumentedTable);
  const Figures& f = planet.figures();
  const Reference ref(table, static_cast<double>(f.MinZ - f.sea_level),
                      static_cast<double>(f.MaxZ - f.sea_level));
  ScratchDir dir;
  ViewOptions view;
  view.colour_table = table;
  for (MapFormat format : {MapFormat::kPng, MapFormat::kGif}) {
    const std::string path = dir.Path(std::string("table") + InfoOf(format).extension);
    ASSERT_TRUE(WriteMapFile(planet, view, format, path));
    // Pillow reads the PNG, giflib the GIF: a palette and the indices.
    PillowImage image;
    if (format == MapFormat::kPng) {
      image = DecodeWithPillow(dir, path);
      ASSERT_TRUE(image.ok) << image.mode;
      ASSERT_EQ(image.mode, "P");
    } else {
      const DecodedGif gif = DecodeGif(ReadFile(path));
      ASSERT_EQ(gif.error, 0);
      image.width = gif.width;
      image.pixels = gif.pixels;
      for (const std::array<int, 3>& c : gif.colours) {
        for (int v : c) image.palette.push_back(static_cast<std::uint8_t>(v));
      }
    }
    ASSERT_EQ(image.width, kSmall.width);
    ASSERT_EQ(image.pixels.size(), planet.heights().size());
    // Black, the five stops from the lowest (50 % is -12), nv.
    const Bytes want_palette = {0,   0,   0,   190, 185, 135, 50,  180, 50, 240, 250,
                                150, 235, 220, 175, 255, 255, 255, 0,   0,  0};
    ASSERT_GE(image.palette.size(), want_palette.size());
    EXPECT_EQ(Bytes(image.palette.begin(), image.palette.begin() + 21), want_palette);
    std::array<int, 5> at_stop{};
    const std::span<const std::int32_t> heights = planet.heights();
    for (std::size_t k = 0; k < heights.size(); ++k) {
      const auto v = static_cast<double>(heights[k] - f.sea_level);
      const std::size_t stop = ref.Nearest(v);
      ASSERT_EQ(image.pixels[k], 1 + stop) << InfoOf(format).name << " cell " << k << " v " << v;
      const std::ptrdiff_t entry = std::ptrdiff_t{3} * image.pixels[k];
      const Bytes colour(image.palette.begin() + entry, image.palette.begin() + entry + 3);
      const Rgb& defined = ref.stops[stop].second;
      ASSERT_EQ(colour, Bytes(defined.begin(), defined.end()));
      if (v == ref.stops[stop].first) ++at_stop[stop];
    }
    // The planet reaches the stops at 50 % (-12), 0 and 14 fault steps.
    EXPECT_GT(at_stop[0], 0);
    EXPECT_GT(at_stop[1], 0);
    EXPECT_GT(at_stop[2], 0);
  }
}

// Shaded, the table's colours are interpolated cell by cell: water as it is,
// land lit by its shade; outside a globe's outline the nv colour.
TEST(Appearance, AShadedColourTableInterpolates) {
  const Planet planet = Made(kSmall);
  ColourTable table = TableOf(kDocumentedTable);
  table.no_data.red = 9, table.no_data.green = 8, table.no_data.blue = 7;
  const Figures& f = planet.figures();
  const Reference ref(table, static_cast<double>(f.MinZ - f.sea_level),
                      static_cast<double>(f.MaxZ - f.sea_level));
  ViewOptions view;
  view.shade = true;
  view.colour_table = table;
  Image image;
  ASSERT_TRUE(Render(planet, view, image, 1));
  ASSERT_EQ(image.channels, 3);
  const std::span<const std::uint8_t> classes = planet.classes(), shade = planet.shade();
  const std::span<const std::int32_t> heights = planet.heights();
  int interpolated = 0;
  for (std::size_t k = 0; k < heights.size(); ++k) {
    const double v = static_cast<double>(heights[k] - f.sea_level);
    const Rgb c = ref.Interpolated(v);
    const std::uint8_t lit = classes[k] < 16 ? kFlatShade : shade[k];
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(image.pixels[3 * k + i], ShadeChannel(c[i], lit)) << k << " v " << v;
    }
    if (v > 0 && v < 14 && v != 7) ++interpolated;
  }
  EXPECT_GT(interpolated, 0);
  for (int threads : {2, 3, 7, 0}) {
    Image again;
    ASSERT_TRUE(Render(planet, view, again, threads));
    EXPECT_EQ(again.pixels, image.pixels) << threads;
  }
  // A globe: the corner is no data, in the nv colour; indexed, its index.
  view.projection = Projection::kOrthographic;
  ASSERT_TRUE(Render(planet, view, image, 3));
  EXPECT_EQ((Rgb{image.pixels[0], image.pixels[1], image.pixels[2]}), (Rgb{9, 8, 7}));
  view.shade = false;
  ASSERT_TRUE(Render(planet, view, image, 3));
  EXPECT_EQ(image.pixels[0], 6);
  // Without nv, black there.
  view.colour_table.has_no_data = false;
  ASSERT_TRUE(Render(planet, view, image, 3));
  EXPECT_EQ(image.pixels[0], 0);
}

// The schemes recolour the classes: the same indices in every scheme, each
// file's palette the scheme's; shaded, the scheme's colours lit as classic's are.
TEST(Appearance, SchemesRecolourTheClasses) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const Planet planet = Made(kSmall);
  ScratchDir dir;
  const std::string classic_path = dir.Path("classic.png");
  ASSERT_TRUE(WriteMapFile(planet, {}, MapFormat::kPng, classic_path));
  const Bytes classic_bytes = ReadFile(classic_path);
  const PillowImage classic = DecodeWithPillow(dir, classic_path);
  for (const ColourSchemeInfo& row : kColourSchemes) {
    // The biome scheme draws the climate's biome layer, not the classes
    // (planet/climate_layers_test.cpp).
    if (row.scheme == ColourScheme::kBiome) continue;
    ViewOptions view;
    view.colours = row.scheme;
    const std::string path = dir.Path(std::string(row.name) + ".png");
    ASSERT_TRUE(WriteMapFile(planet, view, MapFormat::kPng, path));
    if (row.scheme == ColourScheme::kClassic) {
      EXPECT_EQ(ReadFile(path), classic_bytes);
    }
    const PillowImage image = DecodeWithPillow(dir, path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.pixels, classic.pixels) << row.name;
    const ViewPalette p = SchemePalette(row.scheme);
    for (std::size_t i = 0; i < p.red.size(); ++i) {
      EXPECT_EQ(image.palette[3 * i], p.red[i]) << row.name << " " << i;
      EXPECT_EQ(image.palette[3 * i + 1], p.green[i]) << row.name << " " << i;
      EXPECT_EQ(image.palette[3 * i + 2], p.blue[i]) << row.name << " " << i;
    }
    // Shaded, land lit by its shade and, with the sea floor shaded, water too.
    for (bool sea : {false, true}) {
      view.shade = true;
      view.shade_sea = sea;
      Image shaded;
      ASSERT_TRUE(Render(planet, view, shaded, 2));
      const std::span<const std::uint8_t> classes = planet.classes(), shade = planet.shade();
      for (std::size_t k = 0; k < classes.size(); ++k) {
        const int c = classes[k];
        const std::uint8_t lit = c < 16 && !sea ? kFlatShade : shade[k];
        ASSERT_EQ(shaded.pixels[3 * k], ShadeChannel(p.red[c], lit)) << row.name << " " << k;
        ASSERT_EQ(shaded.pixels[3 * k + 2], ShadeChannel(p.blue[c], lit)) << row.name << " " << k;
      }
    }
  }
}

// The light: the default keeps every shade; another one changes them, the same
// at any number of threads; one out of range makes nothing.
TEST(Appearance, TheLightOfTheShade) {
  const Planet plain = Made(kSmall);
  MakeOptions make;
  make.light = Light{315.0, 45.0, 1.0};
  const Planet same = Made(kSmall, make);
  EXPECT_TRUE(std::equal(plain.shade().begin(), plain.shade().end(), same.shade().begin()));
  make.light = Light{100.0, 20.0, 4.0};
  make.threads = 1;
  const Planet lit = Made(kSmall, make);
  EXPECT_FALSE(std::equal(plain.shade().begin(), plain.shade().end(), lit.shade().begin()));
  for (int threads : {2, 3, 7, 0}) {
    make.threads = threads;
    const Planet again = Made(kSmall, make);
    EXPECT_TRUE(std::equal(lit.shade().begin(), lit.shade().end(), again.shade().begin()))
        << threads;
  }
  make.light = Light{315.0, 0.0, 1.0};
  Planet refused;
  const Result r = refused.Make(kSmall, make);
  EXPECT_EQ(r.code, ResultCode::kInvalidArgument);
  EXPECT_EQ(r.message, "the light's altitude must be more than 0 and at most 90 degrees");
  EXPECT_FALSE(refused.made());
}

TEST(Appearance, WhatATableNeeds) {
  Planet planet;
  ASSERT_TRUE(planet.Make(kSmall));
  ViewOptions view;
  view.colour_table = TableOf(kDocumentedTable);
  Image image;
  Result r = Render(planet, view, image);
  EXPECT_EQ(r.code, ResultCode::kInvalidArgument);
  EXPECT_EQ(r.message, "the planet kept no heights for the colour table");
  // 256 stops: too many for an indexed view, not for a shaded one.
  const Planet kept = Made(kSmall);
  std::string text;
  for (int i = 0; i < 256; ++i)
    text += std::to_string(i - 128) + " " + std::to_string(i) + " 0 0\n";
  view.colour_table = TableOf(text);
  r = Render(kept, view, image);
  EXPECT_EQ(r.code, ResultCode::kInvalidArgument);
  EXPECT_EQ(r.message,
            "the colour table's line 256: more colours than an indexed file holds (256, black "
            "for the grid among them)");
  view.shade = true;
  EXPECT_TRUE(Render(kept, view, image));
}

}  // namespace
}  // namespace faultmap
