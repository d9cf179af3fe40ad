// Normal maps, cube faces, regions and the spinning globe, checked against what
// they stand for: finite differences of the heights, the directions of OpenGL's
// cube map and the orthographic view, the same box cut from the whole map, and
// the still views, through independent decoders (Pillow, giflib).
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "faultmap/faultmap.h"
#include "gif/test_gif.h"
#include "image/test_streams.h"
#include "png/test_png.h"
#include "view/cube.h"
#include "view/normals.h"

namespace faultmap {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The seed is fixed, so two calls with the same arguments are expected to build the same planet.
// The region test relies on this: it crops one planet and compares it with another made alike.
// Shade is kept only on request, so that a test can also ask for it where it is missing.
Planet MakePlanet(std::int32_t X, std::int32_t Y, double smooth, bool shade = false) {
  Planet planet;
  MakeOptions make;
  make.threads = 2;
  make.keep.heights = true;
  make.keep.heightmap = true;
  make.keep.shade = shade;
  make.smooth = smooth;
  make.water = {.enabled = true, .rivers = 1e-3, .lake_min = 0.0};
  // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and cannot stand
  // in a function that returns a planet.
  EXPECT_TRUE(planet.Make(
      {.width = X, .height = Y, .seed = 7, .faults = 300, .water = 60, .ice = 5}, make));
  return planet;
}

// The RGB pixels of a normal map of `planet`, decoded by Pillow.
Bytes NormalPixels(const Planet& planet, const NormalMapOptions& normals, const ScratchDir& dir) {
  const std::string file = dir.Path("normals.png");
  EXPECT_TRUE(WriteNormalMapFile(planet, normals, file));
  const PillowImage im = DecodeWithPillow(dir, file);
  EXPECT_TRUE(im.ok) << im.mode;
  // The callers index three bytes a pixel, so a grey or RGBA image would shift every later
  // comparison.
  EXPECT_EQ(im.mode, "RGB");
  EXPECT_EQ(im.width, planet.width());
  EXPECT_EQ(im.height, planet.height());
  return im.pixels;
}

// Recomputes each normal from the height layer by central differences and compares it with the
// decoded pixel. The cases cover both green conventions, the raw and the smoothed heights, and
// weak and strong relief.
TEST(NormalMap, DecodedNormalsAgreeWithFiniteDifferencesOfTheHeights) {
  if (!HavePillow()) GTEST_SKIP() << "no Pillow";
  const ScratchDir dir;
  struct Case {
    double smooth, strength;
    NormalConvention convention;
  };
  for (const Case c :
       {Case{0.0, 1.0, NormalConvention::kOpenGl}, Case{0.0, 8.0, NormalConvention::kDirectX},
        Case{3.0, 20.0, NormalConvention::kOpenGl}}) {
    SCOPED_TRACE(c.smooth);
    const std::int32_t X = 96, Y = 48;
    const Planet planet = MakePlanet(X, Y, c.smooth);
    const Bytes rgb =
        NormalPixels(planet, {.convention = c.convention, .strength = c.strength}, dir);
    ASSERT_EQ(rgb.size(), std::size_t{3} * X * Y);
    const bool smooth = c.smooth > 0;
    // Reads the layer the normals should come from: the smoothed one when smoothing is on, else
    // the raw heights. Only x is wrapped: x = -1 becomes (−1 + 96) % 96 = 95. The caller must keep
    // y within 0 to Y - 1.
    const auto h = [&](std::int64_t x, std::int64_t y) {
      x = (x + X) % X;  // across the seam
      const auto cell = static_cast<std::size_t>(y * X + x);
      return smooth ? static_cast<double>(planet.smooth()[cell])
                    : static_cast<double>(planet.heights()[cell]);
    };
    // The range must belong to the same layer that h reads, or the slopes would be scaled wrongly.
    // With strength 1 and Y = 48 the whole range stands 0.96 rows high, and a column is 2 * 48 /
    // 96 = 1 row wide.
    const double lo = smooth ? planet.figures().smooth_min : planet.figures().MinZ;
    const double hi = smooth ? planet.figures().smooth_max : planet.figures().MaxZ;
    // The whole range stands strength * 2 % of the height in rows; a column is 2 Y / X rows.
    const double rows_per_unit = c.strength * 0.02 * Y / (hi - lo), column = 2.0 * Y / X;
    double worst = 0;
    int tilted = 0;
    for (std::int64_t y = 0; y < Y; ++y) {
      for (std::int64_t x = 0; x < X; ++x) {
        // Rows do not wrap at the poles, so the neighbours are clamped. Inside the map s - n is 2;
        // in row 0 it is 1 - 0 = 1 and in row 47 it is 47 - 46 = 1, which makes a one-sided
        // difference there.
        const std::int64_t n = std::max<std::int64_t>(y - 1, 0),
                           s = std::min<std::int64_t>(y + 1, Y - 1);
        // The two samples are two columns apart, and dividing by their distance in rows gives both
        // slopes the same unit.
        const double east = (h(x + 1, y) - h(x - 1, y)) * rows_per_unit / (2 * column);
        const double north = (h(x, n) - h(x, s)) * rows_per_unit / double(s - n);
        const double len = std::sqrt(east * east + north * north + 1);
        // A surface rising to the east and north has the normal (-east, -north, 1) before scaling
        // to length 1. The DirectX convention differs only in the sign of the green channel.
        const double want[3] = {-east / len,
                                (c.convention == NormalConvention::kDirectX ? north : -north) / len,
                                1 / len};
        const std::uint8_t* px = &rgb[static_cast<std::size_t>(3 * (y * X + x))];
        // A byte b stands for b / 127.5 - 1, so 0 is -1 and 255 is 1. Only the largest error is
        // kept and checked once after the loops, instead of once a pixel.
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(px[k] / 127.5 - 1 - want[k]));
        if (px[0] != 128 || px[1] != 128) ++tilted;
      }
    }
    // Half a step of the bytes' 1 / 127.5, and the rounding of 127.5 itself.
    EXPECT_LE(worst, 0.5 / 127.5 + 1e-9);
    // Level pixels agree with level heights trivially, so at least a quarter of the map, more than
    // 1152 of 4608 pixels, must lean for the comparison to mean something.
    EXPECT_GT(tilted, X * Y / 4);
  }
}

TEST(NormalMap, WrapsAtTheSeamAndRefusesWhatItCannotDraw) {
  // Level ground is (128, 128, 255); a height range of 0 stays level.
  EXPECT_EQ(NormalByte(0.0), 128);
  // The ends of the range must fill the byte exactly, without overflowing to 256 or below 0.
  EXPECT_EQ(NormalByte(1.0), 255);
  EXPECT_EQ(NormalByte(-1.0), 0);
  // A planet that was never made must be refused, which is a different case from one that was made
  // without keeping its heights.
  Planet bare;
  MemoryStream unmade;
  EXPECT_EQ(WriteNormalMap(bare, {}, unmade.get()).code, ResultCode::kInvalidArgument);
  unmade.TakeAfterClose();
  Planet planet;
  ASSERT_TRUE(planet.Make({.width = 8, .height = 4, .seed = 1, .faults = 10}));
  MemoryStream no_heights;
  EXPECT_EQ(WriteNormalMap(planet, {}, no_heights.get()).message, "the planet kept no heights");
  no_heights.TakeAfterClose();
  const Planet kept = MakePlanet(8, 4, 0.0);
  // NaN is listed because each ordered comparison with it is false, so a range test written as two
  // rejections would let it through.
  for (const double strength : {0.0, -1.0, 1000.5, std::nan("")}) {
    MemoryStream s;
    EXPECT_EQ(WriteNormalMap(kept, {.strength = strength}, s.get()).code,
              ResultCode::kInvalidArgument);
    s.TakeAfterClose();
  }
}

// The region's cells of a row-major layer of the whole map, cut by hand.
template <class T>
std::vector<T> Cut(std::span<const T> layer, const RegionExtent& e, int channels = 1) {
  std::vector<T> out;
  // A layer the planet does not hold gives an empty cut, which then compares equal to an equally
  // empty layer of the cropped planet and is not indexed.
  if (layer.empty()) return out;
  // Columns wrap and rows do not. With x0 = 68, width 8 and a map 72 wide, the cut takes columns
  // 68 to 71 and then 0 to 3. The channels of a pixel stay together.
  for (std::int64_t j = 0; j < e.height; ++j)
    for (std::int64_t i = 0; i < e.width; ++i)
      for (int k = 0; k < channels; ++k)
        out.push_back(layer[static_cast<std::size_t>(
            ((e.y0 + j) * e.map_width + (e.x0 + i) % e.map_width) * channels + k)]);
  return out;
}

// Copies a span into a vector, since std::span has no operator== and the result of Cut is a
// vector.
template <class T>
std::vector<T> Of(std::span<const T> layer) {
  return std::vector<T>(layer.begin(), layer.end());
}

// Crops a planet and expects each layer, the normals and the shaded picture to equal the same box
// cut by hand from an uncropped twin.
TEST(Region, EqualsTheSameBoxCutFromTheWholeMapAlsoAcrossTheSeam) {
  if (!HavePillow()) GTEST_SKIP() << "no Pillow";
  const ScratchDir dir;
  const std::int32_t X = 72, Y = 36;  // 5 degrees a cell
  struct Case {
    Region region;
    std::int32_t x0, y0, width, height;
  };
  // Each region is longitude, latitude, longitude, latitude, followed by the expected cells. In
  // the second case 11 / 5 = 2.2 starts at column 2 and 49 / 5 = 9.8 ends at column 10, so 8
  // columns; latitudes 41 and -19 give 9.8 and 21.8 rows from the north, so rows 9 up to 22, which
  // is 13.
  const Case cases[] = {
      {{10, 40, 50, -20}, 2, 10, 8, 12},   // on the cells' edges
      {{11, 41, 49, -19}, 2, 9, 8, 13},    // inside them: every cell touched
      {{340, 60, 20, 0}, 68, 6, 8, 12},    // across the seam
      {{-20, 0, 20, 60}, 68, 6, 8, 12},    // the same, west longitudes, latitudes swapped
      {{0, 90, 360, -90}, 0, 0, 72, 36},   // the whole map
      {{355, -85, 5, -90}, 71, 35, 2, 1},  // a corner at the south pole
  };
  // Smoothing changes which heights the normals are taken from, so both settings are cropped.
  for (const double smooth : {0.0, 4.0}) {
    Planet whole = MakePlanet(X, Y, smooth, true);
    const Bytes whole_normals = NormalPixels(whole, {.strength = 10}, dir);
    Image whole_shaded;
    ASSERT_TRUE(Render(whole, {.shade = true}, whole_shaded, 1));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.region.lon0);
      // A new planet for each case, because Crop changes its argument and refuses one that is
      // cropped already.
      Planet part = MakePlanet(X, Y, smooth, true);
      ASSERT_TRUE(Crop(part, c.region));
      const RegionExtent e = ExtentOf(part);
      EXPECT_EQ(e.x0, c.x0);
      EXPECT_EQ(e.y0, c.y0);
      EXPECT_EQ(e.width, c.width);
      EXPECT_EQ(e.height, c.height);
      // The edges come from the cells and not from the region asked for. East may pass 360: across
      // the seam x0 = 68 and width 8 give west 340 and east 380.
      EXPECT_EQ(e.west, 5.0 * c.x0);
      EXPECT_EQ(e.east, 5.0 * (c.x0 + c.width));
      EXPECT_EQ(e.north, 90.0 - 5.0 * c.y0);
      EXPECT_EQ(e.south, 90.0 - 5.0 * (c.y0 + c.height));
      // The sizes are asserted before the pictures are drawn and compared, so that a wrong extent
      // stops the case here.
      ASSERT_EQ(part.width(), c.width);
      ASSERT_EQ(part.height(), c.height);
      EXPECT_EQ(Of(part.classes()), Cut(whole.classes(), e));
      EXPECT_EQ(Of(part.heights()), Cut(whole.heights(), e));
      EXPECT_EQ(Of(part.heightmap()), Cut(whole.heightmap(), e));
      EXPECT_EQ(Of(part.smooth()), Cut(whole.smooth(), e));
      EXPECT_EQ(Of(part.shade()), Cut(whole.shade(), e));
      EXPECT_EQ(Of(part.flow()), Cut(whole.flow(), e));
      EXPECT_EQ(Of(part.rivers()), Cut(whole.rivers(), e));
      EXPECT_EQ(Of(part.lakes()), Cut(whole.lakes(), e));
      EXPECT_EQ(Of(part.water_classes()), Cut(whole.water_classes(), e));
      // The normals of its edges take their neighbours from the whole map.
      EXPECT_EQ(NormalPixels(part, {.strength = 10}, dir),
                Cut(std::span<const std::uint8_t>(whole_normals), e, 3));
      // Drawn with 3 threads while the whole map used 1, so the comparison also covers the split
      // of the rows.
      Image shaded;
      ASSERT_TRUE(Render(part, {.shade = true}, shaded, 3));
      EXPECT_EQ(shaded.pixels, Cut(std::span<const std::uint8_t>(whole_shaded.pixels), e, 3));
      // The figures stay the whole planet's.
      EXPECT_EQ(part.figures().sea_level, whole.figures().sea_level);
      EXPECT_EQ(Crop(part, c.region).message, "the planet is cropped already");
    }
  }
}

// Each box breaks one rule, and the exact message shows which check refused it.
TEST(Region, RefusesBoxesItCannotTake) {
  RegionExtent e;
  struct Case {
    Region region;
    const char* message;
  };
  // Equal longitudes are refused and not read as the full circle, which is written 0 to 360. In
  // the fifth case both longitudes are within their limits, but they lie 720 degrees apart.
  for (const Case& c : {
           Case{{10, 10, 20, 10}, "the latitudes must differ"},
           Case{{10, 10, 10, 20}, "the longitudes must differ by at most 360 degrees"},
           Case{{-400, 10, 20, 20}, "the longitudes must lie between -360 and 360 degrees"},
           Case{{0, 91, 20, 20}, "the latitudes must lie between -90 and 90 degrees"},
           Case{{-360, 0, 360, 10}, "the longitudes must differ by at most 360 degrees"},
           Case{{std::nan(""), 0, 10, 10}, "the longitudes must lie between -360 and 360 degrees"},
       }) {
    // The extent needs only the size of the map, so no planet has to be made for these cases.
    const Result r = RegionExtentOf(c.region, 64, 32, e);
    EXPECT_EQ(r.code, ResultCode::kInvalidArgument);
    EXPECT_EQ(r.message, c.message);
  }
  Planet unmade;
  EXPECT_EQ(Crop(unmade, {}).code, ResultCode::kInvalidArgument);
  // The whole map is an extent too, and a cropped planet has no cube map.
  Planet planet = MakePlanet(16, 8, 0.0);
  EXPECT_EQ(ExtentOf(planet).width, 16);
  EXPECT_EQ(ExtentOf(planet).east, 360.0);
  // The crop must succeed, or the cube face below would be drawn from a whole planet.
  ASSERT_TRUE(Crop(planet, {0, 0, 90, 45}));
  View face;
  EXPECT_EQ(DrawCubeFace(planet, CubeFace::kPositiveX, {}, face).code,
            ResultCode::kInvalidArgument);
}

// Where OpenGL's cube map looks from face f's pixel (i, j): its table of major
// axes, sc and tc, solved for the direction.
void OpenGlDirection(int face, int size, int i, int j, double d[3]) {
  // Samples are taken at pixel centres, hence the 0.5: with size 48, i = 0 gives 2 * 0.5 / 48 - 1,
  // about -0.979, and not -1.
  const double sc = 2.0 * (i + 0.5) / size - 1, tc = 2.0 * (j + 0.5) / size - 1;
  // face: major axis (index, sign); sc and tc are -rz, -ry for +X, and so on.
  struct Row {
    int major;
    double sign;
    int s_axis;
    double s_sign;
    int t_axis;
    double t_sign;
  };
  // The rows run +X, -X, +Y, -Y, +Z, -Z, and the caller indexes them with the numeric value of
  // CubeFace, so that enum must keep this order. The first row reads: x = 1, z = -sc, y = -tc.
  constexpr Row kRows[6] = {{0, 1, 2, -1, 1, -1}, {0, -1, 2, 1, 1, -1}, {1, 1, 0, 1, 2, 1},
                            {1, -1, 0, 1, 2, -1}, {2, 1, 0, 1, 1, -1},  {2, -1, 0, -1, 1, -1}};
  const Row& r = kRows[face];
  // The three axes of a row are all different, so these assignments fill the whole of d. The
  // direction is not of length 1, which is enough for the angles taken from it.
  d[r.major] = r.sign;
  d[r.s_axis] = sc * r.s_sign;
  d[r.t_axis] = tc * r.t_sign;
}

// Finds the cell by way of angles, as a check on MapCellOfDirection, which takes the direction
// itself.
std::int64_t CellOfLonLat(double lon, double lat, int X, int Y) {
  double t = lon / 360.0;
  // Brings any longitude into one turn: -90 gives -0.25, then 0.75, which is column 48 of 64.
  t -= std::floor(t);
  // A tiny negative longitude can round to exactly 1 in the line above and would give column X,
  // one past the end.
  const std::int64_t x = std::min<std::int64_t>(static_cast<std::int64_t>(t * X), X - 1);
  // Rows count from the north, so latitude 45 on 32 rows is row 8. The south pole comes out as Y
  // and is held to the last row; the lower bound catches a latitude rounded above 90.
  const std::int64_t y =
      std::min<std::int64_t>(static_cast<std::int64_t>(std::max(0.0, (90 - lat) / 180 * Y)), Y - 1);
  return y * X + x;
}

// Checks the faces in two ways: each pixel's direction must fall in the cell that OpenGL's table
// gives, and the middle of each face must look like a globe seen from the same side.
TEST(CubeFaces, FollowOpenGlsDirectionsAndAgreeWithTheOrthographicViewAtTheirCentres) {
  const std::int32_t X = 64, Y = 32, N = 48;
  const Planet planet = MakePlanet(X, Y, 0.0);
  const std::span<const std::uint8_t> map = planet.classes();
  for (const CubeFaceInfo& info : kCubeFaceTable) {
    SCOPED_TRACE(info.suffix);
    const int f = static_cast<int>(info.face);
    View face;
    ASSERT_TRUE(DrawCubeFace(planet, info.face, {.size = N}, face, 3));
    MemoryStream png;
    ASSERT_TRUE(WriteView(face, MapFormat::kPng, png.get()));
    png.TakeAfterClose();
    Image image, ortho;
    // The face's pixels, through the same rows a writer takes.
    {
      View again;
      ASSERT_TRUE(DrawCubeFace(planet, info.face, {.size = N}, again, 1));
      ASSERT_EQ(again.width(), N);
    }
    // The globe is centred on the face's own longitude and latitude and has its size, so pixel (i,
    // j) means nearly the same spot in both near the middle.
    ASSERT_TRUE(Render(planet,
                       {.projection = Projection::kOrthographic,
                        .centre_lon = info.centre_lon,
                        .centre_lat = info.centre_lat,
                        .width = N,
                        .height = N},
                       ortho, 1));
    int near = 0, same = 0;
    for (int j = 0; j < N; ++j) {
      for (int i = 0; i < N; ++i) {
        double d[3];
        OpenGlDirection(f, N, i, j, d);
        // The planet's frame: x = cos(lat) sin(lon), y = sin(lat), z = cos(lat) cos(lon).
        const double lon = std::atan2(d[0], d[2]) * 180 / kPi;
        // Both angles depend only on ratios, so the length of d does not matter. +Z looks at
        // longitude 0 and +X at atan2(1, 0), which is 90 degrees east.
        const double lat = std::atan2(d[1], std::hypot(d[0], d[2])) * 180 / kPi;
        double x, y, z;
        CubeFaceDirection(f, N, i, j, x, y, z);
        // Checked for each pixel of the face, edges and corners included, with no tolerance: both
        // ways must name the same cell.
        EXPECT_EQ(MapCellOfDirection(x, y, z, X, Y), CellOfLonLat(lon, lat, X, Y));
        // Near the centre the face (gnomonic) and the globe (orthographic) of
        // the same size differ by the cube of the distance, far less than a cell.
        const double s = (i + 0.5) / N * 2 - 1, t = (j + 0.5) / N * 2 - 1;
        // The radius is 0.15 * 24 = 3.6 pixels, which takes in 44 pixels around the centre.
        if (s * s + t * t < 0.15 * 0.15) {
          ++near;
          same += map[static_cast<std::size_t>(CellOfLonLat(lon, lat, X, Y))] ==
                  ortho.pixels[static_cast<std::size_t>(j) * N + static_cast<std::size_t>(i)];
        }
      }
    }
    // Pixels beside a cell border may fall on either side of it. Of 44 pixels, 44 * 95 / 100 = 41
    // in whole numbers must agree, so three may differ.
    EXPECT_GE(same, near * 95 / 100) << same << " of " << near;
    // The four pixels at the very centre are one cell's in both.
    for (const int p : {N / 2 - 1, N / 2}) {
      // N is even, so the centre is the corner where pixels 23 and 24 meet in both directions.
      // Here no disagreement is allowed.
      for (const int q : {N / 2 - 1, N / 2}) {
        double x, y, z;
        CubeFaceDirection(f, N, p, q, x, y, z);
        EXPECT_EQ(map[static_cast<std::size_t>(MapCellOfDirection(x, y, z, X, Y))],
                  ortho.pixels[static_cast<std::size_t>(q * N + p)]);
      }
    }
  }
}

TEST(CubeFaces, AreTheSameAtEveryThreadCountAndShadeWhenAsked) {
  const Planet planet = MakePlanet(64, 32, 0.0, true);
  // A face spans 90 of the 360 degrees, so its default size is a quarter of the map's width, and
  // at least 1 on a tiny map.
  EXPECT_EQ(DefaultCubeSize(64), 16);
  EXPECT_EQ(DefaultCubeSize(3), 1);
  Bytes first;
  // The first run becomes the reference for the others. A face of 37 rows does not divide evenly
  // by 2, 3 or 7, so the threads' shares cannot all be equal.
  for (const int threads : {1, 2, 3, 7, 0}) {
    View face;
    ASSERT_TRUE(
        DrawCubeFace(planet, CubeFace::kNegativeY, {.size = 37, .shade = true}, face, threads));
    EXPECT_TRUE(face.shaded());
    MemoryStream png;
    ASSERT_TRUE(WriteView(face, MapFormat::kPng, png.get()));
    const Bytes bytes = png.TakeAfterClose();
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << threads;
  }
  View face;
  EXPECT_EQ(DrawCubeFace(planet, CubeFace::kPositiveZ, {.size = 70000}, face).code,
            ResultCode::kInvalidArgument);
  // Made without shade, so this refusal is about the missing layer and not about the size.
  const Planet plain = MakePlanet(16, 8, 0.0);
  EXPECT_EQ(DrawCubeFace(plain, CubeFace::kPositiveZ, {.shade = true}, face).message,
            "the planet kept no shade");
  // With the lakes and rivers: each face is the faces of the drawn classes,
  // the plain face wherever the water layer drew nothing.
  std::int64_t drawn = 0;
  for (int f = 0; f < kCubeFaceCount; ++f) {
    View water, dry;
    ASSERT_TRUE(
        DrawCubeFace(planet, static_cast<CubeFace>(f), {.size = 16, .rivers = true}, water));
    ASSERT_TRUE(DrawCubeFace(planet, static_cast<CubeFace>(f), {.size = 16}, dry));
    MemoryStream a, b;
    // Written as GIF so that the decoded pixels are palette indices, in which lakes and rivers can
    // be told from the classes.
    ASSERT_TRUE(WriteView(water, MapFormat::kGif, a.get()));
    ASSERT_TRUE(WriteView(dry, MapFormat::kGif, b.get()));
    const DecodedGif wet = DecodeGif(a.TakeAfterClose());
    const DecodedGif plain_face = DecodeGif(b.TakeAfterClose());
    ASSERT_EQ(wet.pixels.size(), plain_face.pixels.size());
    for (std::size_t i = 0; i < wet.pixels.size(); ++i) {
      const int w = static_cast<std::uint8_t>(wet.pixels[i]);
      if (w != kLakeIndex && w != kRiverIndex) {
        EXPECT_EQ(w, plain_face.pixels[i]) << f << " " << i;
      } else {
        ++drawn;
      }
    }
    // The river colour must be in the palette of each face, even one on which no river pixel
    // appears.
    EXPECT_EQ(wet.colours[kRiverIndex], (std::array<int, 3>{0, 68, 204}));
  }
  // Without a single lake or river pixel on the six faces, the comparison above would show nothing
  // about the water layer.
  EXPECT_GT(drawn, 0);
}

// Every frame of a GIF, decoded by giflib, and whether it loops for ever.
struct Frames {
  int error = 0;
  int width = 0, height = 0;
  std::vector<Bytes> images;
  // In hundredths of a second, as a GIF stores them; -1 marks a frame without a graphics control
  // block.
  std::vector<int> delays;
  bool loops = false;
};

// Reads the whole file into memory and copies out what the tests need. On failure the result
// carries giflib's error code, so callers check error before the frames.
Frames DecodeFrames(const Bytes& file) {
  GifMemoryReader reader{&file};
  Frames f;
  GifFileType* gif = DGifOpen(&reader, GifMemoryReader::Read, &f.error);
  if (gif == nullptr) return f;
  if (DGifSlurp(gif) != GIF_OK) {
    // The error is copied before closing, because DGifCloseFile frees the structure that holds it.
    f.error = gif->Error;
    DGifCloseFile(gif, nullptr);
    return f;
  }
  f.width = gif->SWidth, f.height = gif->SHeight;
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& im = gif->SavedImages[k];
    // RasterBits holds one palette index a byte and belongs to giflib, so the pixels are copied
    // before the file is closed.
    f.images.emplace_back(im.RasterBits,
                          im.RasterBits + std::ptrdiff_t{im.ImageDesc.Width} * im.ImageDesc.Height);
    GraphicsControlBlock gcb;
    f.delays.push_back(DGifSavedExtensionToGCB(gif, k, &gcb) == GIF_OK ? gcb.DelayTime : -1);
  }
  // giflib keeps the blocks before an image with that image, the rest with the file.
  const auto find_loop = [&f](const ExtensionBlock* blocks, int count) {
    // The loop count is in the block after the NETSCAPE one, so the search stops one short of the
    // end and blocks[e + 1] exists.
    for (int e = 0; e + 1 < count; ++e) {
      if (blocks[e].Function == APPLICATION_EXT_FUNC_CODE && blocks[e].ByteCount == 11 &&
          std::memcmp(blocks[e].Bytes, "NETSCAPE2.0", 11) == 0) {
        const ExtensionBlock& loop = blocks[e + 1];
        // The data are a 1 and then a 16-bit count of repeats, low byte first; a count of 0 means
        // without end.
        f.loops =
            loop.ByteCount == 3 && loop.Bytes[0] == 1 && loop.Bytes[1] == 0 && loop.Bytes[2] == 0;
      }
    }
  };
  // Both places are searched. The flag is written only where the block is found, so a search that
  // finds nothing leaves the other's answer alone.
  find_loop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  if (gif->ImageCount > 0)
    find_loop(gif->SavedImages[0].ExtensionBlocks, gif->SavedImages[0].ExtensionBlockCount);
  DGifCloseFile(gif, nullptr);
  return f;
}

// Writes each animation at several thread counts, expects identical bytes, and then compares each
// decoded frame with a still view rendered on its own.
TEST(Animation, FrameKIsTheStillViewCentredOnTheKthLongitudeAtEveryThreadCount) {
  const Planet planet = MakePlanet(96, 48, 0.0);
  struct Case {
    ViewOptions view;
    int frames;
  };
  // The start longitudes 300 and -350 lie near the ends of the allowed range, so the turning
  // centre has to be brought back into it on the way.
  const Case cases[] = {
      {{.projection = Projection::kOrthographic,
        .centre_lon = 300,
        .centre_lat = 20,
        .width = 41,
        .height = 40,
        .grid = 30},
       7},
      {{}, 4},  // the map itself, scrolling
      {{.projection = Projection::kMollweide, .centre_lon = -350, .width = 30, .height = 16}, 3},
      // with the lakes and rivers drawn
      {{.projection = Projection::kOrthographic,
        .centre_lon = 100,
        .width = 40,
        .height = 40,
        .rivers = true},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Bytes first;
    for (const int threads : {1, 2, 3, 7, 0}) {
      MemoryStream out;
      WriteOptions options;
      options.threads = threads;
      std::vector<std::int64_t> heard;
      // Progress is expected once a frame, with the number of frames as the total, whatever the
      // number of threads.
      options.progress = [&](Stage stage, std::int64_t done, std::int64_t total) {
        EXPECT_EQ(stage, Stage::kWriting);
        EXPECT_EQ(total, c.frames);
        heard.push_back(done);
      };
      ASSERT_TRUE(WriteAnimation(planet, c.view, {.frames = c.frames, .delay_ms = 120}, out.get(),
                                 options));
      const Bytes bytes = out.TakeAfterClose();
      EXPECT_EQ(heard.size(), static_cast<std::size_t>(c.frames));
      if (first.empty()) first = bytes;
      EXPECT_EQ(bytes, first) << threads;
    }
    // Guards the next line, which reads six bytes.
    ASSERT_GE(first.size(), 6u);
    EXPECT_EQ(std::string(first.begin(), first.begin() + 6), "GIF89a");
    const Frames frames = DecodeFrames(first);
    ASSERT_EQ(frames.error, 0);
    EXPECT_TRUE(frames.loops);
    ASSERT_EQ(frames.images.size(), static_cast<std::size_t>(c.frames));
    for (int k = 0; k < c.frames; ++k) {
      ViewOptions still = c.view;
      // Only the longitude changes from frame to frame; size, grid and latitude stay those of the
      // case.
      still.centre_lon = FrameCentre(c.view.centre_lon, k, c.frames);
      EXPECT_GE(still.centre_lon, -360.0);
      EXPECT_LE(still.centre_lon, 360.0);
      Image image;
      ASSERT_TRUE(Render(planet, still, image));
      EXPECT_EQ(frames.width, image.width);
      EXPECT_EQ(frames.height, image.height);
      // Both sides are palette indices, so they compare directly without going through colours.
      EXPECT_EQ(frames.images[static_cast<std::size_t>(k)], image.pixels) << k;
      // The 120 ms asked for are 12 hundredths of a second in the file.
      EXPECT_EQ(frames.delays[static_cast<std::size_t>(k)], 12);
    }
  }
}

TEST(Animation, PillowPlaysItAsALoopOfFramesOfTheirDelay) {
  if (!HavePillow()) GTEST_SKIP() << "no Pillow";
  const ScratchDir dir;
  const Planet planet = MakePlanet(64, 32, 0.0);
  const std::string file = dir.Path("spin.gif");
  const ViewOptions view{.projection = Projection::kOrthographic, .width = 24, .height = 24};
  ASSERT_TRUE(WriteAnimationFile(planet, view, {.frames = 5, .delay_ms = 80}, file));
  // Prints what Pillow read from the header and writes the frames one after another as raw RGB.
  // Converting to RGB gives the colours of the full frame, however Pillow holds it.
  static const char* const kScript = R"(
import sys
from PIL import Image, ImageSequence
im = Image.open(sys.argv[1])
print(im.format, im.n_frames, im.info.get('loop'), im.info.get('duration'))
with open(sys.argv[2], 'wb') as out:
    for frame in ImageSequence.Iterator(im):
        out.write(frame.convert('RGB').tobytes())
)";
  const std::string script = dir.Put("frames.py", Bytes(kScript, kScript + std::strlen(kScript)));
  // The error output is joined to the normal output, so a Python traceback appears in the failure
  // message below.
  const CommandOutput r = RunCommand(std::string(kSystemPython) + " '" + script + "' '" + file +
                                     "' '" + dir.Path("frames.bin") + "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // Five frames, a loop value of 0, which means for ever, and 80 ms a frame.
  EXPECT_EQ(r.out, "GIF 5 0 80\n");
  const Bytes all = ReadFile(dir.Path("frames.bin"));
  // Each frame is 24 * 24 * 3 = 1728 bytes; the slices below rely on this total.
  ASSERT_EQ(all.size(), std::size_t{5} * 24 * 24 * 3);
  const auto palette = MapPalette();
  for (int k = 0; k < 5; ++k) {
    Image image;
    ViewOptions still = view;
    still.centre_lon = FrameCentre(view.centre_lon, k, 5);
    ASSERT_TRUE(Render(planet, still, image));
    Bytes rgb;
    // Render gives palette indices and Pillow gave colours, so the still is put through the map's
    // palette before comparing.
    for (const std::uint8_t i : image.pixels) {
      rgb.insert(rgb.end(), {palette[i].red, palette[i].green, palette[i].blue});
    }
    EXPECT_EQ(
        Bytes(all.begin() + std::ptrdiff_t{k} * 1728, all.begin() + (std::ptrdiff_t{k} + 1) * 1728),
        rgb)
        << k;
  }
}

TEST(Animation, RefusesWhatAGifCannotShowAndReportsAFullDisk) {
  // Shade is kept, so the shaded case is refused for being an animation and not for a missing
  // layer.
  const Planet planet = MakePlanet(32, 16, 0.0, true);
  struct Case {
    ViewOptions view;
    AnimationOptions animation;
    const char* message;
  };
  // The values lie just outside the limits: 0 and 3601 frames, and 9 ms, which is less than one
  // hundredth of a second. The upper limit of 655350 ms is 65535 hundredths, the most a GIF's
  // 16-bit delay can hold.
  for (const Case& c : {
           Case{{.shade = true}, {}, "an animation is a GIF: it cannot be shaded"},
           Case{{}, {.frames = 0}, "an animation must have 1 to 3600 frames"},
           Case{{}, {.frames = 3601}, "an animation must have 1 to 3600 frames"},
           Case{{}, {.delay_ms = 9}, "a frame's delay must be 10 to 655350 milliseconds"},
           Case{{.centre_lon = 400},
                {},
                "the centre's longitude must lie between -360 and 360 degrees"},
       }) {
    MemoryStream out;
    const Result r = WriteAnimation(planet, c.view, c.animation, out.get());
    EXPECT_EQ(r.code, ResultCode::kInvalidArgument);
    EXPECT_EQ(r.message, c.message);
    // A refusal must come before the first byte, so that no broken file is left behind.
    EXPECT_TRUE(out.TakeAfterClose().empty());
  }
  // A quarter turn from 350 is 440, which comes back as 80; three quarters from -360 is -90 and
  // needs no change.
  EXPECT_EQ(FrameCentre(350, 1, 4), 80.0);
  EXPECT_EQ(FrameCentre(-360, 3, 4), -90.0);
  // The stream takes 1000 bytes, too few for 30 frames, so the write fails midway. The error
  // number must reach the caller along with the result code.
  LimitedStream full(1000);
  const Result r = WriteAnimation(planet, {}, {.frames = 30}, full.get());
  EXPECT_EQ(r.code, ResultCode::kWriteError);
  EXPECT_EQ(r.error_number, ENOSPC);
}

}  // namespace
}  // namespace faultmap
