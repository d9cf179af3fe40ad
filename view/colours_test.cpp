#include "view/colours.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "classify/palette.h"

namespace faultmap {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// The colour relief table of a terrain tool's documentation, as printed there:
// named, colon-separated and blank-separated colours, a percentage, no data,
// the highest first.
constexpr char kDocumentedTable[] =
    "3500   white\n"
    "2500   235:220:175\n"
    "50%   190 185 135\n"
    "700    240 250 150\n"
    "0      50  180  50\n"
    "nv     0   0   0   0\n";

ColourTable Parsed(const std::string& text) {
  ColourTable table;
  const Result r = ParseColourTable(text, table);
  EXPECT_TRUE(r) << r.message;
  return table;
}

TEST(Colours, SchemesAreOneTable) {
  for (const ColourSchemeInfo& row : kColourSchemes) {
    ASSERT_NE(ColourSchemeNamed(row.name), nullptr);
    EXPECT_EQ(ColourSchemeNamed(row.name)->scheme, row.scheme);
    EXPECT_EQ(&InfoOf(row.scheme), &row);
  }
  EXPECT_EQ(ColourSchemeNamed("Classic"), nullptr);
  EXPECT_EQ(ColourSchemeNamed(""), nullptr);
  EXPECT_EQ(ColourSchemeList(), "classic, atlas, grey or biome");
}

// Classic is the map's own palette, entry for entry and no longer; the others
// give every index a map can hold, lakes and rivers included, black at 0.
TEST(Colours, SchemePalettes) {
  const ViewPalette classic = SchemePalette(ColourScheme::kClassic);
  ASSERT_EQ(classic.size(), kPaletteSize);
  for (int i = 0; i < kPaletteSize; ++i) {
    EXPECT_EQ(classic.red[i], kPalette.Red[i]);
    EXPECT_EQ(classic.green[i], kPalette.Green[i]);
    EXPECT_EQ(classic.blue[i], kPalette.Blue[i]);
  }
  for (ColourScheme scheme : {ColourScheme::kAtlas, ColourScheme::kGrey}) {
    const ViewPalette p = SchemePalette(scheme);
    ASSERT_EQ(p.size(), kSchemeIndices);
    EXPECT_EQ(p.red[0] + p.green[0] + p.blue[0], 0);
    for (int i = 0; i < p.size(); ++i) {
      for (std::int32_t c : {p.red[i], p.green[i], p.blue[i]}) EXPECT_TRUE(c >= 0 && c <= 255);
    }
    // Shallows are lighter than the deep, peaks than the coast.
    const auto level = [&](int i) { return p.red[i] + p.green[i] + p.blue[i]; };
    EXPECT_LT(level(1), level(kFirstLand - 1));
    EXPECT_LT(level(kFirstLand), level(kFirstIce - 1));
  }
  const ViewPalette grey = SchemePalette(ColourScheme::kGrey);
  for (int i = 0; i < grey.size(); ++i) {
    EXPECT_EQ(grey.red[i], grey.green[i]);
    EXPECT_EQ(grey.red[i], grey.blue[i]);
  }
  // Atlas: water is blue, the coast green.
  const ViewPalette atlas = SchemePalette(ColourScheme::kAtlas);
  for (int i = 1; i < kFirstLand; ++i) EXPECT_GT(atlas.blue[i], atlas.red[i]) << i;
  EXPECT_GT(atlas.green[kFirstLand], atlas.red[kFirstLand]);
  EXPECT_GT(atlas.blue[kLakeIndex], atlas.red[kLakeIndex]);
  EXPECT_GT(atlas.blue[kRiverIndex], atlas.red[kRiverIndex]);
}

TEST(Colours, TheDocumentedTableReads) {
  const ColourTable table = Parsed(kDocumentedTable);
  ASSERT_EQ(table.stops.size(), 5u);
  struct {
    double value;
    bool percent;
    Rgb colour;
    std::int32_t line;
  } const want[] = {
      {3500, false, {255, 255, 255}, 1}, {2500, false, {235, 220, 175}, 2},
      {50, true, {190, 185, 135}, 3},    {700, false, {240, 250, 150}, 4},
      {0, false, {50, 180, 50}, 5},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const ColourStop& s = table.stops[i];
    EXPECT_EQ(s.value, want[i].value);
    EXPECT_EQ(s.percent, want[i].percent);
    EXPECT_EQ((Rgb{s.red, s.green, s.blue}), want[i].colour);
    EXPECT_EQ(s.alpha, 255);
    EXPECT_EQ(s.line, want[i].line);
  }
  ASSERT_TRUE(table.has_no_data);
  EXPECT_EQ(table.no_data.alpha, 0);
  EXPECT_EQ(table.no_data.line, 6);
  EXPECT_EQ(table.IndexedColours(), 7);
  EXPECT_EQ(IndexedColoursProblem(table), "");
}

// Every way a line can be wrong names the line and what is wrong with it.
TEST(Colours, AMalformedLineIsNamed) {
  struct {
    const char* text;
    const char* message;
  } const cases[] = {
      {"0 0 0 0\nhigh 1 2 3\n", "line 2: 'high' is not a height, a percentage or nv"},
      {"10 1 2\n", "line 1: '1 2' has no blue"},
      {"# heights\n\n10\n", "line 3: '10' has no colour"},
      {"10 1 2 256\n", "line 1: '256' is not a channel (0 to 255)"},
      {"10 1 -2 3\n", "line 1: '-2' is not a channel (0 to 255)"},
      {"10 1 2 3 4 5\n", "line 1: '1 2 3 4 5' is not a colour (R G B, R G B A or a name)"},
      {"10 pink\n", "line 1: 'pink' is not a colour (R G B, R G B A or a name)"},
      {"x% 1 2 3\n", "line 1: 'x%' is not a percentage"},
      {"1e3 1 2 3\n", "line 1: '1e3' is not a height, a percentage or nv"},
      {"nv 0 0 0\n0 1 1 1\nnv 2 2 2\n", "line 3: a second nv line (the first is line 1)"},
      {"\n# nothing\nnv 1 2 3\n", "the colour table has no height and colour"},
      {"", "the colour table has no height and colour"},
  };
  for (const auto& c : cases) {
    ColourTable table;
    table.stops.push_back({});
    const Result r = ParseColourTable(c.text, table);
    EXPECT_EQ(r.code, ResultCode::kInvalidArgument) << c.text;
    EXPECT_EQ(r.message, c.message) << c.text;
    EXPECT_TRUE(table.empty()) << c.text;
  }
}

TEST(Colours, SeparatorsCommentsAndLineEnds) {
  const ColourTable table = Parsed("# a comment\r\n-12.5,1,2,3\r\n\t+7\t4:5:6:128\n  \n30 cyan");
  ASSERT_EQ(table.stops.size(), 3u);
  EXPECT_EQ(table.stops[0].value, -12.5);
  EXPECT_EQ(table.stops[0].line, 2);
  EXPECT_EQ(table.stops[1].value, 7);
  EXPECT_EQ(table.stops[1].alpha, 128);
  EXPECT_EQ((Rgb{table.stops[2].red, table.stops[2].green, table.stops[2].blue}),
            (Rgb{0, 255, 255}));
  EXPECT_FALSE(table.has_no_data);
}

// An indexed file holds black and 255 more: the stop past them is named by its line.
TEST(Colours, TooManyColoursForAnIndexedFile) {
  std::string text;
  for (int i = 0; i < 255; ++i) text += std::to_string(i) + " 1 2 3\n";
  EXPECT_EQ(IndexedColoursProblem(Parsed(text)), "");
  EXPECT_EQ(IndexedColoursProblem(Parsed(text + "nv 0 0 0\n")),
            "line 256: more colours than an indexed file holds (256, black for the grid among "
            "them)");
  EXPECT_EQ(IndexedColoursProblem(Parsed("nv 0 0 0\n" + text)),
            "line 256: more colours than an indexed file holds (256, black for the grid among "
            "them)");
  EXPECT_EQ(IndexedColoursProblem(Parsed(text + "300 9 9 9\n")),
            "line 256: more colours than an indexed file holds (256, black for the grid among "
            "them)");
}

// The documented table over heights from -1000 to 3000 above sea level: 50 %
// is 1000; its stops sorted, its palette black, the stops, nv.
TEST(Colours, ResolvedStopsAndPalette) {
  const ResolvedTable t = ResolveTable(Parsed(kDocumentedTable), -1000, 3000);
  EXPECT_EQ(t.values, (std::vector<double>{0, 700, 1000, 2500, 3500}));
  EXPECT_EQ(t.colours[2], (Rgb{190, 185, 135}));
  EXPECT_EQ(t.no_data_index, 6);
  const ViewPalette p = TablePalette(t);
  EXPECT_EQ(p.red, (std::vector<std::int32_t>{0, 50, 240, 190, 235, 255, 0}));
  EXPECT_EQ(p.green, (std::vector<std::int32_t>{0, 180, 250, 185, 220, 255, 0}));
  EXPECT_EQ(p.blue, (std::vector<std::int32_t>{0, 50, 150, 135, 175, 255, 0}));
}

TEST(Colours, ColoursBetweenTheStops) {
  const ResolvedTable t = ResolveTable(Parsed(kDocumentedTable), -1000, 3000);
  struct {
    double v;
    Rgb colour;
    std::int32_t nearest;
  } const cases[] = {
      {-1000, {50, 180, 50}, 1},   // below the lowest: the lowest
      {0, {50, 180, 50}, 1},       // at each stop, its own colour
      {700, {240, 250, 150}, 2},   //
      {1000, {190, 185, 135}, 3},  //
      {2500, {235, 220, 175}, 4},  //
      {3500, {255, 255, 255}, 5},  //
      {9999, {255, 255, 255}, 5},  // above the highest: the highest
      {350, {145, 215, 100}, 1},   // halfway: 145, 215, 100 exactly; a tie, the lower
      {351, {145, 215, 100}, 2},   // 145.27, 215.1, 100.14
      {3000, {245, 238, 215}, 4},  // 245, 237.5 rounded up, 215; a tie
      {1750, {213, 203, 155}, 3},  // 212.5, 202.5, 155: halves away from zero
      {-0.5, {50, 180, 50}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TableColour(t, c.v), c.colour) << c.v;
    EXPECT_EQ(NearestStop(t, c.v), c.nearest) << c.v;
  }
  // Two stops at one height: a sharp step, the later line's colour from there up.
  const ResolvedTable step =
      ResolveTable(Parsed("0 0 0 0\n10 100 0 0\n10 0 200 0\n20 0 0 0"), 0, 1);
  EXPECT_EQ(TableColour(step, 5), (Rgb{50, 0, 0}));
  EXPECT_EQ(TableColour(step, 10), (Rgb{0, 200, 0}));
  EXPECT_EQ(TableColour(step, 15), (Rgb{0, 100, 0}));
  EXPECT_EQ(NearestStop(step, 10), 3);
}

// A ramp of heights drawn as text, sea level 2: the cells at the stops take the
// stops' colours; every cell is the same at any number of threads.
TEST(Colours, CellsTakeTheirHeightsColours) {
  const ResolvedTable t = ResolveTable(Parsed("-2 0 0 200\n0 0 100 0\n4 200 200 200\n"), -2, 4);
  const std::int32_t X = 4, Y = 2;
  // Heights, row by row; above sea level they are 2 less.
  const std::int32_t heights[] = {0, 1, 2, 3,  //
                                  4, 5, 6, 7};
  std::uint8_t index[8], rgb[24];
  ColourCells(t, heights, 2, X, Y, index, rgb, 1);
  EXPECT_EQ((std::vector<std::uint8_t>(index, index + 8)),
            (std::vector<std::uint8_t>{1, 1, 2, 2, 2, 3, 3, 3}));
  const Rgb want[] = {{0, 0, 200},     {0, 50, 100},    {0, 100, 0},     {50, 125, 50},
                      {100, 150, 100}, {150, 175, 150}, {200, 200, 200}, {200, 200, 200}};
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ((Rgb{rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]}), want[k]) << k;
  }
  // A larger field, each row its own tile.
  const std::int32_t W = 37, H = 29;
  std::vector<std::int32_t> field(static_cast<std::size_t>(W * H));
  for (std::size_t k = 0; k < field.size(); ++k) field[k] = static_cast<std::int32_t>(k * 7 % 11);
  std::vector<std::uint8_t> one_i(field.size()), one_c(3 * field.size());
  ColourCells(t, field.data(), 3, W, H, one_i.data(), one_c.data(), 1);
  for (int threads : {2, 3, 7, 0}) {
    std::vector<std::uint8_t> i(field.size()), c(3 * field.size());
    ColourCells(t, field.data(), 3, W, H, i.data(), c.data(), threads);
    EXPECT_EQ(i, one_i) << threads;
    EXPECT_EQ(c, one_c) << threads;
  }
}

}  // namespace
}  // namespace faultmap
