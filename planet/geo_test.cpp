/*
 * Checks the placing of maps on the sphere at two levels. The first tests give boxes, radii and
 * file names to plain functions and compare exact numbers or text; the later ones write TIFFs to a
 * scratch directory and read them back through GDAL, or compare bytes between thread counts and
 * kinds of stream. Made builds the planets, mostly from kSmall, and Written turns a write's Result
 * into a text that is empty on success. The write calls take over the stream they are given, so
 * Written does not close it.
 */
#include "faultmap/geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "faultmap/faultmap.h"
#include "tiff/test_gdal.h"

namespace faultmap {
namespace {

// The centres and edges are all exact in binary, so the boxes can be compared with plain equality.
// A centre of 360 is the last one accepted, and 361 is refused.
TEST(Geo, AViewIsABoxOnlyWhenItsPixelsArePlateCarree) {
  struct Case {
    Projection projection;
    double centre_lon;
    bool box;
    double west;
  };
  const Case cases[] = {
      {Projection::kEquirectangular, 180, true, 0},
      {Projection::kEquirectangular, -180, true, 0},  // the map itself
      {Projection::kEquirectangular, 0, true, -180},
      {Projection::kEquirectangular, 90, true, -90},
      {Projection::kEquirectangular, 359.5, true, 179.5},
      {Projection::kEquirectangular, 360, true, -180},
      {Projection::kEquirectangular, -360, true, -180},
      {Projection::kEquirectangular, -90.25, true, 89.75},
      {Projection::kEquirectangular, 361, false, 0},
      {Projection::kMercator, 180, false, 0},
      {Projection::kOrthographic, 180, false, 0},
      {Projection::kMollweide, 180, false, 0},
      {Projection::kAzimuthal, 180, false, 0},
  };
  for (const Case& c : cases) {
    ViewOptions view;
    view.projection = c.projection;
    view.centre_lon = c.centre_lon;
    // Marker values: a refused view must leave them in place.
    GeoBox box{1, 2, 3, 4};
    ASSERT_EQ(ViewBox(view, box), c.box) << c.centre_lon;
    if (!c.box) {
      EXPECT_EQ(box, (GeoBox{1, 2, 3, 4}));
      continue;
    }
    EXPECT_EQ(box, (GeoBox{c.west, -90, c.west + 360, 90})) << c.centre_lon;
  }
  EXPECT_EQ(kWholeMap, (GeoBox{0, -90, 360, 90}));
}

TEST(Geo, BoxesOfTheSphere) {
  EXPECT_EQ(GeoBoxProblem(kWholeMap), nullptr);
  EXPECT_EQ(GeoBoxProblem({350, 10, 370, 20}), nullptr);  // across the seam
  // In order: no width, east before west, wider than 360, no height, too far south, too far north,
  // a NaN edge and an infinite edge.
  for (const GeoBox& bad : {GeoBox{10, 0, 10, 1}, GeoBox{20, 0, 10, 1}, GeoBox{0, 0, 361, 1},
                            GeoBox{0, 1, 1, 1}, GeoBox{0, -91, 1, 0}, GeoBox{0, 0, 1, 90.5},
                            GeoBox{NAN, 0, 1, 1}, GeoBox{0, 0, INFINITY, 1}}) {
    EXPECT_NE(GeoBoxProblem(bad), nullptr) << bad.lon0 << " " << bad.lat0 << " " << bad.lon1;
  }
}

TEST(Geo, WorldFilesPlaceTheTopLeftPixelsCentre) {
  // 360 / 640 is 0.5625, and half of it, 0.28125, sets the first centre in from longitude 0 and
  // down from latitude 90.
  EXPECT_EQ(WorldFileText(kWholeMap, 640, 320), "0.5625\n0\n0\n-0.5625\n0.28125\n89.71875\n");
  EXPECT_EQ(WorldFileText({-180, -90, 180, 90}, 4, 2), "90\n0\n0\n-90\n-135\n45\n");
  // A single pixel takes the whole box as its step, 20 by 5 degrees, so its centre is the box's
  // middle, 20 and 22.5.
  EXPECT_EQ(WorldFileText({10, 20, 30, 25}, 1, 1), "20\n0\n0\n-5\n20\n22.5\n");
  // Steps that are no short decimal keep every bit.
  const std::string seventh = WorldFileText(kWholeMap, 7, 3);
  // strtod stops at the first line end, so this reads back the step east alone; equality holds
  // only if no bit was lost in the text.
  EXPECT_EQ(std::strtod(seventh.c_str(), nullptr), 360.0 / 7);
  // Each refusal gives an empty text: a side of 0, a side one over the limit, and a box with no
  // width.
  EXPECT_EQ(WorldFileText(kWholeMap, 0, 1), "");
  EXPECT_EQ(WorldFileText(kWholeMap, 1, kMaxSide + 1), "");
  EXPECT_EQ(WorldFileText({0, 0, 0, 1}, 1, 1), "");
}

TEST(Geo, WorldFileAndPrjNames) {
  struct Case {
    const char* image;
    const char* world;
    const char* prj;
  };
  // Covers upper case, formats without a world file extension of their own (which fall back to
  // ".wld"), a name with two dots, and a dot that belongs to a directory.
  const Case cases[] = {
      {"earth.png", "earth.pgw", "earth.prj"},
      {"earth.GIF", "earth.gfw", "earth.prj"},
      {"maps/x.tif", "maps/x.tfw", "maps/x.prj"},
      {"h.pgm", "h.wld", "h.prj"},
      {"h.r16", "h.wld", "h.prj"},
      {"h.pfm", "h.wld", "h.prj"},
      {"a.b.png", "a.b.pgw", "a.b.prj"},
      {"dir.png/h", "dir.png/h.wld", "dir.png/h.prj"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorldFileName(c.image), c.world);
    EXPECT_EQ(PrjFileName(c.image), c.prj);
  }
}

TEST(Geo, PrjIsTheSphereInEsriWkt) {
  EXPECT_EQ(PrjText(6371),
            "GEOGCS[\"faultmap sphere of radius 6371 km\",DATUM[\"D_faultmap_sphere_6371_km\","
            "SPHEROID[\"faultmap_sphere_6371_km\",6371000,0.0]],PRIMEM[\"Greenwich\",0.0],"
            "UNIT[\"Degree\",0.0174532925199433]]\n");
  // The commas on both sides pin the whole field: 3389.5 km must come out as 3389500, without a
  // fraction or an exponent.
  EXPECT_NE(PrjText(3389.5).find(",3389500,"), std::string::npos);
  EXPECT_EQ(AuxXmlText(6371),
            "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">GEOGCS[&quot;faultmap sphere of "
            "radius 6371 km&quot;,DATUM[&quot;D_faultmap_sphere_6371_km&quot;,SPHEROID[&quot;"
            "faultmap_sphere_6371_km&quot;,6371000,0.0]],PRIMEM[&quot;Greenwich&quot;,0.0],UNIT[&"
            "quot;Degree&quot;,0.0174532925199433]]</SRS>\n</PAMDataset>\n");
  // An empty WKT must be caught before its line end is taken off.
  EXPECT_EQ(AuxXmlText(0), "");
  EXPECT_EQ(AuxXmlFileName("maps/earth.png"), "maps/earth.png.aux.xml");
  EXPECT_EQ(PrjText(0), "");
  EXPECT_EQ(PrjText(-1), "");
  EXPECT_EQ(PrjText(NAN), "");
}

// Uses EXPECT because ASSERT can only stand in a function returning void. If making fails, the
// test is marked as failed and the caller still receives the planet.
Planet Made(const PlanetParameters& params, Keep keep = {}, double smooth = 0.0) {
  Planet planet;
  MakeOptions make;
  make.keep = keep;
  make.smooth = smooth;
  EXPECT_TRUE(planet.Make(params, make));
  return planet;
}

// 360 / 96 and 180 / 48 are both 3.75, exact in binary, so the tests can compare geotransforms
// with equality.
const PlanetParameters kSmall{
    .width = 96, .height = 48, .seed = 7, .faults = 60, .water = 60, .ice = 10};

TEST(Geo, WaterByCellsAndByTheSpheresArea) {
  const Planet planet = Made(kSmall);
  WaterShare share;
  ASSERT_TRUE(MeasureWater(planet, share));
  EXPECT_EQ(share.cells, 96 * 48);
  // The recount from the class map must agree with the count the planet keeps among its own
  // figures.
  EXPECT_EQ(share.water_cells, planet.figures().water_cells);
  EXPECT_EQ(share.cell_share, static_cast<double>(share.water_cells) / (96 * 48));
  // Cell by cell, in long double: each cell's share of the sphere.
  long double area = 0;
  const auto classes = planet.classes();
  // Works out the same area independently: it adds cell by cell in long double, where MeasureWater
  // counts a row first and multiplies once. The two orders round differently, hence the tolerance.
  for (int y = 0; y < 48; ++y) {
    const long double n = (90.0L - 180.0L * y / 48) * 3.14159265358979323846L / 180;
    const long double s = (90.0L - 180.0L * (y + 1) / 48) * 3.14159265358979323846L / 180;
    for (int x = 0; x < 96; ++x) {
      // The classes are written as plain numbers, so this also fails if kFirstLand or kFirstIce
      // moves.
      const int c = classes[static_cast<std::size_t>(y) * 96 + x];
      if ((c >= 1 && c <= 15) || c == 32) area += (std::sin(n) - std::sin(s)) / (2 * 96);
    }
  }
  EXPECT_NEAR(share.area_share, static_cast<double>(area), 1e-12);
  // A planet all water is the whole sphere.
  WaterShare all;
  // With 100 percent water all 8 x 4 cells count, and the sines of the row edges cancel in pairs
  // until only the poles' remain, giving 1 up to rounding.
  ASSERT_TRUE(MeasureWater(Made({.width = 8, .height = 4, .faults = 3, .water = 100}), all));
  EXPECT_EQ(all.water_cells, 32);
  EXPECT_NEAR(all.area_share, 1.0, 1e-15);
  WaterShare unmade;
  EXPECT_EQ(MeasureWater(Planet(), unmade).code, ResultCode::kInvalidArgument);
}

// Gives back the message instead of a flag, so that a failed ASSERT_EQ against "" prints the
// reason.
std::string Written(const std::string& path, const auto& write) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  const Result r = write(f);
  return r ? "" : r.message;
}

TEST(Geo, TheMapAsGeoTiffIsTheGifsPixelsOnTheSphere) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  const Planet planet = Made(kSmall, {.heights = true});
  WriteOptions write;
  write.radius_km = 1737.4;
  const std::string path = dir.Path("map.tif");
  ASSERT_EQ(
      Written(path, [&](std::FILE* f) { return WriteMap(planet, {}, MapFormat::kTiff, f, write); }),
      "");
  const GdalInfo info = ReadGdalInfo(path);
  ASSERT_TRUE(info.ok);
  // GDAL's order is west edge, step east, rotation, north edge, rotation, step down. Unlike a
  // world file it places the pixel's outer corner, so 0 and 90 appear without the half step.
  EXPECT_EQ(info.transform, (std::vector<double>{0, 3.75, 0, 90, 0, -3.75}));
  EXPECT_EQ(WktRadius(info.wkt), 1737400.0);
  EXPECT_EQ(info.area_or_point, "Area");
  const auto classes = planet.classes();
  // The untouched view is the class map itself, byte for byte.
  EXPECT_EQ(GdalPixels(dir, path), Bytes(classes.begin(), classes.end()));

  // Turned to centre on longitude 0: the same sphere from -180.
  ViewOptions turned;
  // Centring on 0 puts the west edge at 0 - 180. The pixels are now compared with Render's, since
  // the columns no longer stand in the class map's order.
  turned.centre_lon = 0;
  const std::string turned_path = dir.Path("turned.tif");
  ASSERT_EQ(
      Written(turned_path,
              [&](std::FILE* f) { return WriteMap(planet, turned, MapFormat::kTiff, f, write); }),
      "");
  Image image;
  ASSERT_TRUE(Render(planet, turned, image));
  const GdalInfo turned_info = ReadGdalInfo(turned_path);
  EXPECT_EQ(turned_info.transform, (std::vector<double>{-180, 3.75, 0, 90, 0, -3.75}));
  EXPECT_EQ(GdalPixels(dir, turned_path), image.pixels);

  // A globe has no box of longitude and latitude: a plain TIFF.
  ViewOptions globe;
  globe.projection = Projection::kOrthographic;
  const std::string globe_path = dir.Path("globe.tif");
  ASSERT_EQ(
      Written(globe_path,
              [&](std::FILE* f) { return WriteMap(planet, globe, MapFormat::kTiff, f, write); }),
      "");
  const GdalInfo globe_info = ReadGdalInfo(globe_path);
  ASSERT_TRUE(globe_info.ok);
  // The file must still be written and hold the globe's pixels; it is only the geotransform that
  // is absent.
  EXPECT_TRUE(globe_info.transform.empty());
  ASSERT_TRUE(Render(planet, globe, image));
  EXPECT_EQ(GdalPixels(dir, globe_path), image.pixels);

  // A radius of 0 cannot describe a sphere, so the write must fail with a message.
  write.radius_km = 0;
  EXPECT_NE(Written(dir.Path("no.tif"),
                    [&](std::FILE* f) { return WriteMap(planet, {}, MapFormat::kTiff, f, write); }),
            "");
}

TEST(Geo, TheShadedMapAsAnRgbGeoTiff) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  const Planet planet = Made(kSmall, {.shade = true});
  ViewOptions shaded;
  shaded.shade = true;
  const std::string path = dir.Path("shaded.tif");
  ASSERT_EQ(
      Written(path,
              [&](std::FILE* f) { return WriteMap(planet, shaded, MapFormat::kTiff, f, {}); }),
      "");
  Image image;
  ASSERT_TRUE(Render(planet, shaded, image));
  const GdalInfo info = ReadGdalInfo(path);
  // Shading turns one index per pixel into red, green and blue, while the place on the sphere
  // stays that of the plain map.
  EXPECT_EQ(info.bands, 3);
  EXPECT_EQ(info.transform, (std::vector<double>{0, 3.75, 0, 90, 0, -3.75}));
  EXPECT_EQ(GdalPixels(dir, path), image.pixels);
}

// A region is a map of its own, placed at its box, across the seam from west of 0.
TEST(Geo, ACroppedPlanetIsPlacedAtItsRegion) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  // A Region lists its north latitude before its south one here, a GeoBox south before north. All
  // edges are multiples of 3.75, so they fall on cell edges and the box matches the request
  // exactly. The second region runs from 345 across the seam to 15.
  for (const auto& [region, box] : std::vector<std::pair<Region, GeoBox>>{
           {{30, 60, 90, 0}, {30, 0, 90, 60}}, {{345, 15, 15, -45}, {-15, -45, 15, 15}}}) {
    Planet planet = Made(kSmall, {.heights = true});
    // Left uncropped, to show that a full planet still gives the whole map.
    const Planet whole = Made(kSmall);
    ASSERT_TRUE(Crop(planet, region));
    EXPECT_EQ(PlanetBox(planet), box);
    EXPECT_EQ(PlanetBox(whole), kWholeMap);
    GeoBox shown;
    ASSERT_TRUE(PlanetViewBox(planet, {}, shown));
    EXPECT_EQ(shown, box);
    // A region has a box only in its own view: turning it or drawing it as a globe must be
    // refused.
    EXPECT_FALSE(PlanetViewBox(planet, {.centre_lon = 0}, shown));
    EXPECT_FALSE(PlanetViewBox(planet, {.projection = Projection::kOrthographic}, shown));
    const std::string path = dir.Path("region" + std::to_string(box.lon0) + ".tif");
    ASSERT_EQ(
        Written(path, [&](std::FILE* f) { return WriteMap(planet, {}, MapFormat::kTiff, f, {}); }),
        "");
    const GdalInfo info = ReadGdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, planet.width());
    // The pixel step is the whole map's 3.75 degrees; cropping moves the corner and does not
    // rescale.
    EXPECT_EQ(info.transform, (std::vector<double>{box.lon0, 3.75, 0, box.lat1, 0, -3.75}));
    const auto classes = planet.classes();
    EXPECT_EQ(GdalPixels(dir, path), Bytes(classes.begin(), classes.end()));
    const std::string heights = dir.Path("h" + std::to_string(box.lon0) + ".tif");
    ASSERT_EQ(Written(heights,
                      [&](std::FILE* f) {
                        return WriteHeightmap(planet, HeightmapFormat::kTiff, f, {});
                      }),
              "");
    // The height layer is cropped along with the classes, so both files must lie at the same
    // place.
    EXPECT_EQ(ReadGdalInfo(heights).transform, info.transform);
    // "3.75" and its line end make five characters, so this checks the first line alone.
    EXPECT_EQ(WorldFileText(box, planet.width(), planet.height()).substr(0, 5), "3.75\n");
  }
}

// Copies through memcpy, as a byte buffer may not be read directly as floats. Bytes beyond the
// last multiple of four are left out.
std::vector<float> Floats(const Bytes& bytes) {
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

TEST(Geo, TheHeightmapAsGeoTiffHoldsTheHeightsAndTheirStatistics) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  // Without smoothing the file holds the whole-number heights as floats, and with 5 degrees it
  // holds the smooth layer; `heights` is filled to match below.
  for (const double smooth : {0.0, 5.0}) {
    SCOPED_TRACE(smooth);
    const Planet planet = Made(kSmall, {.heights = true, .heightmap = true}, smooth);
    const std::string path = dir.Path("h" + std::to_string(smooth > 0) + ".tif");
    ASSERT_EQ(Written(path,
                      [&](std::FILE* f) {
                        return WriteHeightmap(planet, HeightmapFormat::kTiff, f, {});
                      }),
              "");
    std::vector<float> heights;
    if (smooth > 0) {
      heights.assign(planet.smooth().begin(), planet.smooth().end());
    } else {
      heights.assign(planet.heights().begin(), planet.heights().end());
    }
    const GdalInfo info = ReadGdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.type, "Float32");
    EXPECT_EQ(info.transform, (std::vector<double>{0, 3.75, 0, 90, 0, -3.75}));
    EXPECT_EQ(WktRadius(info.wkt), 6371000.0);
    EXPECT_EQ(Floats(GdalPixels(dir, path)), heights);
    double sum = 0;
    for (const float h : heights) sum += h;
    EXPECT_EQ(info.minimum, *std::min_element(heights.begin(), heights.end()));
    EXPECT_EQ(info.maximum, *std::max_element(heights.begin(), heights.end()));
    // The tolerance grows with the size of the sum, since the mean's rounding error depends on the
    // order and precision of adding.
    EXPECT_NEAR(info.mean, sum / static_cast<double>(heights.size()), 1e-9 * (1 + std::abs(sum)));
    EXPECT_EQ(info.metadata.at("MinZ"), std::to_string(planet.figures().MinZ));
    EXPECT_EQ(info.metadata.at("SeaLevel"), std::to_string(planet.figures().sea_level));
    EXPECT_EQ(info.metadata.at("HeightUnit"), "fault steps");
    // The "Smooth" entry may appear only when the heights were smoothed.
    EXPECT_EQ(info.metadata.count("Smooth"), smooth > 0 ? 1u : 0u);
  }
  // Without heights kept there is nothing to write.
  const Planet bare = Made(kSmall);
  MemoryStream out;
  EXPECT_EQ(WriteHeightmap(bare, HeightmapFormat::kTiff, out.get(), {}).code,
            ResultCode::kInvalidArgument);
  out.TakeAfterClose();
}

// Threads draw the view; the file never depends on them, nor on the stream.
TEST(Geo, GeoTiffBytesAtEveryThreadCountAndInAMemoryStream) {
  const Planet planet =
      Made({.width = 1100, .height = 1030, .seed = 3, .faults = 40, .water = 55, .ice = 8},
           {.heights = true});
  // Makes one file in memory and returns its bytes; `heights` chooses the heightmap over the map.
  // The map is turned to 10 degrees, so its rows have to be drawn and are not just the stored
  // classes.
  const auto bytes = [&](int threads, bool heights) {
    WriteOptions write;
    write.threads = threads;
    MemoryStream out;
    EXPECT_TRUE(heights ? WriteHeightmap(planet, HeightmapFormat::kTiff, out.get(), write)
                        : WriteMap(planet, {.centre_lon = 10}, MapFormat::kTiff, out.get(), write));
    return out.TakeAfterClose();
  };
  for (const bool heights : {false, true}) {
    const Bytes one = bytes(1, heights);
    // Guards the comparisons that follow: empty outputs would also be equal to one another.
    ASSERT_GT(one.size(), 1000u);
    for (const int threads : {2, 3, 7, 0}) EXPECT_EQ(bytes(threads, heights), one) << threads;
    std::FILE* file = std::tmpfile();
    // The writer closes its FILE, and a temporary file vanishes once nothing holds it open. The
    // second descriptor, taken before the write, keeps the contents readable.
    const int copy = dup(fileno(file));
    ASSERT_TRUE(heights ? WriteHeightmap(planet, HeightmapFormat::kTiff, file, {})
                        : WriteMap(planet, {.centre_lon = 10}, MapFormat::kTiff, file, {}));
    std::FILE* again = fdopen(copy, "rb");
    // Duplicated descriptors share one file position, which the write has left at the end.
    std::rewind(again);
    Bytes from_file;
    // Read into an int so that a byte of 255 is not mistaken for EOF.
    for (int c; (c = std::fgetc(again)) != EOF;) from_file.push_back(static_cast<std::uint8_t>(c));
    std::fclose(again);
    EXPECT_EQ(from_file, one);
  }
}

}  // namespace
}  // namespace faultmap
