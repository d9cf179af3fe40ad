#include "view/shading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace faultmap {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The textbook hillshade, sun at azimuth 315 degrees (north-west) and 45 degrees
// up, for a slope rising gx per unit eastward and gy northward; 128 on the flat.
int Hillshade(double gx, double gy) {
  const double zenith = kPi / 4, azimuth = 315 * kPi / 180;
  const double slope = std::atan(std::hypot(gx, gy));
  // The way the slope faces (downhill), clockwise from north.
  const double facing = std::atan2(-gx, -gy);
  const double lit = std::cos(zenith) * std::cos(slope) +
                     std::sin(zenith) * std::sin(slope) * std::cos(azimuth - facing);
  return static_cast<int>(std::lround(128 * std::max(0.0, lit) / std::cos(zenith)));
}

// The textbook hillshade under any light: the sun at `azimuth` degrees clockwise
// from north and `altitude` above the horizon; 128 on the flat.
int HillshadeUnder(double azimuth_deg, double altitude_deg, double gx, double gy) {
  const double zenith = (90 - altitude_deg) * kPi / 180, azimuth = azimuth_deg * kPi / 180;
  const double slope = std::atan(std::hypot(gx, gy));
  const double facing = std::atan2(-gx, -gy);
  const double lit = std::cos(zenith) * std::cos(slope) +
                     std::sin(zenith) * std::sin(slope) * std::cos(azimuth - facing);
  return static_cast<int>(std::lround(128 * std::max(0.0, lit) / std::cos(zenith)));
}

// Heights column by column, as the raster holds them.
std::vector<std::int32_t> Plane(std::int32_t X, std::int32_t Y, std::int32_t east,
                                std::int32_t north) {
  std::vector<std::int32_t> h(static_cast<std::size_t>(X * Y));
  for (std::int32_t x = 0; x < X; ++x)
    for (std::int32_t y = 0; y < Y; ++y) h[x * Y + y] = east * x + north * (Y - 1 - y);
  return h;
}

// Planes facing each way: away from the seam and the poles, each cell's shade is
// the hillshade of the plane's slope, the range standing kReliefRows / 1000 of
// the map high and a column as wide as 2 Y / X rows.
TEST(Shading, PlanesTakeTheTextbookHillshade) {
  const std::int32_t X = 40, Y = 20;
  // Rise per column eastward and per row northward.
  struct {
    std::int32_t east, north;
  } const cases[] = {{0, 0},    {0, 100},    {100, 0},   {-100, 0},    {0, -100},
                     {37, -53}, {-250, 250}, {900, 900}, {-5000, 5000}};
  for (const auto& c : cases) {
    const std::vector<std::int32_t> h = Plane(X, Y, c.east, c.north);
    std::int32_t lo = h[0], hi = h[0];
    for (std::int32_t v : h) lo = std::min(lo, v), hi = std::max(hi, v);
    std::vector<std::uint8_t> shade(h.size());
    ComputeShade(h.data(), X, Y, lo, hi, shade.data(), 1);
    const double per_unit = hi > lo ? kReliefRows / 1000 * Y / (hi - lo) : 0;
    const double column = 2.0 * Y / X;
    const int want = Hillshade(c.east * per_unit / column, c.north * per_unit);
    for (std::int32_t y = 1; y + 1 < Y; ++y)
      for (std::int32_t x = 1; x + 1 < X; ++x)
        ASSERT_EQ(shade[y * X + x], want) << c.east << "," << c.north << " at " << x << "," << y;
  }
}

// What the shades mean, read off ComputeShade itself: a step between two
// halves of level ground. The ground keeps its colour; the step rising eastward
// faces west, toward the light from the north-west, and is brighter; rising
// westward it faces away and is darker; less so the taller the range it stands in.
TEST(Shading, FacingTheLightIsBrighter) {
  const auto shade_at = [](std::int32_t column, std::int32_t rise_east, std::int32_t relief) {
    const std::int32_t X = 40, Y = 200;
    std::vector<std::int32_t> h(static_cast<std::size_t>(X * Y));
    for (std::int32_t x = 0; x < X; ++x)
      for (std::int32_t y = 0; y < Y; ++y) h[x * Y + y] = x >= X / 2 ? rise_east : 0;
    const std::int32_t lo = std::min(0, rise_east), hi = std::max(0, rise_east);
    std::vector<std::uint8_t> shade(h.size());
    ComputeShade(h.data(), X, Y, lo, lo + (hi - lo) * relief, shade.data(), 1);
    return int{shade[(Y / 2) * X + column]};
  };
  EXPECT_EQ(shade_at(20, 0, 1), 128);
  EXPECT_EQ(shade_at(5, 100, 1), 128);
  EXPECT_GT(shade_at(20, 100, 1), 128);
  EXPECT_LT(shade_at(20, -100, 1), 128);
  EXPECT_LT(shade_at(20, 100, 10), shade_at(20, 100, 1));
  EXPECT_GT(shade_at(20, 100, 10), 128);
  EXPECT_GT(shade_at(20, -100, 10), shade_at(20, -100, 1));
  EXPECT_LT(shade_at(20, -100, 10), 128);

  // On a map ten times as wide the same step is ten times as steep: facing away,
  // so steep that no light falls on it, it is clamped to black.
  const std::int32_t X = 400, Y = 20;
  std::vector<std::int32_t> h(static_cast<std::size_t>(X * Y));
  for (std::int32_t x = 0; x < X; ++x)
    for (std::int32_t y = 0; y < Y; ++y) h[x * Y + y] = x >= X / 2 ? -100 : 0;
  std::vector<std::uint8_t> shade(h.size());
  ComputeShade(h.data(), X, Y, -100, 0, shade.data(), 1);
  EXPECT_EQ(shade[(Y / 2) * X + X / 2], 0);
  EXPECT_EQ(shade[(Y / 2) * X + 5], 128);
}

// The seam is no edge: a step between the last column and the first shades both,
// and nothing else. The top and bottom rows take one-sided slopes.
TEST(Shading, WrapsAtTheSeamAndReachesThePoles) {
  const std::int32_t X = 12, Y = 6;
  std::vector<std::int32_t> h(static_cast<std::size_t>(X) * Y, 0);
  for (std::int32_t y = 0; y < Y; ++y) h[(X - 1) * Y + y] = 100;  // the last column raised
  std::vector<std::uint8_t> shade(h.size());
  ComputeShade(h.data(), X, Y, 0, 100, shade.data(), 1);
  for (std::int32_t y = 0; y < Y; ++y) {
    for (std::int32_t x = 0; x < X; ++x) {
      // Column 0 rises westward (faces east, away from the light), column 10 rises
      // eastward (faces west, towards it).
      const int want = x == 0       ? Hillshade(-100 * 0.02 * Y / 100 / 2 / 1.0, 0)
                       : x == X - 2 ? Hillshade(100 * 0.02 * Y / 100 / 2 / 1.0, 0)
                                    : 128;
      EXPECT_EQ(shade[y * X + x], want) << x << "," << y;
    }
  }
  // A ramp towards the north pole: the top row's slope is the one to its
  // neighbour, not double it.
  std::vector<std::int32_t> ramp(static_cast<std::size_t>(X) * Y);
  for (std::int32_t x = 0; x < X; ++x)
    for (std::int32_t y = 0; y < Y; ++y) ramp[x * Y + y] = 1000 * (Y - 1 - y);
  ComputeShade(ramp.data(), X, Y, 0, 5000, shade.data(), 1);
  const double rise = 1000 * 0.02 * Y / 5000.0;
  for (std::int32_t y : {0, 3, Y - 1}) EXPECT_EQ(shade[y * X + 4], Hillshade(0, rise)) << y;
}

TEST(Shading, LevelWithoutARange) {
  const std::vector<std::int32_t> h = {5, -7, 9, 1, 1, 3};
  for (auto [lo, hi] : {std::pair{3, 3}, {9, -7}}) {
    std::vector<std::uint8_t> shade(h.size(), 0);
    ComputeShade(h.data(), 3, 2, lo, hi, shade.data(), 1);
    EXPECT_EQ(shade, std::vector<std::uint8_t>(h.size(), kFlatShade));
  }
}

// The inline rounding against the literal std::round form: the halves, the
// doubles next to each half and each whole number, the clamp's edge, the largest
// values, the smallest, +inf and NaN, and a sweep of random levels.
TEST(Shading, ShadeByteRoundsAsTheLiteralForm) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> levels = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                0.49999999999999994,
                                0.5,
                                254.49999999999997,
                                254.5,
                                255.0,
                                255.5,
                                256.0,
                                1e9,
                                2147483647.0,
                                2147483648.5,
                                1e300,
                                std::numeric_limits<double>::max(),
                                inf,
                                std::numeric_limits<double>::quiet_NaN()};
  for (int k = 0; k <= 1200; ++k) {
    // k / 2: every whole number and every half up to 600, and their neighbours.
    double v = k / 2.0;
    double below = v, above = v;
    levels.push_back(v);
    for (int step = 0; step < 3; ++step) {
      below = std::nextafter(below, -inf);
      above = std::nextafter(above, inf);
      if (below >= 0.0) levels.push_back(below);
      levels.push_back(above);
    }
  }
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> near(0.0, 300.0), wide(0.0, 1e6);
  for (int i = 0; i < 200000; ++i) levels.push_back(i % 2 == 0 ? near(random) : wide(random));
  for (const double level : levels) {
    ASSERT_EQ(ShadeByte(level), ShadeByteLiteral(level)) << level;
  }
#if defined(__SSE2__)
  // Two at a time, each level in either lane.
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    std::uint8_t pair[2] = {0, 0};
    ShadeBytePair(_mm_set_pd(levels[i + 1], levels[i]), pair);
    ASSERT_EQ(pair[0], ShadeByteLiteral(levels[i])) << levels[i];
    ASSERT_EQ(pair[1], ShadeByteLiteral(levels[i + 1])) << levels[i + 1];
  }
#endif
  EXPECT_EQ(ShadeByte(0.5), 1);
  EXPECT_EQ(ShadeByte(1.5), 2);
  EXPECT_EQ(ShadeByte(254.49999999999997), 254);
  EXPECT_EQ(ShadeByte(254.5), 255);
}

TEST(Shading, ShadeChannel) {
  struct {
    std::int32_t channel;
    std::uint8_t shade, want;
  } const cases[] = {{200, 128, 200}, {200, 64, 100}, {255, 255, 255}, {200, 255, 255},
                     {3, 64, 2},      {1, 64, 1},     {0, 200, 0},     {255, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(ShadeChannel(c.channel, c.shade), c.want);
}

// Real-valued heights row by row shade as the same whole heights column by column.
TEST(Shading, RowsOfFloatsShadeAsTheRaster) {
  const std::int32_t X = 50, Y = 23;
  std::vector<std::int32_t> columns(std::size_t{X} * Y);
  std::vector<float> rows(columns.size());
  for (std::int32_t x = 0; x < X; ++x) {
    for (std::int32_t y = 0; y < Y; ++y) {
      const std::int32_t h = (x * 37 + y * y * 11) % 97 - 40;
      columns[static_cast<std::size_t>(x) * Y + static_cast<std::size_t>(y)] = h;
      rows[static_cast<std::size_t>(y) * X + static_cast<std::size_t>(x)] = static_cast<float>(h);
    }
  }
  std::vector<std::uint8_t> want(columns.size()), got(columns.size());
  ComputeShade(columns.data(), X, Y, -40, 56, want.data(), 1);
  for (const int threads : {1, 3}) {
    ComputeShadeOfRows(rows.data(), X, Y, -40.0, 56.0, got.data(), threads);
    EXPECT_EQ(got, want) << threads;
  }
  ComputeShadeOfRows(rows.data(), X, Y, 5.0, 5.0, got.data(), 2);
  EXPECT_EQ(got, std::vector<std::uint8_t>(got.size(), kFlatShade));
}

// Planes under other lights, and with the heights exaggerated, take the
// textbook hillshade of the light and the steeper slope (to within the
// rounding of a value that the two formulas reach by other roads).
TEST(Shading, PlanesUnderAnyLight) {
  const std::int32_t X = 40, Y = 20;
  struct {
    std::int32_t east, north;
  } const planes[] = {{0, 0}, {0, 100}, {100, 0}, {-100, 0}, {37, -53}, {-250, 250}, {900, 900}};
  struct {
    Light light;
  } const lights[] = {{{315, 45, 1}}, {{135, 45, 1}}, {{0, 30, 1}},   {{90, 60, 1}},
                      {{270, 10, 1}}, {{200, 90, 1}}, {{315, 45, 3}}, {{45, 20, 0.25}}};
  for (const auto& l : lights) {
    for (const auto& c : planes) {
      const std::vector<std::int32_t> h = Plane(X, Y, c.east, c.north);
      std::int32_t lo = h[0], hi = h[0];
      for (std::int32_t v : h) lo = std::min(lo, v), hi = std::max(hi, v);
      std::vector<std::uint8_t> shade(h.size());
      ComputeShade(h.data(), X, Y, lo, hi, l.light, shade.data(), 1);
      const double per_unit = hi > lo ? kReliefRows / 1000 * Y / (hi - lo) : 0;
      const double column = 2.0 * Y / X, f = l.light.exaggeration;
      const int want = HillshadeUnder(l.light.azimuth, l.light.altitude,
                                      c.east * per_unit * f / column, c.north * per_unit * f);
      const int got = shade[(Y / 2) * X + X / 2];
      EXPECT_LE(std::abs(got - want), 1) << l.light.azimuth << "/" << l.light.altitude << "/" << f
                                         << " plane " << c.east << "," << c.north;
    }
  }
}

// The shading as first written, row by row, each quotient a division and the
// level rounded by std::round: the reference the fast form must match.
template <class At>
std::vector<std::uint8_t> LiteralShade(At at, std::int32_t X, std::int32_t Y, double MinZ,
                                       double MaxZ, const Light& light) {
  const std::int64_t width = X, height = Y;
  std::vector<std::uint8_t> shade(static_cast<std::size_t>(width * height), kFlatShade);
  if (!(MaxZ > MinZ)) return shade;
  const double rows_per_unit = kReliefRows / 1000.0 * height / (MaxZ - MinZ) * light.exaggeration;
  const double column_rows = 2.0 * height / width;
  const LightVector toward = LightVectorOf(light);
  for (std::int64_t y = 0; y < height; ++y) {
    const std::int64_t north = y > 0 ? y - 1 : y, south = y + 1 < height ? y + 1 : y;
    const double dy_rows = static_cast<double>(south - north);
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t west = x > 0 ? x - 1 : width - 1, east = x + 1 < width ? x + 1 : 0;
      const double gx = (at(east, y) - at(west, y)) * rows_per_unit / (2.0 * column_rows);
      const double gy = dy_rows > 0 ? (at(x, north) - at(x, south)) * rows_per_unit / dy_rows : 0.0;
      const double lit =
          (-gx * toward.x - gy * toward.y + toward.z) / std::sqrt(gx * gx + gy * gy + 1.0);
      const double level = std::round(128.0 * std::max(0.0, lit) / toward.z);
      shade[static_cast<std::size_t>(y * width + x)] =
          static_cast<std::uint8_t>(std::min(255.0, level));
    }
  }
  return shade;
}

// Both layouts of heights, maps whose width is a power of two times their height
// and maps whose is not, one row or column, several lights and height ranges, at
// several thread counts: the literal shading's bytes exactly.
TEST(Shading, TheLiteralShadingsBytes) {
  struct Case {
    std::int32_t X, Y;
    std::int32_t range;
  };
  const Case cases[] = {{64, 32, 400},   {61, 33, 211}, {128, 32, 5000}, {32, 64, 90},
                        {200, 100, 40},  {1, 1, 10},    {2, 1, 10},      {1, 7, 300},
                        {9, 2, 1000000}, {256, 3, 2},   {96, 48, 100000}};
  const Light lights[] = {Light{}, Light{135, 30, 1}, Light{10, 80, 7.5}, Light{315, 45, 1000}};
  for (const Case& c : cases) {
    const std::size_t cells = std::size_t{static_cast<std::size_t>(c.X)} * c.Y;
    std::vector<std::int32_t> h(cells);
    std::vector<float> rows(cells);
    std::mt19937 random(static_cast<std::uint32_t>(c.X * 131 + c.Y));
    std::uniform_int_distribution<std::int32_t> any(-c.range / 2, c.range - c.range / 2);
    for (std::int32_t x = 0; x < c.X; ++x) {
      for (std::int32_t y = 0; y < c.Y; ++y) {
        const std::int32_t v = (x + y) % 5 == 0 ? any(random) : (x * 7 + y * 3) % (c.range + 1);
        h[static_cast<std::size_t>(x) * c.Y + y] = v;
        rows[static_cast<std::size_t>(y) * c.X + x] = static_cast<float>(v) + 0.25f;
      }
    }
    const auto [low, high] = std::minmax_element(h.begin(), h.end());
    for (const Light& light : lights) {
      const std::int64_t Y = c.Y, X = c.X;
      const std::vector<std::uint8_t> by_columns = LiteralShade(
          [&](std::int64_t x, std::int64_t y) { return static_cast<double>(h[x * Y + y]); }, c.X,
          c.Y, *low, *high, light);
      const std::vector<std::uint8_t> by_rows = LiteralShade(
          [&](std::int64_t x, std::int64_t y) { return static_cast<double>(rows[y * X + x]); }, c.X,
          c.Y, *low + 0.25, *high + 0.25, light);
      for (const int threads : {1, 3, 0}) {
        std::vector<std::uint8_t> got(cells);
        ComputeShade(h.data(), c.X, c.Y, *low, *high, light, got.data(), threads);
        ASSERT_EQ(got, by_columns) << c.X << "x" << c.Y << " " << light.azimuth << " " << threads;
        ComputeShadeOfRows(rows.data(), c.X, c.Y, *low + 0.25, *high + 0.25, light, got.data(),
                           threads);
        ASSERT_EQ(got, by_rows) << c.X << "x" << c.Y << " " << light.azimuth << " " << threads;
      }
    }
  }
}

// The default light is the shading's own, byte for byte, at any number of
// threads; the light from the opposite side darkens what it brightened.
TEST(Shading, TheDefaultLightKeepsItsBytes) {
  const std::int32_t X = 61, Y = 33;
  std::vector<std::int32_t> h(std::size_t{X} * Y);
  for (std::size_t k = 0; k < h.size(); ++k) h[k] = static_cast<std::int32_t>(k * 7919 % 211) - 90;
  std::vector<std::uint8_t> plain(h.size()), lit(h.size());
  ComputeShade(h.data(), X, Y, -90, 120, plain.data(), 1);
  for (int threads : {1, 2, 3, 7, 0}) {
    ComputeShade(h.data(), X, Y, -90, 120, Light{}, lit.data(), threads);
    EXPECT_EQ(lit, plain) << threads;
    ComputeShade(h.data(), X, Y, -90, 120, Light{315.0, 45.0, 1.0}, lit.data(), threads);
    EXPECT_EQ(lit, plain) << threads;
  }
  const LightVector v = LightVectorOf(Light{});
  EXPECT_EQ(v.x, -0.5);
  EXPECT_EQ(v.y, 0.5);
  EXPECT_EQ(v.z, std::sqrt(0.5));
  // A step rising eastward faces west: bright from the north-west, dark from the south-east.
  std::vector<std::int32_t> step(std::size_t{X} * Y);
  for (std::int32_t x = 0; x < X; ++x)
    for (std::int32_t y = 0; y < Y; ++y)
      step[static_cast<std::size_t>(x) * Y + static_cast<std::size_t>(y)] = x >= 30 ? 50 : 0;
  ComputeShade(step.data(), X, Y, 0, 50, Light{}, plain.data(), 1);
  ComputeShade(step.data(), X, Y, 0, 50, Light{135, 45, 1}, lit.data(), 1);
  const std::size_t at = std::size_t{16} * X + 30;
  EXPECT_GT(plain[at], 128);
  EXPECT_LT(lit[at], 128);
  EXPECT_EQ(lit[std::size_t{16} * X + 10], 128);
}

TEST(Shading, LightProblems) {
  EXPECT_EQ(LightProblem(Light{}), nullptr);
  for (const Light& ok : {Light{0, 90, 1000}, Light{360, 0.01, 0.001}}) {
    EXPECT_EQ(LightProblem(ok), nullptr);
  }
  EXPECT_STREQ(LightProblem({-1, 45, 1}), "the light's azimuth must be from 0 to 360 degrees");
  EXPECT_STREQ(LightProblem({361, 45, 1}), "the light's azimuth must be from 0 to 360 degrees");
  EXPECT_STREQ(LightProblem({0, 0, 1}),
               "the light's altitude must be more than 0 and at most 90 degrees");
  EXPECT_STREQ(LightProblem({0, 91, 1}),
               "the light's altitude must be more than 0 and at most 90 degrees");
  EXPECT_STREQ(LightProblem({0, 45, 0}), "the exaggeration must be more than 0 and at most 1000");
  EXPECT_STREQ(LightProblem({0, 45, 1001}),
               "the exaggeration must be more than 0 and at most 1000");
  EXPECT_STREQ(LightProblem({0, std::nan(""), 1}),
               "the light's altitude must be more than 0 and at most 90 degrees");
}

}  // namespace
}  // namespace faultmap
