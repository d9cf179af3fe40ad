#include "climate/climate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "classify/palette.h"
#include "classify/sealevel.h"
#include "faultmap/faultmap.h"
#include "terrain/random.h"

namespace faultmap {
namespace {

// A map drawn as text, one string a row, every row the same width: '~' is
// water (height 0), a digit d land d fault steps above the sea level, which
// stands at 10 in a range of 0 to 20. With a relief of 20 km a step is 1 km.
struct Drawn {
  std::int32_t X = 0, Y = 0;
  std::vector<float> heights;
  std::vector<std::uint8_t> classes;

  ClimateInput Input() const {
    ClimateInput in;
    in.X = X;
    in.Y = Y;
    in.heights = heights;
    in.min = 0.0;
    in.max = 20.0;
    in.sea_level = 10.0;
    in.classes = classes;
    return in;
  }
};

Drawn Draw(const std::vector<std::string>& rows) {
  Drawn d;
  d.Y = static_cast<std::int32_t>(rows.size());
  d.X = static_cast<std::int32_t>(rows[0].size());
  for (const std::string& row : rows) {
    for (const char c : row) {
      const bool water = c == '~';
      d.heights.push_back(water ? 0.0f : static_cast<float>(10 + (c - '0')));
      d.classes.push_back(water ? 8 : 20);
    }
  }
  return d;
}

ClimateOptions Relief20() {
  ClimateOptions o;
  o.relief_km = 20.0;
  return o;
}

TEST(Climate, SeaLevelTemperatureFollowsTheCosineOfLatitude) {
  const ClimateOptions earth;
  struct Case {
    double latitude, expected;
  };
  for (const Case c : {Case{0, 27.0}, Case{90, -20.0}, Case{-90, -20.0}, Case{60, 3.5},
                       Case{-60, 3.5}, Case{30, -20.0 + 47.0 * std::sqrt(3.0) / 2.0}}) {
    EXPECT_NEAR(SeaLevelTemperature(c.latitude, earth), c.expected, 1e-12) << c.latitude;
  }
  ClimateOptions hot;
  hot.equator = 40.0;
  hot.pole = 10.0;
  EXPECT_NEAR(SeaLevelTemperature(60, hot), 25.0, 1e-12);
}

TEST(Climate, RowsAndWindBands) {
  EXPECT_DOUBLE_EQ(RowLatitude(0, 2), 45.0);
  EXPECT_DOUBLE_EQ(RowLatitude(1, 2), -45.0);
  EXPECT_DOUBLE_EQ(RowLatitude(0, 1), 0.0);
  EXPECT_DOUBLE_EQ(RowLatitude(2, 6), 15.0);
  struct Case {
    double latitude, share;
  };
  for (const Case c :
       {Case{0, 0}, Case{25, 0}, Case{-25, 0}, Case{30, 0.5}, Case{-30, 0.5}, Case{35, 1},
        Case{45, 1}, Case{55, 1}, Case{60, 0.5}, Case{65, 0}, Case{90, 0}, Case{27.5, 0.15625}}) {
    EXPECT_DOUBLE_EQ(WesterlyShare(c.latitude), c.share) << c.latitude;
  }
}

TEST(Climate, TemperatureFallsByTheLapseRateExactly) {
  const Drawn d = Draw({
      "~~0123456789~~",
      "~~9876543210~~",
      "~~0000000000~~",
  });
  const ClimateOptions options = Relief20();
  const ClimateLayers layers = ComputeClimate(d.Input(), options, 1);
  for (std::int32_t y = 0; y < d.Y; ++y) {
    const double sea = SeaLevelTemperature(RowLatitude(y, d.Y), options);
    for (std::int32_t x = 0; x < d.X; ++x) {
      const std::size_t i = static_cast<std::size_t>(std::int64_t{y} * d.X + x);
      const double km = d.classes[i] < kFirstLand ? 0.0 : d.heights[i] - 10.0;
      // Exactly the sea's temperature less 6.5 degrees a kilometre, rounded once to float.
      EXPECT_EQ(layers.temperature[i], static_cast<float>(sea - 6.5 * km)) << x << "," << y;
      EXPECT_NEAR(layers.temperature[i] - static_cast<float>(sea), -6.5 * km, 1e-5);
    }
  }
}

TEST(Climate, ReliefScalesTheHeights) {
  // 10 km over a range of 20 steps: half a kilometre a step.
  const Drawn d = Draw({"~4~"});
  ClimateOptions options;
  options.relief_km = 10.0;
  const ClimateLayers layers = ComputeClimate(d.Input(), options, 1);
  EXPECT_EQ(layers.temperature[1], static_cast<float>(SeaLevelTemperature(0.0, options) - 13.0));
  EXPECT_EQ(layers.temperature[0], static_cast<float>(SeaLevelTemperature(0.0, options)));
}

// The sum of a row's precipitation over columns [from, to).
double Rain(const ClimateLayers& layers, const Drawn& d, std::int32_t y, std::int32_t from,
            std::int32_t to) {
  double sum = 0.0;
  for (std::int32_t x = from; x < to; ++x) sum += layers.precipitation[y * d.X + x];
  return sum;
}

TEST(Climate, ARidgeAcrossTheWindCastsARainShadow) {
  // At 45 degrees the westerlies blow toward higher columns; at 15 degrees the
  // trade winds toward lower ones: the same coast and ridge, mirrored.
  struct Case {
    std::int32_t rows, row;
    std::string ridge, flat;
    std::int32_t windward, lee;  // the first column of four
  };
  const Case cases[] = {
      {2, 0, "~~~~~~~~~~~~~~~~0000033300000000~~~~~~~~", "~~~~~~~~~~~~~~~~0000000000000000~~~~~~~~",
       18, 24},
      {6, 2, "~~~~~~~~0000000033300000~~~~~~~~~~~~~~~~", "~~~~~~~~0000000000000000~~~~~~~~~~~~~~~~",
       18, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ridge);
    const Drawn ridge = Draw(std::vector<std::string>(static_cast<std::size_t>(c.rows), c.ridge));
    const Drawn flat = Draw(std::vector<std::string>(static_cast<std::size_t>(c.rows), c.flat));
    const ClimateLayers wet = ComputeClimate(ridge.Input(), Relief20(), 1);
    const ClimateLayers dry = ComputeClimate(flat.Input(), Relief20(), 1);
    const double windward = Rain(wet, ridge, c.row, c.windward, c.windward + 4);
    const double lee = Rain(wet, ridge, c.row, c.lee, c.lee + 4);
    EXPECT_GT(windward, 0.0);
    EXPECT_LT(lee, windward / 2);
    // Against the same land without the ridge: wetter before it, drier after.
    EXPECT_GT(windward, Rain(dry, flat, c.row, c.windward, c.windward + 4));
    EXPECT_LT(lee, Rain(dry, flat, c.row, c.lee, c.lee + 4));
  }
}

TEST(Climate, WetterAtTheEquatorThanNearThirtyDegrees) {
  // An all-sea planet: the rain follows the bands' convergence and warmth.
  const Drawn sea = Draw(std::vector<std::string>(36, std::string(72, '~')));
  const ClimateLayers layers = ComputeClimate(sea.Input(), {}, 1);
  const auto at = [&](std::int32_t y) {
    return layers.precipitation[static_cast<std::size_t>(y) * 72];
  };
  // Rows of 5 degrees: 17 and 18 straddle the equator, 11 and 24 lie at 32.5
  // degrees north and south, 7 at 52.5 north, 0 at the pole.
  EXPECT_GT(at(17), 2.0 * at(11));
  EXPECT_GT(at(18), 2.0 * at(24));
  EXPECT_GT(at(7), 2.0 * at(11));  // the polar front
  EXPECT_GT(at(7), 5.0 * at(0));
  EXPECT_GT(at(17), 2000.0);
  EXPECT_LT(at(11), 1000.0);
}

TEST(Climate, TheSweepsWrapAtTheSeam) {
  // Turning the planet about its axis turns its layers with it: the sweeps
  // have no start but the one they wrap round to.
  const std::string row = "~~~~00000012345543210000~~~~~~~~~~~~0000330000~~~~";
  const Drawn d = Draw(std::vector<std::string>(8, row));
  const ClimateLayers base = ComputeClimate(d.Input(), Relief20(), 1);
  for (const std::size_t shift : {1u, 7u, 20u}) {
    std::string turned = row.substr(shift) + row.substr(0, shift);
    const Drawn t = Draw(std::vector<std::string>(8, turned));
    const ClimateLayers moved = ComputeClimate(t.Input(), Relief20(), 1);
    for (std::int32_t y = 0; y < d.Y; ++y) {
      for (std::int32_t x = 0; x < d.X; ++x) {
        const std::size_t from = static_cast<std::size_t>(std::int64_t{y} * d.X) +
                                 (x + shift) % static_cast<std::size_t>(d.X);
        const std::size_t to = static_cast<std::size_t>(std::int64_t{y} * d.X + x);
        EXPECT_NEAR(moved.precipitation[to], base.precipitation[from],  // row y, column x
                    1e-5 * base.precipitation[from] + 1e-6)
            << y << " " << x << " shift " << shift;
        EXPECT_EQ(moved.temperature[to], base.temperature[from]);
      }
    }
  }
}

// FreezeColdest as plainly as it can be said: each hemisphere's cells sorted
// by (temperature, distance of their row from the pole), and every cell up to
// and including the one that passes the budget, and those that tie with it.
ClimateIce FreezeColdestLiteral(std::vector<std::uint8_t>& classes, std::int32_t X, std::int32_t Y,
                                const std::vector<float>& temperature, std::int32_t PercentIce) {
  const std::int64_t cells = std::int64_t{X} * Y;
  const std::int64_t budget = PercentOfCells(PercentIce, cells);
  ClimateIce ice;
  if (budget <= 0 || cells < budget) return ice;
  const std::int32_t middle = (Y + 1) / 2;
  for (const bool north : {true, false}) {
    struct Cell {
      float t;
      std::int32_t rank;
      std::int64_t at;
    };
    std::vector<Cell> list;
    for (std::int32_t y = north ? 0 : middle; y < (north ? middle : Y); ++y) {
      for (std::int32_t x = 0; x < X; ++x) {
        const std::int64_t at = std::int64_t{y} * X + x;
        list.push_back({temperature[at], north ? y : Y - 1 - y, at});
      }
    }
    const auto before = [](const Cell& a, const Cell& b) {
      return a.t != b.t ? a.t < b.t : a.rank < b.rank;
    };
    std::sort(list.begin(), list.end(), before);
    std::int64_t n = 0;
    for (const Cell& c : list) {
      const auto k = static_cast<std::size_t>(budget);
      if (k < list.size() && before(list[k], c)) break;
      classes[c.at] = static_cast<std::uint8_t>(Frozen(classes[c.at]));
      ++n;
    }
    (north ? ice.North : ice.South) = n;
  }
  return ice;
}

TEST(Climate, FreezeColdestTakesTheColdestCellsOfEachHemisphere) {
  // Random temperatures on few values, so that many tie, on awkward sizes.
  struct Size {
    std::int32_t X, Y;
  };
  for (const Size size : {Size{1, 1}, Size{13, 9}, Size{6, 5}, Size{40, 64}, Size{1, 37}}) {
    Random random(static_cast<std::uint32_t>(size.X * 100 + size.Y));
    const std::size_t cells = static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y);
    std::vector<float> temperature(cells);
    std::vector<std::uint8_t> classes(cells);
    for (std::size_t i = 0; i < cells; ++i) {
      temperature[i] = static_cast<float>(random.rand() % 12) - 4.5f;
      classes[i] = static_cast<std::uint8_t>(1 + random.rand() % 31);
    }
    for (const std::int32_t percent : {-3, 0, 1, 5, 10, 30, 49, 50, 60, 100, 101}) {
      SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y) + " ice " +
                   std::to_string(percent));
      std::vector<std::uint8_t> expected = classes;
      const ClimateIce literal =
          FreezeColdestLiteral(expected, size.X, size.Y, temperature, percent);
      for (const int threads : {1, 2, 3, 7, AvailableCores()}) {
        std::vector<std::uint8_t> got = classes;
        const ClimateIce ice = FreezeColdest(got, size.X, size.Y, temperature, percent, threads);
        EXPECT_EQ(got, expected) << threads << " threads";
        EXPECT_EQ(ice.North, literal.North);
        EXPECT_EQ(ice.South, literal.South);
      }
      // More than the budget, by less than a row, unless the hemisphere froze whole.
      const std::int64_t budget = PercentOfCells(percent, std::int64_t{size.X} * size.Y);
      const std::int64_t north_cells = std::int64_t{(size.Y + 1) / 2} * size.X;
      const std::int64_t south_cells = std::int64_t{size.Y / 2} * size.X;
      for (const auto& [ice, hemisphere] :
           {std::pair{literal.North, north_cells}, std::pair{literal.South, south_cells}}) {
        if (budget <= 0 || budget > std::int64_t{size.X} * size.Y) {
          EXPECT_EQ(ice, 0);
        } else if (hemisphere <= budget) {
          EXPECT_EQ(ice, hemisphere);
        } else {
          EXPECT_GT(ice, budget);
          EXPECT_LE(ice, budget + size.X);
        }
      }
    }
  }
}

TEST(Climate, FreezeColdestTurnsWaterAndLandToTheirIce) {
  // Two rows of four: the north's coldest cell is water, the south's land.
  std::vector<std::uint8_t> classes = {3, 20, 31, 16, 15, 16, 25, 1};
  const std::vector<float> t = {-9, 0, 1, 2, 5, 4, -30, 6};
  // A budget of 1 (13 % of 8): each hemisphere takes two cells.
  const ClimateIce ice = FreezeColdest(classes, 4, 2, t, 13, 1);
  EXPECT_EQ(ice.North, 2);
  EXPECT_EQ(ice.South, 2);
  const std::vector<std::uint8_t> expected = {32, 37, 31, 16, 15, 33, 42, 1};
  EXPECT_EQ(classes, expected);
}

}  // namespace
}  // namespace faultmap
