#include "water/network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/test_streams.h"
#include "png/test_png.h"

namespace faultmap {
namespace {

const double kSqrt2 = std::sqrt(2.0);

// The map's rules written out plainly, apart from the code under test: the
// seam wraps, and over a pole the water stays in the pole row half way round.
std::int64_t TestDown(std::int32_t X, std::int32_t Y, std::int64_t c, int k) {
  std::int64_t x = c % X + kDirectionDx[k], y = c / X + kDirectionDy[k];
  if (y < 0 || y >= Y) {
    y = c / X;
    x += X / 2;
  }
  return y * X + ((x % X) + X) % X;
}

// Each land cell's own area counts 1, so flow is the cells upstream, itself
// included: a threshold of 0.5 makes every land cell a river. Loops are walked
// no further than the map's size.
void Accumulate(Drainage& d) {
  const std::int64_t n = std::int64_t{d.X} * d.Y;
  d.flow.assign(n, 0.0);
  for (std::int64_t c = 0; c < n; ++c) {
    if (d.direction[c] == kOutlet) continue;
    std::int64_t at = c;
    for (std::int64_t steps = 0; steps <= n; ++steps) {
      d.flow[at] += 1.0;
      if (d.direction[at] == kOutlet) break;
      at = TestDown(d.X, d.Y, at, d.direction[at]);
    }
  }
}

// A drainage drawn as text, a string a row from the north: '>' east, '3'
// south-east, 'v' south, '1' south-west, '<' west, '7' north-west, '^' north,
// '9' north-east (as on a keypad), '~' the map's water. `lakes`, drawn the same
// size, marks lake cells 'a', 'b', ... ('.' for none); each lake's area is its
// cells' true share of the sphere.
Drainage Drawn(const std::vector<std::string>& rows, const std::vector<std::string>& lakes = {}) {
  Drainage d;
  d.Y = static_cast<std::int32_t>(rows.size());
  d.X = static_cast<std::int32_t>(rows[0].size());
  const std::string keys = ">3v1<7^9";
  for (const std::string& row : rows)
    for (const char ch : row)
      d.direction.push_back(ch == '~' ? kOutlet : static_cast<std::uint8_t>(keys.find(ch)));
  d.lake.assign(d.direction.size(), 0);
  for (std::size_t y = 0; y < lakes.size(); ++y)
    for (std::size_t x = 0; x < lakes[y].size(); ++x) {
      if (lakes[y][x] == '.') continue;
      const int k = lakes[y][x] - 'a';
      if (static_cast<int>(d.lakes.size()) <= k) d.lakes.resize(k + 1);
      d.lake[y * d.X + x] = k + 1;
      d.lakes[k].cells += 1;
      d.lakes[k].area += CellArea(static_cast<std::int32_t>(y), d.X, d.Y);
      d.lakes[k].level = 0.25f * static_cast<float>(k + 1);
    }
  Accumulate(d);
  return d;
}

std::string ShortestText(double v) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string Geo(const Drainage& d, const RiverNetwork& net) {
  MemoryStream out;
  EXPECT_TRUE(WriteGeoJson(d, net, out.get()));
  const Bytes b = out.Close();
  return std::string(b.begin(), b.end());
}

// A hand-drawn tree on a 7 x 5 map: sources A (0,0) and B (2,0) meet at (1,1)
// as order 2; C (4,1) joins that river at (2,3) as order 1, and it stays 2; D
// (6,2) runs on its own. Two mouths on the water's row.
const std::vector<std::string> kTree = {
    "3~1~~~~", "~v~~1~~", "~3~1~~v", "~~v~~~v", "~~~~~~~",
};

TEST(Network, StrahlerOrdersOfAHandDrawnTree) {
  const RiverNetwork net = FindRivers(Drawn(kTree), 0.5);
  const std::vector<std::uint8_t> expected = {
      1, 0, 1, 0, 0, 0, 0,  //
      0, 2, 0, 0, 1, 0, 0,  //
      0, 2, 0, 1, 0, 0, 1,  //
      0, 0, 2, 0, 0, 0, 1,  //
      0, 0, 0, 0, 0, 0, 0,
  };
  EXPECT_EQ(net.order, expected);
  EXPECT_EQ(net.figures.river_cells, 9);
  EXPECT_EQ(net.figures.mouths, 2);
}

TEST(Network, LinesRunBetweenConfluencesAndMeet) {
  const RiverNetwork net = FindRivers(Drawn(kTree), 0.5);
  struct Want {
    std::vector<std::int64_t> cells;
    int order;
    double flow;
  };
  // Index y * 7 + x; each ends on the cell it flows into.
  const std::vector<Want> want = {
      {{0, 8}, 1, 1.0},        // A into the confluence (1,1)
      {{2, 8}, 1, 1.0},        // B
      {{8, 15, 23}, 2, 4.0},   // (1,1) down to the next confluence (2,3)
      {{11, 17, 23}, 1, 2.0},  // C
      {{20, 27, 34}, 1, 2.0},  // D to its mouth
      {{23, 30}, 2, 7.0},      // the main river's mouth
  };
  ASSERT_EQ(net.lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(net.lines[i].cells, want[i].cells) << i;
    EXPECT_EQ(net.lines[i].order, want[i].order) << i;
    EXPECT_EQ(net.lines[i].flow, want[i].flow) << i;
  }
}

// Every line ends where another begins, or on a cell that is not river.
void ExpectLinesMeet(const RiverNetwork& net) {
  std::vector<std::int64_t> firsts;
  for (const RiverLine& line : net.lines) firsts.push_back(line.cells.front());
  for (const RiverLine& line : net.lines) {
    ASSERT_GE(line.cells.size(), 2u);
    const std::int64_t last = line.cells.back();
    const bool starts_another = std::find(firsts.begin(), firsts.end(), last) != firsts.end();
    EXPECT_TRUE(starts_another || net.order[last] == 0) << last;
    for (std::size_t i = 0; i + 1 < line.cells.size(); ++i)
      EXPECT_EQ(net.order[line.cells[i]], line.order);
  }
}

// A 4 x 3 map, so that the centres are at longitudes 45, 135, 225 and 315 and
// latitudes 60, 0 and -60. The river starts at (1,1) on the equator, runs west
// 90 degrees to (0,1), west again over the seam to (3,1), 90 more, north-west
// to (2,0) (from the equator to latitude 60 across 90 degrees of longitude: 90
// degrees of arc, a diagonal step), and north over the pole to the water at
// (0,0): 30 degrees up to the pole and 30 down. 3 + sqrt 2 cells, 330 degrees.
const std::vector<std::string> kSeamAndPole = {
    "~~^~",
    "<<~7",
    "~~~~",
};

TEST(Network, LongestRiverInCellsAndDegreesOverTheSeamAndThePole) {
  const RiverNetwork net = FindRivers(Drawn(kSeamAndPole), 0.5);
  EXPECT_DOUBLE_EQ(net.figures.longest_pixels, 3.0 + kSqrt2);
  EXPECT_NEAR(net.figures.longest_degrees, 330.0, 1e-9);
  EXPECT_EQ(net.figures.mouths, 1);
  ASSERT_EQ(net.lines.size(), 1u);
  EXPECT_EQ(net.lines[0].cells, (std::vector<std::int64_t>{5, 4, 7, 2, 0}));
  // The tree: its longest river is A's (or B's), 2 + 2 sqrt 2 cells.
  const RiverNetwork tree = FindRivers(Drawn(kTree), 0.5);
  EXPECT_DOUBLE_EQ(tree.figures.longest_pixels, 2.0 + 2.0 * kSqrt2);
  // No river at all.
  const RiverNetwork none = FindRivers(Drawn(kTree), 1e9);
  EXPECT_EQ(none.figures.longest_pixels, 0.0);
  EXPECT_EQ(none.figures.river_cells, 0);
  EXPECT_TRUE(none.lines.empty());
}

// Two sources of order 1 end in a lake; the river leaving it is order 2, and
// a lone source below joins it without raising it. Rivers end at the lake, and
// the longest runs from (0,0) into it or from the lake's outflow (3,2) to the
// water.
TEST(Network, LakesEndRiversAndHandOnTheirOrders) {
  const std::vector<std::string> rows = {
      "3~1~~", "~>3~~", "~~~3~", "~~~~v", "~~~~~",
  };
  const std::vector<std::string> lakes = {
      ".....", ".aa..", ".....", ".....", ".....",
  };
  const Drainage d = Drawn(rows, lakes);
  const RiverNetwork net = FindRivers(d, 0.5);
  EXPECT_EQ(net.order[0], 1);
  EXPECT_EQ(net.order[2], 1);
  EXPECT_EQ(net.order[6], 0);  // lake cells are not river
  EXPECT_EQ(net.order[7], 0);
  EXPECT_EQ(net.order[13], 2);  // the outflow (3,2)
  EXPECT_EQ(net.order[19], 2);
  ASSERT_EQ(net.lines.size(), 3u);
  EXPECT_EQ(net.lines[0].cells, (std::vector<std::int64_t>{0, 6}));
  EXPECT_EQ(net.lines[1].cells, (std::vector<std::int64_t>{2, 6}));
  EXPECT_EQ(net.lines[2].cells, (std::vector<std::int64_t>{13, 19, 24}));
  EXPECT_EQ(net.lines[2].order, 2);
  EXPECT_DOUBLE_EQ(net.figures.longest_pixels, kSqrt2 + 1.0);
  EXPECT_EQ(net.figures.lakes, 1);
  // Land: rows 0 to 3 hold 2, 2, 1 and 1 land cells, the lake's two among them.
  const double land =
      2 * CellArea(0, 5, 5) + 2 * CellArea(1, 5, 5) + CellArea(2, 5, 5) + CellArea(3, 5, 5);
  EXPECT_NEAR(net.figures.lake_share_of_land, 2 * CellArea(1, 5, 5) / land, 1e-15);
  ExpectLinesMeet(net);
}

// Random heights, each cell draining to its lowest neighbour (by the plain
// rules above) or, where none is lower, into the water: a drainage with no
// loops, every seam and pole crossing in it, on awkward sizes.
Drainage RandomDrainage(std::int32_t X, std::int32_t Y, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const std::int64_t n = std::int64_t{X} * Y;
  std::vector<double> h(n);
  for (double& v : h) v = u(rng);
  Drainage d;
  d.X = X;
  d.Y = Y;
  d.direction.assign(n, kOutlet);
  d.lake.assign(n, 0);
  for (std::int64_t c = 0; c < n; ++c) {
    if (h[c] < 0.2) continue;
    double lowest = h[c];
    for (int k = 0; k < 8; ++k) {
      const std::int64_t to = TestDown(X, Y, c, k);
      if (h[to] < lowest) {
        lowest = h[to];
        d.direction[c] = static_cast<std::uint8_t>(k);
      }
    }
  }
  Accumulate(d);
  return d;
}

// The network worked out the slow way: upstream by searching every cell,
// orders by recursion, lengths by walking down from every source.
struct Reference {
  std::vector<std::uint8_t> order;
  std::vector<std::vector<std::int64_t>> lines;
  std::int64_t mouths = 0;
  double degrees = 0.0;  // the longest river's, along the sphere
  // Every river from its source: its cells and degrees.
  std::vector<std::pair<double, double>> rivers;
};

double ArcDegrees(std::int32_t X, std::int32_t Y, std::int64_t a, std::int64_t b) {
  const double pi = std::acos(-1.0);
  auto lon = [&](std::int64_t c) { return (c % X + 0.5) * 2.0 * pi / X; };
  auto lat = [&](std::int64_t c) { return pi / 2 - (c / X + 0.5) * pi / Y; };
  // Haversine.
  const double s1 = std::sin((lat(b) - lat(a)) / 2), s2 = std::sin((lon(b) - lon(a)) / 2);
  const double h = s1 * s1 + std::cos(lat(a)) * std::cos(lat(b)) * s2 * s2;
  return 2 * std::asin(std::min(1.0, std::sqrt(h))) * 180.0 / pi;
}

Reference Slowly(const Drainage& d, double threshold) {
  const std::int64_t n = std::int64_t{d.X} * d.Y;
  auto river = [&](std::int64_t c) { return d.direction[c] != kOutlet && d.flow[c] > threshold; };
  auto down = [&](std::int64_t c) { return TestDown(d.X, d.Y, c, d.direction[c]); };
  std::vector<std::vector<std::int64_t>> up(n);
  for (std::int64_t c = 0; c < n; ++c)
    if (river(c) && river(down(c))) up[down(c)].push_back(c);
  Reference r;
  r.order.assign(n, 0);
  std::function<int(std::int64_t)> order = [&](std::int64_t c) {
    if (r.order[c] != 0) return static_cast<int>(r.order[c]);
    int highest = 0, count = 0;
    for (const std::int64_t u : up[c]) {
      const int o = order(u);
      if (o > highest) {
        highest = o;
        count = 1;
      } else if (o == highest) {
        ++count;
      }
    }
    r.order[c] = static_cast<std::uint8_t>(count >= 2 ? highest + 1 : std::max(highest, 1));
    return static_cast<int>(r.order[c]);
  };
  for (std::int64_t c = 0; c < n; ++c) {
    if (!river(c)) continue;
    order(c);
    if (d.direction[down(c)] == kOutlet) ++r.mouths;
    if (up[c].size() != 1) {
      std::vector<std::int64_t> line{c};
      for (std::int64_t at = down(c);; at = down(at)) {
        line.push_back(at);
        if (!river(at) || up[at].size() != 1) break;
      }
      r.lines.push_back(line);
    }
    if (up[c].empty()) {
      double pixels = 0.0, degrees = 0.0;
      for (std::int64_t at = c; river(at); at = down(at)) {
        const int k = d.direction[at];
        pixels += kDirectionDx[k] != 0 && kDirectionDy[k] != 0 ? kSqrt2 : 1.0;
        degrees += ArcDegrees(d.X, d.Y, at, down(at));
      }
      r.rivers.emplace_back(pixels, degrees);
      r.degrees = std::max(r.degrees, degrees);
    }
  }
  return r;
}

TEST(Network, MatchesTheSlowWayOnRandomDrainages) {
  struct Size {
    std::int32_t X, Y;
  };
  const Size sizes[] = {{1, 1}, {1, 6}, {2, 3},  {5, 1},   {3, 2},
                        {7, 5}, {8, 6}, {13, 9}, {24, 12}, {31, 17}};
  std::uint32_t seed = 1;
  for (const Size s : sizes) {
    for (int trial = 0; trial < 4; ++trial, ++seed) {
      const Drainage d = RandomDrainage(s.X, s.Y, seed);
      const double threshold = trial % 2 == 0 ? 0.5 : 2.5;
      const RiverNetwork net = FindRivers(d, threshold);
      const Reference want = Slowly(d, threshold);
      SCOPED_TRACE(::testing::Message() << s.X << " x " << s.Y << " seed " << seed);
      EXPECT_EQ(net.order, want.order);
      ASSERT_EQ(net.lines.size(), want.lines.size());
      for (std::size_t i = 0; i < want.lines.size(); ++i)
        EXPECT_EQ(net.lines[i].cells, want.lines[i]);
      EXPECT_EQ(net.figures.mouths, want.mouths);
      // The longest along the sphere; of rivers as long (to rounding), any.
      EXPECT_NEAR(net.figures.longest_degrees, want.degrees, 1e-9);
      EXPECT_TRUE(want.rivers.empty() ||
                  std::any_of(want.rivers.begin(), want.rivers.end(),
                              [&](const auto& r) {
                                return r.first == net.figures.longest_pixels &&
                                       std::abs(r.second - want.degrees) < 1e-9;
                              }))
          << net.figures.longest_pixels;
      ExpectLinesMeet(net);
    }
  }
}

TEST(Network, RefusesADrainageThatIsNotWhole) {
  const Drainage good = Drawn(kTree);
  EXPECT_NO_THROW(FindRivers(good, 0.5));
  struct Case {
    const char* what;
    std::function<void(Drainage&)> change;
    bool writer_refuses;  // the writer follows no directions, so a loop is no matter to it
  };
  const Case cases[] = {
      {"a layer too short", [](Drainage& d) { d.flow.pop_back(); }, true},
      {"no columns", [](Drainage& d) { d.X = 0; }, true},
      {"a direction beyond kOutlet", [](Drainage& d) { d.direction[3] = 9; }, true},
      {"a lake that is not there", [](Drainage& d) { d.lake[3] = 1; }, true},
      {"(1,1) and (1,2) draining into each other", [](Drainage& d) { d.direction[15] = 6; }, false},
  };
  for (const Case& c : cases) {
    Drainage d = good;
    c.change(d);
    EXPECT_THROW(FindRivers(d, 0.5), std::invalid_argument) << c.what;
    MemoryStream out;
    if (c.writer_refuses) {
      EXPECT_THROW(WriteGeoJson(d, RiverNetwork{}, out.get()), std::invalid_argument) << c.what;
    }
  }
  RiverNetwork foreign;
  foreign.lines.push_back({{0, 35}, 1, 1.0});
  MemoryStream out;
  EXPECT_THROW(WriteGeoJson(good, foreign, out.get()), std::invalid_argument);
}

// The GeoJSON of small maps, byte for byte.
TEST(GeoJson, LinesAreCutAtTheAntimeridianAndThePoles) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    std::string features;
  };
  const Case cases[] = {
      {"over the pole: each piece runs to the pole on its own meridian", kSeamAndPole,
       R"({"type":"Feature","properties":{"order":1,"flow":4},"geometry":{"type":"MultiLineString","coordinates":[[[135,0],[45,0],[-45,0],[-135,60],[-135,90]],[[45,90],[45,60]]]}})"},
      {"a diagonal step over the antimeridian, 4 columns: crossed half way, at latitude 30",
       {"~3~~", "~~>~", "~~~~"},
       R"({"type":"Feature","properties":{"order":1,"flow":2},"geometry":{"type":"MultiLineString","coordinates":[[[135,60],[180,30]],[[-180,30],[-135,0],[-45,0]]]}})"},
      {"3 columns: the middle one's centre is on the antimeridian itself",
       {"~~~", ">>~", "~~~"},
       R"({"type":"Feature","properties":{"order":1,"flow":2},"geometry":{"type":"MultiLineString","coordinates":[[[60,0],[180,0]],[[-180,0],[-60,0]]]}})"},
      {"westward over the seam at 0, uncut, and over the antimeridian, cut",
       {"~~~~", "<~<~", "~~~~"},
       R"({"type":"Feature","properties":{"order":1,"flow":1},"geometry":{"type":"LineString","coordinates":[[45,0],[-45,0]]}},
{"type":"Feature","properties":{"order":1,"flow":1},"geometry":{"type":"MultiLineString","coordinates":[[[-135,0],[-180,0]],[[180,0],[135,0]]]}})"},
      {"3 columns, westward onto the middle column: cut at its centre",
       {"~~~", "~<<", "~~~"},
       R"({"type":"Feature","properties":{"order":1,"flow":2},"geometry":{"type":"MultiLineString","coordinates":[[[-60,0],[-180,0]],[[180,0],[60,0]]]}})"},
  };
  for (const Case& c : cases) {
    const Drainage d = Drawn(c.rows);
    EXPECT_EQ(Geo(d, FindRivers(d, 0.5)),
              "{\"type\":\"FeatureCollection\",\"features\":[\n" + c.features + "\n]}\n")
        << c.what;
  }
}

// An 8 x 6 map (45 degrees a column, 30 a row): a lake of 3 x 3 cells round an
// island, on columns 1-3 (longitudes 45-180) and rows 1-3 (latitudes 60 to
// -30), a lake of two cells across the antimeridian, cut in two, and a lake
// that closes round a pocket but for a corner.
TEST(GeoJson, LakesAreTracedAlongTheirCellsEdges) {
  const std::vector<std::string> rows(6, "~~~~~~~~");
  const std::vector<std::string> lakes = {
      "........", ".aaa.ccc", ".a.a.c.c", ".aaa.cc.", "...bb...", "........",
  };
  Drainage d = Drawn(rows, lakes);
  // Lake cells are land.
  for (std::size_t c = 0; c < d.lake.size(); ++c)
    if (d.lake[c] != 0) d.direction[c] = 2;
  d.lakes[0].area = 0.125;
  d.lakes[1].area = 0.0625;
  d.lakes[2].area = 0.25;
  RiverNetwork none;
  EXPECT_EQ(
      Geo(d, none),
      "{\"type\":\"FeatureCollection\",\"features\":[\n"
      // The exterior counterclockwise, then the island clockwise; each ring
      // starts at a corner of its first cell's top edge.
      R"({"type":"Feature","properties":{"level":0.25,"area":0.125},"geometry":{"type":"Polygon","coordinates":)"
      R"([[[45,60],[45,-30],[180,-30],[180,60],[45,60]],[[90,0],[90,30],[135,30],[135,0],[90,0]]]}},)"
      "\n"
      R"({"type":"Feature","properties":{"level":0.5,"area":0.0625},"geometry":{"type":"MultiPolygon","coordinates":)"
      R"([[[[-135,-30],[-180,-30],[-180,-60],[-135,-60],[-135,-30]]],[[[180,-30],[135,-30],[135,-60],[180,-60],[180,-30]]]]}},)"
      "\n"
      // The pocket at (6,2) is closed round but for the corner it shares with
      // (7,3): a hole touching the exterior there, each ring passing it once.
      R"({"type":"Feature","properties":{"level":0.75,"area":0.25},"geometry":{"type":"Polygon","coordinates":)"
      R"([[[-135,60],[-135,-30],[-45,-30],[-45,0],[0,0],[0,60],[-135,60]],[[-90,0],[-90,30],[-45,30],[-45,0],[-90,0]]]}})"
      "\n]}\n");
}

TEST(GeoJson, OddColumnsHalveTheLakeOnTheAntimeridianAndCornersKeepCellsApart) {
  const std::vector<std::string> rows(3, "~~~");
  const std::vector<std::string> lakes = {
      ".a.",
      "..a",
      "...",
  };
  Drainage d = Drawn(rows, lakes);
  RiverNetwork none;
  // Column 1 spans 120-240 degrees: its halves are the first piece (east of
  // the antimeridian) and the last; column 2 (240-360) meets it only at a corner.
  EXPECT_EQ(Geo(d, none),
            "{\"type\":\"FeatureCollection\",\"features\":[\n"
            R"({"type":"Feature","properties":{"level":0.25,"area":)" +
                ShortestText(d.lakes[0].area) +
                R"(},"geometry":{"type":"MultiPolygon","coordinates":)"
                R"([[[[-120,90],[-180,90],[-180,30],[-120,30],[-120,90]]],)"
                R"([[[180,90],[120,90],[120,30],[180,30],[180,90]]],)"
                R"([[[0,30],[-120,30],[-120,-30],[0,-30],[0,30]]]]}})"
                "\n]}\n");
}

TEST(GeoJson, ReportsAFailingStream) {
  const Drainage d = RandomDrainage(64, 32, 7);
  const RiverNetwork net = FindRivers(d, 0.5);
  for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, std::size_t{70000}}) {
    LimitedStream out(limit);
    errno = 0;
    EXPECT_FALSE(WriteGeoJson(d, net, out.get())) << limit;
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(out.get());
  }
}

// A bigger drainage with lakes of every awkward kind: one across the
// antimeridian with an island, one on a pole row, one in stripes whose pieces
// meet at corners, a checkerboard, a plain one, and one with no cells (whose
// feature has no geometry). Lake cells are taken as they come, water or land,
// so that the lakes keep their shapes.
Drainage WithLakes(std::int32_t X, std::int32_t Y, std::uint32_t seed) {
  Drainage d = RandomDrainage(X, Y, seed);
  d.lakes.resize(6);
  for (std::int64_t c = 0; c < std::int64_t{X} * Y; ++c) {
    const std::int64_t x = c % X, y = c / X;
    int k = 0;
    if (std::abs(x - X / 2) <= 3 && y >= 4 && y <= 9 && !(y == 6 && x == X / 2 + 2)) k = 1;
    if (y == 0 && x >= 3 && x <= 10) k = 2;
    if (y >= 10 && y <= 16 && x >= 2 && x <= 12 && (x + y) % 5 != 0) k = 3;
    if (y >= 2 && y <= 6 && x >= X - 8 && (x + y) % 2 == 0) k = 4;
    if (x >= 14 && x <= 16 && y >= 12 && y <= 14) k = 5;
    if (k == 0) continue;
    d.lake[c] = k;
    d.lakes[k - 1].cells += 1;
    d.lakes[k - 1].area += CellArea(static_cast<std::int32_t>(y), X, Y);
    d.lakes[k - 1].level = static_cast<float>(k) / 3.0f;
  }
  return d;
}
const char* const kLakeTypes = "MultiPolygon 3 Polygon 2 null 1";

struct Checked {
  bool ok = false;
  std::string report;
};

// Python's own json reader, and shapely (python3-shapely) where it is there
// to judge each polygon's validity. Prints one summary line.
Checked CheckWithPython(const ScratchDir& dir, const std::string& file) {
  static const char* const kScript = R"(
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc['type'] == 'FeatureCollection'
try:
    from shapely.geometry import shape
except ImportError:
    shape = None
def area(ring):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:])) / 2
def check_point(p):
    assert len(p) == 2 and -180 <= p[0] <= 180 and -90 <= p[1] <= 90, p
counts = {}
invalid = 0
for f in doc['features']:
    assert f['type'] == 'Feature'
    g = f['geometry']
    kind = g['type'] if g else 'null'
    counts[kind] = counts.get(kind, 0) + 1
    if g is None:
        continue
    if kind in ('LineString', 'MultiLineString'):
        assert isinstance(f['properties']['order'], int) and f['properties']['flow'] > 0
        lines = [g['coordinates']] if kind == 'LineString' else g['coordinates']
        for line in lines:
            assert len(line) >= 2
            for p in line: check_point(p)
            for a, b in zip(line, line[1:]):
                assert abs(a[0] - b[0]) <= 180, (a, b)
                assert a != b
    else:
        assert kind in ('Polygon', 'MultiPolygon'), kind
        assert 'level' in f['properties'] and f['properties']['area'] > 0
        polygons = [g['coordinates']] if kind == 'Polygon' else g['coordinates']
        for polygon in polygons:
            for i, ring in enumerate(polygon):
                assert len(ring) >= 5 and ring[0] == ring[-1]
                for p in ring: check_point(p)
                assert (area(ring) > 0) == (i == 0), ('orientation', i, ring)
                # No collinear vertices.
                for a, b, c in zip(ring[-2:-1] + ring[:-2], ring[:-1], ring[1:]):
                    assert (b[0] - a[0]) * (c[1] - b[1]) != (b[1] - a[1]) * (c[0] - b[0]), (a, b, c)
        if shape is not None and not shape(g).is_valid:
            invalid += 1
print('features', len(doc['features']), ' '.join('%s %d' % kv for kv in sorted(counts.items())),
      'invalid', invalid if shape else 'unchecked')
)";
  const std::string script =
      dir.Put("check.py", Bytes(kScript, kScript + std::string(kScript).size()));
  const CommandOutput r =
      RunCommand(std::string(kSystemPython) + " '" + script + "' '" + file + "' 2>&1");
  return {r.status == 0, r.out};
}

// How many lines are cut (over a pole, or from one side of the antimeridian
// to the other), worked out from the cells' columns.
struct LineKinds {
  int whole = 0, cut = 0;
};
LineKinds Kinds(const RiverNetwork& net, const Drainage& d) {
  LineKinds kinds;
  for (const RiverLine& line : net.lines) {
    bool cut = false;
    for (std::size_t i = 0; i + 1 < line.cells.size(); ++i) {
      const std::int64_t a = line.cells[i], b = line.cells[i + 1];
      const int k = d.direction[a];
      const std::int64_t ny = a / d.X + kDirectionDy[k];
      // A centre is west of the antimeridian when 2 x + 1 <= X.
      const bool west_a = 2 * (a % d.X) + 1 <= d.X, west_b = 2 * (b % d.X) + 1 <= d.X;
      const bool across =
          (kDirectionDx[k] > 0 && west_a && !west_b) || (kDirectionDx[k] < 0 && !west_a && west_b);
      // A line that starts or ends on the antimeridian itself (the middle
      // column's centre when X is odd) has nothing on that side to cut off.
      const bool on_a = 2 * (a % d.X) + 1 == d.X, on_b = 2 * (b % d.X) + 1 == d.X;
      const bool at_an_end = (i == 0 && on_a) || (i + 2 == line.cells.size() && on_b);
      if (ny < 0 || ny >= d.Y || (across && !at_an_end)) cut = true;
    }
    ++(cut ? kinds.cut : kinds.whole);
  }
  return kinds;
}

std::string Summary(const RiverNetwork& net, const Drainage& d) {
  const LineKinds kinds = Kinds(net, d);
  std::ostringstream s;
  s << "features " << net.lines.size() + d.lakes.size();
  if (kinds.whole > 0) s << " LineString " << kinds.whole;
  if (kinds.cut > 0) s << " MultiLineString " << kinds.cut;
  s << " " << kLakeTypes << " invalid ";
  return s.str();
}

TEST(GeoJson, ReadsBackWithPythonsJsonAndShapely) {
  if (!HaveProgram(kSystemPython)) GTEST_SKIP() << "needs /usr/bin/python3";
  ScratchDir dir;
  for (const auto& [X, Y] : {std::pair{40, 20}, std::pair{41, 21}, std::pair{64, 32}}) {
    const Drainage d = WithLakes(X, Y, static_cast<std::uint32_t>(X));
    const RiverNetwork net = FindRivers(d, 0.5);
    const std::string text = Geo(d, net);
    const std::string file = dir.Put("map.geojson", Bytes(text.begin(), text.end()));
    const Checked c = CheckWithPython(dir, file);
    ASSERT_TRUE(c.ok) << c.report;
    EXPECT_EQ(c.report.rfind(Summary(net, d), 0), 0u) << c.report;
    // shapely, where it is there, finds every polygon valid.
    EXPECT_TRUE(c.report.find("invalid 0\n") != std::string::npos ||
                c.report.find("invalid unchecked\n") != std::string::npos)
        << c.report;
  }
  // Tiny and narrow maps, lakes strewn at random over a third of the cells.
  for (const auto& [X, Y] : {std::pair{1, 1}, std::pair{1, 6}, std::pair{2, 3}, std::pair{5, 1},
                             std::pair{3, 2}, std::pair{7, 5}, std::pair{12, 7}}) {
    Drainage d = RandomDrainage(X, Y, static_cast<std::uint32_t>(X * 100 + Y));
    std::mt19937 rng(static_cast<std::uint32_t>(X + Y));
    d.lakes.resize(2);
    for (std::int64_t c = 0; c < std::int64_t{X} * Y; ++c) {
      if (rng() % 3 != 0) continue;
      const int k = static_cast<int>(rng() % 2);
      d.lake[c] = k + 1;
      d.lakes[k].area += CellArea(static_cast<std::int32_t>(c / X), X, Y);
    }
    const std::string text = Geo(d, FindRivers(d, 0.5));
    const std::string file = dir.Put("tiny.geojson", Bytes(text.begin(), text.end()));
    const Checked c = CheckWithPython(dir, file);
    EXPECT_TRUE(c.ok && (c.report.find("invalid 0\n") != std::string::npos ||
                         c.report.find("invalid unchecked\n") != std::string::npos))
        << X << " x " << Y << ": " << c.report;
  }
}

// GDAL's ogrinfo (gdal-bin), a reader that shares nothing with ours: the
// features, their geometry types and the extent, and GEOS's validity through
// its SQLite dialect.
TEST(GeoJson, ReadsBackWithOgrinfo) {
  if (!HaveProgram("/usr/bin/ogrinfo")) GTEST_SKIP() << "needs ogrinfo (gdal-bin)";
  ScratchDir dir;
  const Drainage d = WithLakes(64, 32, 64);
  const RiverNetwork net = FindRivers(d, 0.5);
  const std::string text = Geo(d, net);
  const std::string file = dir.Put("map.geojson", Bytes(text.begin(), text.end()));
  const CommandOutput info = RunCommand("/usr/bin/ogrinfo -ro -al -so '" + file + "' 2>&1");
  ASSERT_EQ(info.status, 0) << info.out;
  const std::string count = "Feature Count: " + std::to_string(net.lines.size() + d.lakes.size());
  EXPECT_NE(info.out.find(count), std::string::npos) << info.out;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const std::size_t at = info.out.find("Extent: ");
  ASSERT_NE(at, std::string::npos) << info.out;
  ASSERT_EQ(
      std::sscanf(info.out.c_str() + at, "Extent: (%lf, %lf) - (%lf, %lf)", &x0, &y0, &x1, &y1), 4)
      << info.out;
  EXPECT_GE(x0, -180.0);
  EXPECT_GE(y0, -90.0);
  EXPECT_LE(x1, 180.0);
  EXPECT_LE(y1, 90.0);
  // Every feature's geometry as ogrinfo reads it.
  const CommandOutput all = RunCommand("/usr/bin/ogrinfo -ro -al -q '" + file + "' 2>&1");
  ASSERT_EQ(all.status, 0) << all.out;
  std::istringstream lines(all.out);
  int polygons = 0, multipolygons = 0, linestrings = 0, multilinestrings = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string word = line.substr(first, line.find(' ', first) - first);
    polygons += word == "POLYGON";
    multipolygons += word == "MULTIPOLYGON";
    linestrings += word == "LINESTRING";
    multilinestrings += word == "MULTILINESTRING";
  }
  EXPECT_EQ(polygons, 2);
  EXPECT_EQ(multipolygons, 3);
  const LineKinds kinds = Kinds(net, d);
  EXPECT_EQ(linestrings, kinds.whole);
  EXPECT_EQ(multilinestrings, kinds.cut);
  EXPECT_GT(kinds.cut, 0);
  const CommandOutput valid = RunCommand(
      "/usr/bin/ogrinfo -ro -q -dialect SQLite -sql \"SELECT COUNT(*) AS bad FROM map WHERE "
      "geometry IS NOT NULL AND NOT ST_IsValid(geometry)\" '" +
      file + "' 2>&1");
  if (valid.status == 0 && valid.out.find("bad (Integer) =") != std::string::npos) {
    EXPECT_NE(valid.out.find("bad (Integer) = 0"), std::string::npos) << valid.out;
  }
}

}  // namespace
}  // namespace faultmap
