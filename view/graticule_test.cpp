#include "view/graticule.h"

#include <gtest/gtest.h>

#include "core/parallel.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace faultmap {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

ViewSettings Settings(Projection p, double lon, double lat, std::int32_t w, std::int32_t h,
                      double grid) {
  ViewSettings s;
  s.projection = p, s.centre_lon = lon, s.centre_lat = lat, s.width = w, s.height = h;
  s.grid = grid;
  return s;
}

std::vector<std::uint8_t> Grid(const ViewSettings& s) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(s.width * s.height), 7);
  DrawGrid(ViewGeometry(s, 36, 18), image.data(), 1);
  return image;
}

std::string Picture(const ViewSettings& s, const std::vector<std::uint8_t>& image) {
  std::string text;
  for (std::int32_t j = 0; j < s.height; ++j) {
    for (std::int32_t i = 0; i < s.width; ++i) text += image[j * s.width + i] == 0 ? '#' : '.';
    text += '\n';
  }
  return text;
}

// The saved map's own view: meridians every 90 degrees from longitude 0 fall on
// columns 0, 3, 6, 9 of a 12-pixel-wide view; the equator on row 3 of 6 (the
// poles are no lines). Centred on 45 degrees, every 60, they fall half-way
// into columns 4, 6, 8, 10, 0, 2 (the image's edge at -135 degrees).
TEST(Graticule, EquirectangularLinesOnTheirColumnsAndRows) {
  // clang-format off
  EXPECT_EQ(Picture(Settings(Projection::kEquirectangular, 180, 0, 12, 6, 90),
                    Grid(Settings(Projection::kEquirectangular, 180, 0, 12, 6, 90))),
            "#..#..#..#..\n"
            "#..#..#..#..\n"
            "#..#..#..#..\n"
            "############\n"
            "#..#..#..#..\n"
            "#..#..#..#..\n");
  EXPECT_EQ(Picture(Settings(Projection::kEquirectangular, 45, 0, 12, 6, 60),
                    Grid(Settings(Projection::kEquirectangular, 45, 0, 12, 6, 60))),
            "#.#.#.#.#.#.\n"
            "############\n"
            "#.#.#.#.#.#.\n"
            "############\n"
            "#.#.#.#.#.#.\n"
            "############\n");
  // clang-format on
}

// Where each projection puts (lon, lat), by the textbook forward formulas:
// image coordinates, false when not shown.
bool Forward(const ViewSettings& s, double lon, double lat, double& px, double& py) {
  const double w = s.width, h = s.height;
  const double l = std::remainder((lon - s.centre_lon) * kRad, 2 * kPi), p = lat * kRad;
  const double p1 = s.centre_lat * kRad;
  const double cos_c = std::sin(p1) * std::sin(p) + std::cos(p1) * std::cos(p) * std::cos(l);
  // Snyder's x and y of the point on a unit sphere, before the projection's scale.
  const double x = std::cos(p) * std::sin(l);
  const double y = std::cos(p1) * std::sin(p) - std::sin(p1) * std::cos(p) * std::cos(l);
  switch (s.projection) {
    case Projection::kOrthographic: {
      if (cos_c < 0) return false;
      const double r = std::min(w, h) / 2;
      px = w / 2 + r * x, py = h / 2 - r * y;
      return true;
    }
    case Projection::kAzimuthal: {
      const double c = std::acos(std::max(-1.0, std::min(1.0, cos_c)));
      if (c > kPi - 1e-9) return false;
      const double k = c == 0 ? 1 : c / std::sin(c), r = std::min(w, h) / 2 / kPi;
      px = w / 2 + r * k * x, py = h / 2 - r * k * y;
      return true;
    }
    case Projection::kMollweide: {
      // The point in the tilted frame: x, y and cos c are its coordinates there.
      const double vl = std::atan2(x, cos_c), vp = std::asin(std::max(-1.0, std::min(1.0, y)));
      double t = vp;
      for (int k = 0; k < 100 && std::fabs(t) < kPi / 2 - 1e-12; ++k)
        t -= (2 * t + std::sin(2 * t) - kPi * std::sin(vp)) / (2 + 2 * std::cos(2 * t));
      const double a = std::min(w / 2, h);
      px = w / 2 + a * vl / kPi * std::cos(t), py = h / 2 - a / 2 * std::sin(t);
      return true;
    }
    case Projection::kMercator: {
      if (std::fabs(lat) > 85) return false;
      const double k = w / (2 * kPi);
      px = w / 2 + k * l, py = h / 2 - k * std::log(std::tan(kPi / 4 + p / 2));
      return true;
    }
    default: return false;
  }
}

// Pixels that points sampled densely along the grid's lines fall in (skipping
// points within 0.3 pixel of a pixel's edge, where a one-pixel line may cut
// the corner), and that set grown by one pixel.
void SampleLines(const ViewSettings& s, std::set<std::pair<int, int>>& on,
                 std::set<std::pair<int, int>>& near) {
  auto sample = [&](double lon, double lat) {
    double px, py;
    if (!Forward(s, lon, lat, px, py)) return;
    const int i = static_cast<int>(std::floor(px)), j = static_cast<int>(std::floor(py));
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj) near.insert({i + di, j + dj});
    const double edge = 0.3;
    if (std::fabs(px - std::round(px)) < edge || std::fabs(py - std::round(py)) < edge) return;
    if (i >= 0 && i < s.width && j >= 0 && j < s.height) on.insert({i, j});
  };
  for (int k = 0; k * s.grid < 360; ++k)
    for (double t = -90; t <= 90; t += 0.05) sample(k * s.grid, t);
  for (int m = 0; m * s.grid < 90; ++m)
    for (double t = 0; t < 360; t += 0.05) sample(t, m * s.grid), sample(t, -m * s.grid);
}

// 8-connected pieces of the black pixels.
int Pieces(const ViewSettings& s, const std::vector<std::uint8_t>& image) {
  std::vector<bool> seen(image.size());
  int pieces = 0;
  for (std::size_t start = 0; start < image.size(); ++start) {
    if (image[start] != 0 || seen[start]) continue;
    ++pieces;
    std::vector<std::size_t> stack = {start};
    seen[start] = true;
    while (!stack.empty()) {
      const std::int64_t at = static_cast<std::int64_t>(stack.back());
      stack.pop_back();
      const std::int64_t i = at % s.width, j = at / s.width;
      for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
          const std::int64_t ni = i + di, nj = j + dj;
          if (ni < 0 || ni >= s.width || nj < 0 || nj >= s.height) continue;
          const std::size_t n = static_cast<std::size_t>(nj * s.width + ni);
          if (image[n] == 0 && !seen[n]) seen[n] = true, stack.push_back(n);
        }
      }
    }
  }
  return pieces;
}

// In every projection the lines pass where the formulas put them, no pixel is
// blackened away from a line, and the lines hang together in as many pieces as
// the projection leaves them.
TEST(Graticule, LinesWhereTheFormulasPutThem) {
  struct {
    ViewSettings s;
    int pieces;
  } const cases[] = {
      // One hemisphere: its lines all cross.
      {Settings(Projection::kOrthographic, 45, 0, 61, 61, 90), 1},
      {Settings(Projection::kOrthographic, 30, 50, 64, 57, 30), 1},
      {Settings(Projection::kOrthographic, 200, -90, 41, 41, 20), 1},
      // Tilted towards the viewer: near the pole the meridians run nearly flat,
      // where testing each pixel against the line would leave gaps.
      {Settings(Projection::kOrthographic, 0, 60, 101, 101, 90), 1},
      {Settings(Projection::kOrthographic, -77, 10, 90, 90, 7), 1},
      {Settings(Projection::kAzimuthal, 0, 90, 61, 61, 30), 1},
      {Settings(Projection::kAzimuthal, 100, 35, 60, 60, 45), 1},
      {Settings(Projection::kAzimuthal, 5, -20, 71, 64, 25), 1},
      // The ellipse's edge is the seam meridian, drawn on both sides.
      {Settings(Projection::kMollweide, 180, 0, 80, 40, 30), 1},
      {Settings(Projection::kMollweide, 15, 0, 81, 41, 45), 1},
      {Settings(Projection::kMollweide, 100, 40, 90, 45, 30), 1},
      {Settings(Projection::kMercator, 180, 0, 72, 72, 30), 1},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> image = Grid(c.s);
    std::set<std::pair<int, int>> on, near;
    SampleLines(c.s, on, near);
    for (auto [i, j] : on)
      ASSERT_EQ(image[j * c.s.width + i], 0) << i << "," << j << "\n" << Picture(c.s, image);
    for (std::int32_t j = 0; j < c.s.height; ++j)
      for (std::int32_t i = 0; i < c.s.width; ++i)
        if (image[j * c.s.width + i] == 0) {
          ASSERT_TRUE(near.count({i, j})) << i << "," << j << "\n" << Picture(c.s, image);
        }
    EXPECT_EQ(Pieces(c.s, image), c.pieces) << Picture(c.s, image);
  }
}

// A view's image as the program draws it before the grid: black outside the
// projection's outline, a map colour everywhere else.
std::vector<std::uint8_t> ViewImage(const ViewGeometry& view) {
  const ViewSettings& s = view.settings();
  std::vector<std::uint8_t> image(static_cast<std::size_t>(s.width) * s.height);
  for (std::int32_t j = 0; j < s.height; ++j) {
    for (std::int32_t i = 0; i < s.width; ++i) {
      image[static_cast<std::size_t>(j) * s.width + i] = view.PixelCell(i, j) < 0 ? 0 : 7;
    }
  }
  return image;
}

// The literal grid on `image`, with every core.
std::vector<std::uint8_t> LiteralGrid(const ViewGeometry& view, std::vector<std::uint8_t> image,
                                      GridWork* work = nullptr) {
  DrawGridLiteral(view, image.data(), AvailableCores(), work);
  return image;
}

std::vector<std::uint8_t> FastGrid(const ViewGeometry& view, std::vector<std::uint8_t> image,
                                   int threads, GridWork* work = nullptr) {
  DrawGrid(view, image.data(), threads, work);
  return image;
}

std::string Describe(const ViewSettings& s) {
  return std::to_string(static_cast<int>(s.projection)) + " at " + std::to_string(s.centre_lon) +
         "," + std::to_string(s.centre_lat) + ", " + std::to_string(s.width) + "x" +
         std::to_string(s.height) + ", grid " + std::to_string(s.grid);
}

// Grids finer than the pixels, where most lines add nothing, in every
// projection and aspect: the lines that are not traced would have blackened
// only black pixels. Some also on an image with no black background, where
// fewer lines can be left out.
TEST(Graticule, AGridFinerThanThePixelsHasTheLiteralPixels) {
  struct Case {
    ViewSettings s;
    bool no_background_too;
  };
  const Case cases[] = {
      {Settings(Projection::kEquirectangular, 180, 0, 300, 150, 0.02), false},
      {Settings(Projection::kEquirectangular, 12.5, 0, 257, 129, 0.03), true},
      {Settings(Projection::kEquirectangular, -100, 0, 37, 211, 0.2), false},
      {Settings(Projection::kMercator, 33, 0, 301, 97, 0.07), true},
      {Settings(Projection::kOrthographic, 60, 25, 256, 256, 0.02), false},
      {Settings(Projection::kOrthographic, -77, -90, 199, 201, 0.05), true},
      {Settings(Projection::kOrthographic, 200, 0.3, 160, 120, 0.04), false},
      {Settings(Projection::kMollweide, 100, 40, 211, 106, 0.04), false},
      {Settings(Projection::kMollweide, -20, -75, 64, 200, 0.13), true},
      {Settings(Projection::kAzimuthal, 0, 90, 256, 256, 0.01), false},
      {Settings(Projection::kAzimuthal, 100, 35, 230, 230, 0.05), false},
      {Settings(Projection::kAzimuthal, 5, -20, 71, 64, 0.1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.s));
    const ViewGeometry view(c.s, 640, 320);
    const std::vector<std::uint8_t> drawn = ViewImage(view);
    EXPECT_TRUE(FastGrid(view, drawn, 1) == LiteralGrid(view, drawn));
    if (c.no_background_too) {
      const std::vector<std::uint8_t> no_background(drawn.size(), 7);
      EXPECT_TRUE(FastGrid(view, no_background, 1) == LiteralGrid(view, no_background));
    }
  }
}

TEST(Graticule, AFineGridIsTheSameWhateverTheThreadCount) {
  for (const ViewSettings& s : {Settings(Projection::kEquirectangular, 180, 0, 200, 100, 0.05),
                                Settings(Projection::kOrthographic, 30, 50, 150, 150, 0.05)}) {
    SCOPED_TRACE(Describe(s));
    const ViewGeometry view(s, 640, 320);
    const std::vector<std::uint8_t> drawn = ViewImage(view);
    const std::vector<std::uint8_t> literal = LiteralGrid(view, drawn);
    for (int threads : {1, 2, 3, 7, AvailableCores()}) {
      EXPECT_TRUE(FastGrid(view, drawn, threads) == literal) << threads << " threads";
    }
  }
}

// The pieces DrawGridLiteral traces: every line, from end to end.
std::int64_t PiecesOfEveryLine(double grid) {
  std::int64_t meridians = 0, parallels = 0;
  while (meridians * grid < 360.0) ++meridians;
  while ((parallels + 1) * grid < 90.0) ++parallels;
  return meridians * 720 + (2 * parallels + 1) * 1440;
}

// Lines closer than a pixel cover every pixel anyway: below that, a finer grid
// costs hardly more, where tracing every line costs as many times more as
// there are more lines. Counted in pieces of lines traced, on one thread.
TEST(Graticule, AGridFinerThanThePixelsCostsAboutWhatThePixelsDo) {
  {
    GridWork literal;
    const ViewGeometry view(Settings(Projection::kOrthographic, 0, 0, 16, 16, 0.1), 36, 18);
    std::vector<std::uint8_t> image(256, 7);
    DrawGridLiteral(view, image.data(), 1, &literal);
    ASSERT_EQ(literal.pieces, PiecesOfEveryLine(0.1));
  }
  for (const Projection p :
       {Projection::kEquirectangular, Projection::kMercator, Projection::kOrthographic,
        Projection::kMollweide, Projection::kAzimuthal}) {
    const bool cylinder = p == Projection::kEquirectangular || p == Projection::kMercator;
    const auto pieces = [&](double grid) {
      const ViewGeometry view(Settings(p, 60, cylinder ? 0 : 25, 256, 256, grid), 640, 320);
      GridWork work;
      FastGrid(view, ViewImage(view), 1, &work);
      return work.pieces;
    };
    SCOPED_TRACE(static_cast<int>(p));
    const std::int64_t finest = pieces(0.01), four_times_coarser = pieces(0.04);
    EXPECT_LT(finest * 20, PiecesOfEveryLine(0.01));
    EXPECT_LE(finest * 2, four_times_coarser * 3);
  }
}

TEST(Graticule, NoGridDrawsNothing) {
  const ViewSettings s = Settings(Projection::kOrthographic, 0, 0, 20, 20, 0);
  EXPECT_EQ(Grid(s), std::vector<std::uint8_t>(400, 7));
}

}  // namespace
}  // namespace faultmap
