#include "view/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace faultmap {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// Where the centre of a pixel looks, by the textbook inverse formulas of each
// projection, written apart from the code under test: longitude and latitude
// in degrees, or shown = false outside the outline. `edge` is how far (in
// units of the outline's radius) the centre lies from the outline.
struct Look {
  bool shown;
  double lon, lat;
  double edge;
};

// Turns a point given in the view's own frame (its centre at 0, 0) to the
// planet by the spherical rotation formulas.
Look Rotate(double lat0, double lon0, double view_lon, double view_lat, double edge) {
  const double p1 = lat0 * kRad, l = view_lon, p = view_lat;
  const double lat =
      std::asin(std::sin(p) * std::cos(p1) + std::cos(p) * std::cos(l) * std::sin(p1));
  const double lon =
      lon0 + std::atan2(std::cos(p) * std::sin(l),
                        std::cos(p) * std::cos(l) * std::cos(p1) - std::sin(p) * std::sin(p1)) /
                 kRad;
  return {true, lon, lat / kRad, edge};
}

Look Expected(const ViewSettings& s, std::int32_t i, std::int32_t j) {
  const double w = s.width, h = s.height;
  const double cx = i + 0.5 - w / 2, cy = h / 2 - (j + 0.5);
  switch (s.projection) {
    case Projection::kEquirectangular:
      return {true, s.centre_lon - 180 + (i + 0.5) * 360 / w, 90 - (j + 0.5) * 180 / h, 1};
    case Projection::kMercator: {
      const double k = w / (2 * kPi);
      const double lat = (2 * std::atan(std::exp(cy / k)) - kPi / 2) / kRad;
      return {std::fabs(lat) <= 85, s.centre_lon + cx / k / kRad, lat,
              std::fabs(std::fabs(lat) - 85)};
    }
    case Projection::kOrthographic:
    case Projection::kAzimuthal: {
      const double r = std::min(w, h) / 2;
      const double x = cx / r, y = cy / r, rho = std::hypot(x, y);
      if (rho > 1) return {false, 0, 0, rho - 1};
      if (rho == 0) return {true, s.centre_lon, s.centre_lat, 1};
      // Snyder's inverse formulas, c the angle from the centre.
      const double c = s.projection == Projection::kOrthographic ? std::asin(rho) : kPi * rho;
      const double p1 = s.centre_lat * kRad;
      const double rr = s.projection == Projection::kOrthographic ? rho : c;
      const double xx = s.projection == Projection::kOrthographic ? x : x * kPi;
      const double yy = s.projection == Projection::kOrthographic ? y : y * kPi;
      const double lat =
          std::asin(std::cos(c) * std::sin(p1) + yy * std::sin(c) * std::cos(p1) / rr);
      const double lon =
          s.centre_lon + std::atan2(xx * std::sin(c), rr * std::cos(c) * std::cos(p1) -
                                                          yy * std::sin(c) * std::sin(p1)) /
                             kRad;
      return {true, lon, lat / kRad, 1 - rho};
    }
    case Projection::kMollweide: {
      const double a = std::min(w / 2, h);
      // Mollweide's own units: x in +-2 sqrt 2, y in +-sqrt 2.
      const double x = cx / a * 2 * std::sqrt(2.0), y = cy / (a / 2) * std::sqrt(2.0);
      const double ellipse = std::hypot(cx / a, cy / (a / 2));
      if (ellipse > 1) return {false, 0, 0, ellipse - 1};
      const double theta = std::asin(y / std::sqrt(2.0));
      const double lat = std::asin((2 * theta + std::sin(2 * theta)) / kPi);
      const double lon = kPi * x / (2 * std::sqrt(2.0) * std::cos(theta));
      return Rotate(s.centre_lat, s.centre_lon, lon, lat, 1 - ellipse);
    }
  }
  return {false, 0, 0, 0};
}

// Distance of v from the nearest whole number.
double OffWhole(double v) { return std::fabs(v - std::round(v)); }

// The cell holding (lon, lat), or -2 when the point is too near a cell edge
// (or the view's point too near the outline) to say which side the code under
// test must take.
std::int64_t ExpectedCell(const ViewSettings& s, std::int32_t X, std::int32_t Y, std::int32_t i,
                          std::int32_t j) {
  const Look look = Expected(s, i, j);
  if (look.edge < 1e-7) return -2;
  if (!look.shown) return -1;
  const double col = look.lon * X / 360, row = (90 - look.lat) * Y / 180;
  // Near a pole the longitude is ill-conditioned; near an edge the last bit decides.
  if (OffWhole(col) < 1e-6 || OffWhole(row) < 1e-6 || std::fabs(look.lat) > 90 - 1e-6) return -2;
  std::int64_t x = static_cast<std::int64_t>(std::floor(col)) % X;
  if (x < 0) x += X;
  std::int64_t y = static_cast<std::int64_t>(std::floor(row));
  y = std::min<std::int64_t>(std::max<std::int64_t>(y, 0), Y - 1);
  return y * X + x;
}

ViewSettings Settings(Projection p, double lon, double lat, std::int32_t w, std::int32_t h) {
  ViewSettings s;
  s.projection = p, s.centre_lon = lon, s.centre_lat = lat, s.width = w, s.height = h;
  return s;
}

std::string Describe(const ViewSettings& s, std::int32_t X, std::int32_t Y) {
  return "projection " + std::to_string(static_cast<int>(s.projection)) + " centre " +
         std::to_string(s.centre_lon) + "," + std::to_string(s.centre_lat) + " view " +
         std::to_string(s.width) + "x" + std::to_string(s.height) + " map " + std::to_string(X) +
         "x" + std::to_string(Y);
}

struct Case {
  Projection p;
  double lon, lat;
  std::int32_t w, h, X, Y;
};

// Every pixel of each view shows the cell the independent formulas give.
TEST(Projection, EveryPixelShowsTheCellUnderItsCentre) {
  using P = Projection;
  const std::vector<Case> cases = {
      {P::kEquirectangular, 180, 0, 36, 18, 36, 18},
      {P::kEquirectangular, 17.3, 0, 31, 9, 50, 25},
      {P::kEquirectangular, -333.3, 0, 7, 5, 13, 11},
      {P::kMercator, 180, 0, 40, 20, 36, 18},
      {P::kMercator, -20.7, 0, 33, 47, 64, 32},
      {P::kMercator, 359.1, 0, 17, 60, 20, 10},
      {P::kOrthographic, 180, 0, 31, 31, 40, 20},
      {P::kOrthographic, 37.3, 23.7, 40, 25, 60, 30},
      {P::kOrthographic, -300.1, -61.3, 23, 38, 33, 17},
      {P::kOrthographic, 10.3, 90, 32, 32, 40, 20},
      {P::kOrthographic, 10.3, -90, 29, 29, 40, 20},
      {P::kAzimuthal, 180, 0, 31, 31, 40, 20},
      {P::kAzimuthal, 77.7, 41.1, 36, 27, 48, 24},
      {P::kAzimuthal, 0, 90, 33, 33, 36, 18},
      {P::kAzimuthal, 200.5, -90, 30, 30, 36, 18},
      {P::kMollweide, 180, 0, 40, 20, 40, 20},
      {P::kMollweide, -45.2, 0, 37, 31, 30, 15},
      {P::kMollweide, 123.4, 33.3, 50, 24, 44, 22},
      {P::kMollweide, 5.5, -90, 41, 21, 36, 18},
  };
  for (const Case& c : cases) {
    const ViewSettings s = Settings(c.p, c.lon, c.lat, c.w, c.h);
    const ViewGeometry view(s, c.X, c.Y);
    std::vector<std::int64_t> row(static_cast<std::size_t>(c.w));
    int checked = 0;
    for (std::int32_t j = 0; j < c.h; ++j) {
      view.RowCells(j, row.data());
      for (std::int32_t i = 0; i < c.w; ++i) {
        ASSERT_EQ(row[i], view.PixelCell(i, j));
        const std::int64_t want = ExpectedCell(s, c.X, c.Y, i, j);
        if (want == -2) continue;
        ++checked;
        ASSERT_EQ(view.PixelCell(i, j), want)
            << Describe(s, c.X, c.Y) << " pixel " << i << "," << j;
      }
    }
    EXPECT_GT(checked, c.w * c.h * 9 / 10) << Describe(s, c.X, c.Y);
  }
}

// The centre pixel of an odd-sized view shows the cell at the view's centre.
TEST(Projection, CentrePixelShowsTheCentre) {
  const std::int32_t X = 72, Y = 36;
  for (Projection p : {Projection::kEquirectangular, Projection::kMercator,
                       Projection::kOrthographic, Projection::kAzimuthal, Projection::kMollweide}) {
    const bool cylinder = p == Projection::kEquirectangular || p == Projection::kMercator;
    for (double lon : {2.5, 181.0, -97.5, 357.5}) {
      for (double lat : {0.0, 47.5, -12.5}) {
        if (cylinder && lat != 0) continue;
        // The centre is the middle of a cell: column lon / 5, row (90 - lat) / 5.
        const double clat = lat == 0 ? 2.5 : lat;
        const ViewSettings s = Settings(p, lon, cylinder ? 0 : clat, 41, 41);
        const ViewGeometry view(s, X, Y);
        std::int64_t x = static_cast<std::int64_t>(std::floor(lon / 5)) % X;
        if (x < 0) x += X;
        const std::int64_t y =
            static_cast<std::int64_t>(std::floor((90 - (cylinder ? 0.0 : clat)) / 5));
        // On the equator a cylindrical view's centre falls on the edge between
        // rows 17 and 18: it takes the southern one.
        EXPECT_EQ(view.PixelCell(20, 20), y * X + x) << Describe(s, X, Y);
      }
    }
  }
}

// The corners of the globes and of the ellipse are background, and so are the
// rows of a Mercator view beyond 85 degrees.
TEST(Projection, OutsideTheOutlineIsBackground) {
  for (Projection p : {Projection::kOrthographic, Projection::kAzimuthal, Projection::kMollweide}) {
    for (auto [w, h] : {std::pair{21, 21}, {40, 20}, {20, 40}, {5, 5}, {4, 1}}) {
      const ViewGeometry view(Settings(p, 33, p == Projection::kMollweide ? 0 : 12, w, h), 36, 18);
      EXPECT_EQ(view.PixelCell(0, 0), -1) << w << "x" << h;
      EXPECT_EQ(view.PixelCell(w - 1, 0), -1) << w << "x" << h;
      EXPECT_EQ(view.PixelCell(0, h - 1), -1) << w << "x" << h;
      EXPECT_EQ(view.PixelCell(w - 1, h - 1), -1) << w << "x" << h;
    }
  }
  // 85 degrees lies 49.84 pixels from the equator of a 100-pixel-wide Mercator
  // view: in a 100 x 110 view rows 0-4 and 105-109 lie beyond it.
  const ViewGeometry mercator(Settings(Projection::kMercator, 180, 0, 100, 110), 36, 18);
  for (std::int32_t i = 0; i < 100; ++i) {
    for (std::int32_t j : {0, 4, 105, 109}) EXPECT_EQ(mercator.PixelCell(i, j), -1) << j;
    for (std::int32_t j : {5, 55, 104}) EXPECT_NE(mercator.PixelCell(i, j), -1) << j;
  }
}

// A 1-pixel view shows the centre cell; in each projection.
TEST(Projection, OnePixelViewShowsTheCentre) {
  for (Projection p : {Projection::kEquirectangular, Projection::kMercator,
                       Projection::kOrthographic, Projection::kAzimuthal, Projection::kMollweide}) {
    const ViewGeometry view(Settings(p, 102.5, 0, 1, 1), 36, 18);
    // Longitude 102.5 is in column 10; latitude 0 the edge above row 9.
    EXPECT_EQ(view.PixelCell(0, 0), 9 * 36 + 10) << static_cast<int>(p);
  }
}

// The poles: a view centred on a pole shows it in the middle, its top and bottom
// rows in the map's first and last rows; the seam at 0/360 joins the last column
// to the first.
TEST(Projection, PolesAndSeam) {
  const std::int32_t X = 36, Y = 18;
  for (Projection p : {Projection::kOrthographic, Projection::kAzimuthal}) {
    const ViewGeometry north(Settings(p, 0, 90, 31, 31), X, Y),
        south(Settings(p, 0, -90, 31, 31), X, Y);
    EXPECT_EQ(north.PixelCell(15, 15) / X, 0);
    EXPECT_EQ(south.PixelCell(15, 15) / X, Y - 1);
    // Below the north pole lies the centre's meridian, above it the opposite one.
    EXPECT_EQ(north.PixelCell(15, 20) % X, 0);
    EXPECT_EQ(north.PixelCell(15, 10) % X, 18);
    // Seen from above either pole, the meridian 90 degrees east of the centre's
    // lies to the right.
    EXPECT_EQ(north.PixelCell(20, 15) % X, 9);
    EXPECT_EQ(south.PixelCell(20, 15) % X, 9);
  }
  // Mollweide: the top and bottom of the ellipse are the poles.
  const ViewGeometry moll(Settings(Projection::kMollweide, 180, 0, 41, 21), X, Y);
  EXPECT_EQ(moll.PixelCell(20, 0) / X, 0);
  EXPECT_EQ(moll.PixelCell(20, 20) / X, Y - 1);
  // Centred on longitude 0 the seam runs down the middle of the image.
  for (Projection p : {Projection::kEquirectangular, Projection::kMercator, Projection::kMollweide,
                       Projection::kOrthographic}) {
    const ViewGeometry seam(Settings(p, 0, 0, 36, 18), X, Y);
    EXPECT_EQ(seam.PixelCell(17, 9) % X, X - 1) << static_cast<int>(p);
    EXPECT_EQ(seam.PixelCell(18, 9) % X, 0) << static_cast<int>(p);
  }
}

TEST(Projection, DefaultSizes) {
  struct {
    Projection p;
    std::int32_t w, h;
  } const cases[] = {{Projection::kEquirectangular, 8192, 4096},
                     {Projection::kMollweide, 8192, 4096},
                     {Projection::kMercator, 8192, 4096},
                     {Projection::kOrthographic, 4096, 4096},
                     {Projection::kAzimuthal, 4096, 4096}};
  for (const auto& c : cases) {
    std::int32_t w = 0, h = 0;
    DefaultViewSize(c.p, 8192, 4096, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(Projection, RefusesWhatCannotBeDrawn) {
  const double nan = std::nan("");
  struct {
    Projection p;
    double lon, lat, grid;
    std::int32_t w, h;
    bool ok;
  } const cases[] = {
      {Projection::kOrthographic, -360, -90, 90, 1, 1, true},
      {Projection::kAzimuthal, 360, 90, 0.01, 65535, 65535, true},
      {Projection::kAzimuthal, 10, 10, 0.0099, 5, 5, false},
      {Projection::kAzimuthal, 10, 10, 1e-300, 5, 5, false},
      {Projection::kEquirectangular, 10, 0, 0, 5, 5, true},
      {Projection::kEquirectangular, 10, 1, 0, 5, 5, false},
      {Projection::kMercator, 10, -0.5, 0, 5, 5, false},
      {Projection::kOrthographic, 360.5, 0, 0, 5, 5, false},
      {Projection::kOrthographic, 0, 90.5, 0, 5, 5, false},
      {Projection::kOrthographic, nan, 0, 0, 5, 5, false},
      {Projection::kOrthographic, 0, nan, 0, 5, 5, false},
      {Projection::kOrthographic, 0, 0, nan, 5, 5, false},
      {Projection::kOrthographic, 0, 0, 90.5, 5, 5, false},
      {Projection::kOrthographic, 0, 0, -1, 5, 5, false},
      {Projection::kOrthographic, 0, 0, 0, 0, 5, false},
      {Projection::kOrthographic, 0, 0, 0, 5, 65536, false},
      {static_cast<Projection>(9), 0, 0, 0, 5, 5, false},
  };
  for (const auto& c : cases) {
    ViewSettings s = Settings(c.p, c.lon, c.lat, c.w, c.h);
    s.grid = c.grid;
    EXPECT_EQ(ViewSettingsProblem(s) == nullptr, c.ok) << Describe(s, 1, 1);
    if (!c.ok) {
      EXPECT_THROW(ViewGeometry(s, 10, 5), std::invalid_argument);
    }
  }
  EXPECT_THROW(ViewGeometry(Settings(Projection::kOrthographic, 0, 0, 5, 5), 0, 5),
               std::invalid_argument);
}

}  // namespace
}  // namespace faultmap
