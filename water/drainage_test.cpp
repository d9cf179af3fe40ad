#include "water/drainage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "classify/palette.h"
#include "core/parallel.h"
#include "faultmap/faultmap.h"

namespace faultmap {
namespace {

// A map drawn as text, one string a row from the north: '~' is water at height
// 0, a digit land of that height.
struct Drawing {
  std::int32_t X = 0, Y = 0;
  std::vector<float> heights;
  std::vector<std::uint8_t> outlet;
  DrainageInput input() const { return {X, Y, heights, outlet, {}}; }
};

Drawing Draw(const std::vector<std::string>& rows) {
  Drawing m;
  m.Y = static_cast<std::int32_t>(rows.size());
  m.X = static_cast<std::int32_t>(rows[0].size());
  for (const std::string& row : rows) {
    EXPECT_EQ(row.size(), rows[0].size());
    for (const char c : row) {
      m.outlet.push_back(c == '~' ? 1 : 0);
      m.heights.push_back(c == '~' ? 0.0f : static_cast<float>(c - '0'));
    }
  }
  return m;
}

std::int64_t At(const Drawing& m, std::int32_t x, std::int32_t y) {
  return std::int64_t{y} * m.X + x;
}

Drainage DrainWith(const DrainageInput& input, double lake_min, int threads = 1) {
  return Drain(input, {.lake_min = lake_min, .threads = threads});
}

// The outlet a cell's directions lead to, -1 if they go round (or on for more
// steps than there are cells).
std::int64_t OutletOf(const Drainage& d, std::int64_t c) {
  for (std::int64_t steps = 0; steps <= static_cast<std::int64_t>(d.direction.size()); ++steps) {
    const std::int64_t next = Downstream(d, c);
    if (next < 0) return c;
    c = next;
  }
  return -1;
}

// Everything Drain promises of any map: directions that reach an outlet from
// every cell (outlets exactly the water, or one sink on a map without it); each
// cell's flow its area plus its upstream neighbours' in the order of their
// directions, to the bit; the flow into the outlets the area of the rest; each
// lake whole, level, and leading through itself to its one outlet, which leads
// out of it.
void ExpectSound(const DrainageInput& in, const Drainage& d) {
  const std::int64_t N = std::int64_t{in.X} * in.Y;
  ASSERT_EQ(d.direction.size(), static_cast<std::size_t>(N));
  ASSERT_EQ(d.flow.size(), static_cast<std::size_t>(N));
  ASSERT_EQ(d.lake.size(), static_cast<std::size_t>(N));
  bool water = false;
  for (std::int64_t c = 0; c < N; ++c) water = water || in.outlet[c] != 0;
  std::int64_t sinks = 0;
  long double rest = 0.0L, into = 0.0L;
  // Known to reach an outlet: 1; being followed: 2.
  std::vector<std::uint8_t> state(N);
  for (std::int64_t c = 0; c < N; ++c) {
    const double area = CellArea(static_cast<std::int32_t>(c / in.X), in.X, in.Y);
    if (in.outlet[c] != 0) {
      ASSERT_EQ(d.direction[c], kOutlet) << c;
    } else if (d.direction[c] == kOutlet) {
      ++sinks;
    } else {
      ASSERT_LT(d.direction[c], 8) << c;
      ASSERT_GE(Downstream(d, c), 0) << c;
    }
    if (d.direction[c] == kOutlet) {
      into += d.flow[c] - area;
    } else {
      rest += area;
    }
    // The flow, summed as the header says.
    double sum = area;
    for (int k = 0; k < 8; ++k) {
      const std::int64_t n = NeighbourCell(in.X, in.Y, c, k);
      bool again = n < 0 || n == c;
      for (int j = 0; j < k && !again; ++j) again = NeighbourCell(in.X, in.Y, c, j) == n;
      if (!again && Downstream(d, n) == c) sum += d.flow[n];
    }
    ASSERT_EQ(d.flow[c], sum) << c;
    // No cycles.
    std::vector<std::int64_t> path;
    std::int64_t p = c;
    while (state[p] == 0 && d.direction[p] != kOutlet) {
      state[p] = 2;
      path.push_back(p);
      p = Downstream(d, p);
    }
    ASSERT_NE(state[p], 2) << "directions go round through " << p;
    for (const std::int64_t q : path) state[q] = 1;
    state[p] = 1;
  }
  EXPECT_EQ(sinks, water ? 0 : 1);
  EXPECT_NEAR(static_cast<double>(into), static_cast<double>(rest),
              1e-12 * static_cast<double>(rest) + 1e-300);

  std::vector<std::int64_t> cells(d.lakes.size());
  std::vector<double> area(d.lakes.size());
  for (std::int64_t c = 0; c < N; ++c) {
    if (d.lake[c] == 0) continue;
    ASSERT_GE(d.lake[c], 1);
    ASSERT_LE(d.lake[c], static_cast<std::int32_t>(d.lakes.size()));
    const Lake& lake = d.lakes[d.lake[c] - 1];
    ++cells[d.lake[c] - 1];
    area[d.lake[c] - 1] += CellArea(static_cast<std::int32_t>(c / in.X), in.X, in.Y);
    EXPECT_LE(in.heights[c], lake.level);
    EXPECT_EQ(in.outlet[c], 0);
    // Through the lake to its outlet.
    std::int64_t p = c;
    while (p != lake.outlet) {
      ASSERT_EQ(d.lake[p], d.lake[c]) << "lake " << d.lake[c] << " left before its outlet";
      p = Downstream(d, p);
    }
  }
  for (std::size_t k = 0; k < d.lakes.size(); ++k) {
    const Lake& lake = d.lakes[k];
    EXPECT_EQ(lake.cells, cells[k]);
    EXPECT_NEAR(lake.area, area[k], 1e-12 * area[k]);
    ASSERT_EQ(d.lake[lake.outlet], static_cast<std::int32_t>(k + 1));
    const std::int64_t beyond = Downstream(d, lake.outlet);
    ASSERT_GE(beyond, 0);
    EXPECT_NE(d.lake[beyond], static_cast<std::int32_t>(k + 1)) << "lake " << k + 1;
    if (k > 0) {
      EXPECT_LT(d.lakes[k - 1].outlet, lake.outlet);
    }
  }
}

// A bowl of 1s walled by 9s with a pass of 5 to the sea on the east: it fills
// to 5 and spills over the pass. A lake with lake_min 0; with a lake_min above
// its area the same cells drain across it as a flat, still to the pass.
TEST(Drainage, BowlFillsToItsRimAndSpillsAtItsLowestPass) {
  const Drawing m = Draw({
      "~~~~~~~~~",
      "~9999999~",
      "~9111119~",
      "~9111115~",
      "~9111119~",
      "~9999999~",
      "~~~~~~~~~",
  });
  const std::int64_t pass = At(m, 7, 3);
  const Drainage lake = DrainWith(m.input(), 0.0);
  ExpectSound(m.input(), lake);
  ASSERT_EQ(lake.lakes.size(), 1u);
  EXPECT_EQ(lake.lakes[0].level, 5.0f);
  EXPECT_EQ(lake.lakes[0].cells, 15);
  // The lowest-numbered cell of the lake beside the pass.
  EXPECT_EQ(lake.lakes[0].outlet, At(m, 6, 2));
  EXPECT_EQ(Downstream(lake, lake.lakes[0].outlet), pass);
  EXPECT_EQ(Downstream(lake, pass), At(m, 8, 3));
  double inside = 0.0;
  for (std::int32_t y = 2; y <= 4; ++y) {
    for (std::int32_t x = 2; x <= 6; ++x) {
      EXPECT_EQ(lake.lake[At(m, x, y)], 1);
      inside += CellArea(y, m.X, m.Y);
    }
  }
  EXPECT_NEAR(lake.lakes[0].area, inside, 1e-15);
  EXPECT_NEAR(lake.flow[pass], inside + CellArea(3, m.X, m.Y), 1e-15);

  const Drainage flat = DrainWith(m.input(), inside);
  ExpectSound(m.input(), flat);
  EXPECT_TRUE(flat.lakes.empty());
  for (std::int32_t y = 2; y <= 4; ++y) {
    for (std::int32_t x = 2; x <= 6; ++x) {
      EXPECT_EQ(flat.lake[At(m, x, y)], 0);
      std::int64_t p = At(m, x, y);
      while (m.heights[p] == 1.0f) p = Downstream(flat, p);
      EXPECT_EQ(p, pass) << x << "," << y;
    }
  }
  EXPECT_DOUBLE_EQ(flat.flow[pass], lake.flow[pass]);
  // The cells beside the pass step straight onto it.
  EXPECT_EQ(flat.direction[At(m, 6, 3)], 0);
}

// A plateau of 5s under a wall of 9s to the north, its only lower edge two 3s
// in the south wall. Every step over it comes nearer the lower edge, or, as
// near, goes farther from the higher ground.
TEST(Drainage, FlatPlateauDrainsTowardItsLowerEdgeAndAwayFromHigherGround) {
  const Drawing m = Draw({
      "~~~~~~~~~~~~",
      "~9999999999~",
      "~9555555559~",
      "~9555555559~",
      "~9555555559~",
      "~9555555559~",
      "~9999339999~",
      "~~~~~~~~~~~~",
  });
  const Drainage d = DrainWith(m.input(), 0.0);
  ExpectSound(m.input(), d);
  EXPECT_TRUE(d.lakes.empty());
  // Distances in steps (the plateau is a rectangle, so they are Chebyshev
  // distances) from the plateau's cells with a way down, and from the 9s.
  const auto distance = [&](std::int64_t c, auto&& is_source) {
    std::int64_t best = 1 << 20;
    for (std::int64_t s = 0; s < std::int64_t{m.X} * m.Y; ++s) {
      if (!is_source(s)) continue;
      best = std::min(best, std::max(std::abs(s % m.X - c % m.X), std::abs(s / m.X - c / m.X)));
    }
    return best;
  };
  const auto plateau = [&](std::int64_t s) { return m.heights[s] == 5.0f && m.outlet[s] == 0; };
  const auto lower_edge = [&](std::int64_t s) {
    return plateau(s) && m.heights[Downstream(d, s)] < 5.0f;
  };
  const auto higher = [&](std::int64_t s) { return m.heights[s] == 9.0f; };
  std::int64_t flat_cells = 0;
  for (std::int64_t c = 0; c < std::int64_t{m.X} * m.Y; ++c) {
    if (!plateau(c) || lower_edge(c)) continue;
    ++flat_cells;
    const std::int64_t n = Downstream(d, c);
    ASSERT_TRUE(plateau(n)) << c;
    const std::int64_t low = distance(c, lower_edge), next_low = distance(n, lower_edge);
    EXPECT_LE(next_low, low) << c;
    if (next_low == low) {
      EXPECT_GT(distance(n, higher), distance(c, higher)) << c;
    }
    std::int64_t p = c;
    while (!lower_edge(p)) p = Downstream(d, p);
    EXPECT_EQ(m.heights[Downstream(d, p)], 3.0f);
  }
  EXPECT_EQ(flat_cells, 32 - 4);
}

// A ridge of 8s between two slopes to the sea: the ridge's west splits off to
// the west, its east (and the ridge, east being the first direction of equal
// falls) to the east, which is the seam's far side of the same sea.
TEST(Drainage, RidgeSplitsTwoBasins) {
  const Drawing m = Draw({
      "~~~~~~~~~~",
      "~999999999",
      "~234585432",
      "~234585432",
      "~234585432",
      "~999999999",
      "~~~~~~~~~~",
  });
  const Drainage d = DrainWith(m.input(), 0.0);
  ExpectSound(m.input(), d);
  for (std::int32_t y = 2; y <= 4; ++y) {
    const double row = CellArea(y, m.X, m.Y);
    EXPECT_EQ(d.direction[At(m, 5, y)], 0) << y;
    EXPECT_DOUBLE_EQ(d.flow[At(m, 1, y)], 4 * row) << y;
    EXPECT_DOUBLE_EQ(d.flow[At(m, 9, y)], 5 * row) << y;
    for (std::int32_t x = 1; x <= 9; ++x) {
      // West of the ridge everything runs west, east of it east.
      const int dx = kDirectionDx[d.direction[At(m, x, y)]];
      EXPECT_EQ(dx, x < 5 ? -1 : 1) << x << "," << y;
    }
  }
}

// Water runs over the seam (column X - 1 to column 0) and over each pole (row
// 0's cell x to x + X / 2, and likewise in the last row).
TEST(Drainage, FlowCrossesTheSeamAndThePoles) {
  const Drawing seam = Draw({
      "9999999",
      "3~99965",
      "9999999",
  });
  const Drainage s = DrainWith(seam.input(), 0.0);
  ExpectSound(seam.input(), s);
  EXPECT_EQ(s.direction[At(seam, 6, 1)], 0);
  EXPECT_EQ(Downstream(s, At(seam, 6, 1)), At(seam, 0, 1));
  EXPECT_EQ(Downstream(s, At(seam, 5, 1)), At(seam, 6, 1));
  EXPECT_GT(s.flow[At(seam, 0, 1)], s.flow[At(seam, 6, 1)]);

  const Drawing pole = Draw({
      "59992399",
      "99999~99",
      "59992399",
  });
  const Drainage p = DrainWith(pole.input(), 0.0);
  ExpectSound(pole.input(), p);
  EXPECT_EQ(p.direction[At(pole, 0, 0)], 6);
  EXPECT_EQ(Downstream(p, At(pole, 0, 0)), At(pole, 4, 0));
  EXPECT_EQ(p.direction[At(pole, 0, 2)], 2);
  EXPECT_EQ(Downstream(p, At(pole, 0, 2)), At(pole, 4, 2));
  EXPECT_GE(p.flow[At(pole, 4, 0)], CellArea(0, 8, 3) + p.flow[At(pole, 0, 0)]);
}

// The steps of the seam and pole rules, both ways round.
TEST(Drainage, NeighboursAcrossTheSeamAndThePoles) {
  struct Case {
    std::int32_t X, Y, x, y;
    int d;
    std::int64_t to;  // x + X * y, or -1
  };
  const Case cases[] = {
      {8, 4, 7, 1, 0, 0 + 8 * 1},  // east over the seam
      {8, 4, 0, 2, 4, 7 + 8 * 2},  // west over the seam
      {8, 4, 1, 0, 6, 5},          // north over the pole: x + X / 2
      {8, 4, 1, 0, 5, 4},          // north-west: x - 1 + X / 2
      {8, 4, 1, 0, 7, 6},          // north-east
      {8, 4, 6, 3, 2, 2 + 8 * 3},  // south over the pole, modulo X
      {8, 4, 7, 3, 1, 4 + 8 * 3},  // south-east over both
      {7, 3, 1, 0, 6, 4},          // odd X: x + (X - 1) / 2
      {7, 3, 1, 0, 7, 5},          // and x + (X + 1) / 2
      {7, 3, 1, 0, 5, -1},         // and nothing more
      {1, 3, 0, 1, 0, -1},         // a step back to the cell itself
      {2, 1, 0, 0, 6, 1},          // one row: both poles in it
      {3, 3, 1, 1, 3, 0 + 3 * 2},  // a plain step
  };
  for (const Case& c : cases) {
    const std::int64_t from = c.x + std::int64_t{c.X} * c.y;
    EXPECT_EQ(NeighbourCell(c.X, c.Y, from, c.d), c.to) << c.X << "x" << c.Y << " " << c.d;
  }
  // Every neighbour a neighbour both ways.
  for (const auto& [X, Y] : {std::pair{8, 4}, {7, 3}, {5, 1}, {2, 2}, {1, 4}, {3, 1}}) {
    for (std::int64_t c = 0; c < std::int64_t{X} * Y; ++c) {
      for (int d = 0; d < 8; ++d) {
        const std::int64_t n = NeighbourCell(X, Y, c, d);
        if (n < 0) continue;
        bool back = false;
        for (int e = 0; e < 8; ++e) back = back || NeighbourCell(X, Y, n, e) == c;
        EXPECT_TRUE(back) << X << "x" << Y << " " << c << " " << d;
      }
    }
  }
}

// A map without water drains to its lowest cell, the first of equals.
TEST(Drainage, LandWithoutWaterDrainsToItsLowestCell) {
  const Drawing m = Draw({
      "5556",
      "4394",
      "4239",
      "5555",
  });
  const Drainage d = DrainWith(m.input(), 0.0);
  ExpectSound(m.input(), d);
  for (std::int64_t c = 0; c < 16; ++c) EXPECT_EQ(OutletOf(d, c), At(m, 1, 2)) << c;
  EXPECT_NEAR(d.flow[At(m, 1, 2)], 1.0, 1e-15);
  const Drawing level = Draw({"333", "333"});
  const Drainage e = DrainWith(level.input(), 0.0);
  ExpectSound(level.input(), e);
  EXPECT_EQ(e.direction[0], kOutlet);
  EXPECT_TRUE(e.lakes.empty());
  const Drawing sea = Draw({"~~", "~~"});
  const Drainage f = DrainWith(sea.input(), 0.0);
  ExpectSound(sea.input(), f);
  EXPECT_EQ(f.flow[3], CellArea(1, 2, 2));
}

// Small awkward maps of random heights, sea and sizes: every promise holds.
TEST(Drainage, SmallRandomMapsAreSound) {
  std::uint32_t state = 12345;
  const auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 5}, {2, 3},  {3, 1},
                                                         {5, 4}, {7, 7}, {16, 9}, {33, 17}};
  for (const auto& [X, Y] : sizes) {
    for (int water : {0, 5, 30}) {
      for (int levels : {3, 1000}) {
        Drawing m;
        m.X = X;
        m.Y = Y;
        for (std::int64_t c = 0; c < std::int64_t{X} * Y; ++c) {
          m.heights.push_back(static_cast<float>(next() % levels));
          m.outlet.push_back(
              static_cast<std::uint8_t>(next() % 100 < static_cast<std::uint32_t>(water)));
        }
        for (const double lake_min : {0.0, 0.01}) {
          SCOPED_TRACE(std::to_string(X) + "x" + std::to_string(Y) + " water " +
                       std::to_string(water) + " levels " + std::to_string(levels));
          ExpectSound(m.input(), DrainWith(m.input(), lake_min));
        }
      }
    }
  }
}

TEST(Drainage, RejectsWhatIsNotAMap) {
  const Drawing m = Draw({"12", "3~"});
  DrainageInput in = m.input();
  in.X = 0;
  EXPECT_THROW(Drain(in, {}), std::invalid_argument);
  in = m.input();
  in.heights = in.heights.first(3);
  EXPECT_THROW(Drain(in, {}), std::invalid_argument);
  std::vector<float> heights = m.heights;
  heights[1] = std::nanf("");
  in = m.input();
  in.heights = heights;
  EXPECT_THROW(Drain(in, {}), std::invalid_argument);
}

TEST(Drainage, CellAreasAddUpToOne) {
  for (const auto& [X, Y] : {std::pair{1, 1}, {3, 5}, {640, 320}, {1, 65535}, {65535, 2}}) {
    long double sum = 0.0L;
    for (std::int32_t y = 0; y < Y; ++y) sum += static_cast<long double>(CellArea(y, X, Y)) * X;
    EXPECT_NEAR(static_cast<double>(sum), 1.0, 1e-12) << X << "x" << Y;
  }
  // The rows are symmetric about the equator, and the formula's two forms agree.
  EXPECT_EQ(CellArea(0, 640, 320), CellArea(319, 640, 320));
  const double pi = 3.14159265358979323846;
  EXPECT_NEAR(CellArea(100, 640, 320),
              (std::sin(pi / 2 - 100 * pi / 320) - std::sin(pi / 2 - 101 * pi / 320)) / 1280,
              1e-17);
}

// A planet of the library's own, raw and smooth: sound, and the same to the bit
// at every thread count.
TEST(Drainage, RealPlanetIsSoundAtEveryThreadCount) {
  for (const double smooth : {0.0, 2.0}) {
    Planet planet;
    MakeOptions make;
    make.keep.heights = true;
    make.smooth = smooth;
    ASSERT_TRUE(planet.Make(
        {.width = 256, .height = 128, .seed = 7, .faults = 2000, .water = 60, .ice = 5}, make));
    const auto classes = planet.classes();
    std::vector<float> heights(classes.size());
    std::vector<std::uint8_t> outlet(classes.size());
    for (std::size_t c = 0; c < classes.size(); ++c) {
      heights[c] = smooth > 0.0 ? planet.smooth()[c] : static_cast<float>(planet.heights()[c]);
      outlet[c] = classes[c] < kFirstLand || classes[c] == kFirstIce ? 1 : 0;
    }
    const DrainageInput in{256, 128, heights, outlet, {}};
    for (const double lake_min : {0.0, 2e-5}) {
      SCOPED_TRACE("smooth " + std::to_string(smooth) + " lake_min " + std::to_string(lake_min));
      const Drainage one = DrainWith(in, lake_min, 1);
      ExpectSound(in, one);
      EXPECT_FALSE(one.lakes.empty());
      for (const int threads : {2, 3, 7, AvailableCores()}) {
        const Drainage many = DrainWith(in, lake_min, threads);
        EXPECT_EQ(many.direction, one.direction) << threads;
        EXPECT_EQ(many.lake, one.lake) << threads;
        EXPECT_EQ(std::memcmp(many.flow.data(), one.flow.data(), one.flow.size() * sizeof(double)),
                  0)
            << threads;
        ASSERT_EQ(many.lakes.size(), one.lakes.size());
        for (std::size_t k = 0; k < one.lakes.size(); ++k) {
          EXPECT_EQ(many.lakes[k].outlet, one.lakes[k].outlet);
          EXPECT_EQ(many.lakes[k].area, one.lakes[k].area);
        }
      }
    }
  }
}

}  // namespace
}  // namespace faultmap
