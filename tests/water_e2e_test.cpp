// The water through the real binary: lakes and rivers in the map and its views,
// the flow and the GeoJSON beside it, each read back by a reader that is not
// ours (giflib, Pillow, GDAL's ogrinfo, Python's json), the same bytes at every
// thread count, and every file saved with the others or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "faultmap/water.h"
#include "gif/test_gif.h"
#include "png/test_png.h"
#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::RunBinary;
using faultmap::testing::RunResult;
using Dir = faultmap::testing::ScratchDir;

const std::vector<std::string> kPlanet = {"-x", "256", "-y", "128", "-s", "7",
                                          "-f", "400", "-w", "60",  "-i", "10"};

RunResult RunWater(std::vector<std::string> more, const std::filesystem::path& cwd) {
  faultmap::testing::RunOptions o;
  o.args = kPlanet;
  o.args.insert(o.args.end(), more.begin(), more.end());
  o.cwd = cwd;
  return RunBinary(o);
}

Bytes Read(const std::filesystem::path& path) { return faultmap::ReadFile(path.string()); }

// The text after `key` in `text` up to the end of its line, or "" without the key.
std::string After(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

TEST(WaterEndToEnd, TheSameFilesAtEveryThreadCount) {
  const std::vector<std::string> files = {"m.gif", "s.png", "f.png", "f.pfm", "r.json"};
  std::vector<Bytes> first;
  for (const char* threads : {"1", "2", "3", "7", "0"}) {
    SCOPED_TRACE(threads);
    Dir dir;
    std::vector<std::string> args = {
        "-q", "--rivers", "--flow=f.png", "--rivers-geojson=r.json", "--smooth=1.5", "-o", "m.gif"};
    if (std::string(threads) != "0") args.push_back(std::string("--threads=") + threads);
    ASSERT_EQ(RunWater(args, dir.path()).status, 0);
    std::vector<std::string> shaded = {
        "-q", "--rivers", "--shade", "--flow=f.pfm", "--projection=orthographic", "-o", "s.png"};
    if (std::string(threads) != "0") shaded.push_back(std::string("--threads=") + threads);
    ASSERT_EQ(RunWater(shaded, dir.path()).status, 0);
    std::vector<Bytes> these;
    these.reserve(files.size());
    for (const std::string& f : files) these.push_back(Read(dir.path() / f));
    if (first.empty()) {
      first = these;
      for (std::size_t i = 0; i < files.size(); ++i) EXPECT_FALSE(first[i].empty()) << files[i];
    } else {
      for (std::size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(these[i] == first[i]) << files[i];
    }
  }
}

// The map with rivers is the map without them where it shows no water of the
// land's, and shows it only where the map has unfrozen land.
TEST(WaterEndToEnd, TheMapIsThePlainMapWithLakesAndRiversOverItsLand) {
  Dir dir;
  ASSERT_EQ(RunWater({"-q", "-o", "plain.gif"}, dir.path()).status, 0);
  ASSERT_EQ(RunWater({"-q", "--rivers", "--lake-min=0", "-o", "water.gif"}, dir.path()).status, 0);
  const DecodedGif plain = DecodeGif(Read(dir.path() / "plain.gif"));
  const DecodedGif water = DecodeGif(Read(dir.path() / "water.gif"));
  ASSERT_EQ(plain.error, 0);
  ASSERT_EQ(water.error, 0);
  ASSERT_EQ(plain.pixels.size(), water.pixels.size());
  std::int64_t rivers = 0, lakes = 0;
  for (std::size_t i = 0; i < plain.pixels.size(); ++i) {
    const int w = static_cast<std::uint8_t>(water.pixels[i]);
    const int p = static_cast<std::uint8_t>(plain.pixels[i]);
    if (w == kRiverIndex || w == kLakeIndex) {
      EXPECT_TRUE(p >= 16 && p < 32) << "pixel " << i << " was " << p;
      (w == kRiverIndex ? rivers : lakes) += 1;
    } else {
      EXPECT_EQ(w, p) << "pixel " << i;
    }
  }
  EXPECT_GT(rivers, 0);
  // The plain map's colour table ends at 48; the water's holds both colours.
  EXPECT_EQ(plain.colours[kLakeIndex], (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(water.colours[kLakeIndex], (std::array<int, 3>{34, 119, 221}));
  EXPECT_EQ(water.colours[kRiverIndex], (std::array<int, 3>{0, 68, 204}));
  for (int i = 0; i < 49; ++i) EXPECT_EQ(water.colours[i], plain.colours[i]) << i;
}

// Over the biomes the lakes and rivers take the same two colours and indices.
TEST(WaterEndToEnd, TheBiomeViewShowsTheWaterToo) {
  Dir dir;
  ASSERT_EQ(RunWater({"-q", "--colours=biome", "-o", "plain.gif"}, dir.path()).status, 0);
  ASSERT_EQ(RunWater({"-q", "--colours=biome", "--rivers", "-o", "water.gif"}, dir.path()).status,
            0);
  // The same climate, whose rain the rivers carry, with the map's own colours.
  ASSERT_EQ(RunWater({"-q", "--rivers", "--temperature-map=t.pfm", "-o", "classes.gif"}, dir.path())
                .status,
            0);
  const DecodedGif plain = DecodeGif(Read(dir.path() / "plain.gif"));
  const DecodedGif water = DecodeGif(Read(dir.path() / "water.gif"));
  const DecodedGif classes = DecodeGif(Read(dir.path() / "classes.gif"));
  ASSERT_EQ(plain.error, 0);
  ASSERT_EQ(water.error, 0);
  ASSERT_EQ(classes.error, 0);
  ASSERT_EQ(plain.pixels.size(), water.pixels.size());
  std::int64_t drawn = 0;
  for (std::size_t i = 0; i < plain.pixels.size(); ++i) {
    const int w = water.pixels[i], c = classes.pixels[i];
    // Where the classes show a lake or a river, so do the biomes; elsewhere the biomes.
    if (c == kLakeIndex || c == kRiverIndex) {
      EXPECT_EQ(w, c) << i;
      ++drawn;
    } else {
      EXPECT_EQ(w, plain.pixels[i]) << i;
    }
  }
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(water.colours[kLakeIndex], (std::array<int, 3>{34, 119, 221}));
  EXPECT_EQ(water.colours[kRiverIndex], (std::array<int, 3>{0, 68, 204}));
  for (int i = 0; i < kLakeIndex; ++i) EXPECT_EQ(water.colours[i], plain.colours[i]) << i;
}

TEST(WaterEndToEnd, TheFlowDecodesToItsLogScale) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed (apt-get install python3-pil)";
  Dir dir;
  ASSERT_EQ(RunWater({"-q", "--flow=f.png", "--flow=f.png", "-o", "m.gif"}, dir.path()).status, 0);
  ASSERT_EQ(RunWater({"-q", "--flow=f.pfm", "-o", "m.gif"}, dir.path()).status, 0);
  faultmap::ScratchDir scratch;
  const PillowImage png = DecodeWithPillow(scratch, (dir.path() / "f.png").string());
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.samples.size(), 256u * 128u);
  std::string scale, low_text, high_text;
  for (const auto& [k, v] : png.text) {
    if (k == "FlowScale") scale = v;
    if (k == "FlowMin") low_text = v;
    if (k == "FlowMax") high_text = v;
  }
  EXPECT_EQ(scale, "log");
  const double low = std::stod(low_text), high = std::stod(high_text);
  // The PFM holds the flows themselves, bottom row first; the PNG their samples.
  const Bytes pfm = Read(dir.path() / "f.pfm");
  const std::string header = "Pf\n256 128\n-1.0\n";
  ASSERT_EQ(std::string(pfm.begin(), pfm.begin() + static_cast<std::ptrdiff_t>(header.size())),
            header);
  ASSERT_EQ(pfm.size(), header.size() + std::size_t{4} * 256 * 128);
  double land = 0.0;
  for (std::int64_t y = 0; y < 128; ++y) {
    for (std::int64_t x = 0; x < 256; ++x) {
      float f = 0.0f;
      std::memcpy(&f, pfm.data() + header.size() + 4 * ((127 - y) * 256 + x), 4);
      ASSERT_GE(f, 0.99 * static_cast<float>(low));
      const double expected = std::round(65535.0 * std::log(f / low) / std::log(high / low));
      EXPECT_NEAR(png.samples[static_cast<std::size_t>(y * 256 + x)], expected, 1.0);
      land = std::max(land, static_cast<double>(f));
    }
  }
  EXPECT_NEAR(land, high, high * 1e-6);
}

// The flow as a GeoTIFF of floats: GDAL reads the same values as the PFM's.
TEST(WaterEndToEnd, TheFlowAsAGeoTiffReadsBackInGdal) {
  if (!HaveProgram("/usr/bin/gdalinfo")) GTEST_SKIP() << "no gdalinfo (apt-get install gdal-bin)";
  Dir dir;
  ASSERT_EQ(RunWater({"-q", "--flow=f.tif", "-o", "m.gif"}, dir.path()).status, 0);
  ASSERT_EQ(RunWater({"-q", "--flow=f.pfm", "-o", "m.gif"}, dir.path()).status, 0);
  const Bytes pfm = Read(dir.path() / "f.pfm");
  const std::size_t header = std::string("Pf\n256 128\n-1.0\n").size();
  float low = 1.0f, high = 0.0f;
  for (std::size_t i = header; i + 4 <= pfm.size(); i += 4) {
    float f = 0.0f;
    std::memcpy(&f, pfm.data() + i, 4);
    low = std::min(low, f);
    high = std::max(high, f);
  }
  const CommandOutput info =
      RunCommand("/usr/bin/gdalinfo -stats '" + (dir.path() / "f.tif").string() + "' 2>&1");
  ASSERT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("Size is 256, 128"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Type=Float32"), std::string::npos) << info.out;
  const std::string maximum = After(info.out, "STATISTICS_MAXIMUM=");
  const std::string minimum = After(info.out, "STATISTICS_MINIMUM=");
  ASSERT_FALSE(maximum.empty() || minimum.empty()) << info.out;
  EXPECT_FLOAT_EQ(std::stof(maximum), high);
  EXPECT_FLOAT_EQ(std::stof(minimum), low);
}

// The network and its lakes read back by GDAL and by Python's json: a
// collection of LineStrings and Polygons in longitude and latitude.
TEST(WaterEndToEnd, TheGeoJsonReadsBack) {
  Dir dir;
  const RunResult r =
      RunWater({"--rivers-geojson=r.json", "--lake-min=0", "-o", "m.gif"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string path = (dir.path() / "r.json").string();
  if (HaveProgram("/usr/bin/ogrinfo")) {
    const CommandOutput info = RunCommand("/usr/bin/ogrinfo -ro -al -so '" + path + "' 2>&1");
    ASSERT_EQ(info.status, 0) << info.out;
    const std::string count = After(info.out, "Feature Count: ");
    ASSERT_FALSE(count.empty()) << info.out;
    EXPECT_GT(std::stoi(count), 0);
    double west = 0.0, south = 0.0, east = 0.0, north = 0.0;
    ASSERT_EQ(std::sscanf(After(info.out, "Extent: ").c_str(), "(%lf, %lf) - (%lf, %lf)", &west,
                          &south, &east, &north),
              4)
        << info.out;
    EXPECT_GE(west, -180.0);
    EXPECT_GE(south, -90.0);
    EXPECT_LE(east, 180.0);
    EXPECT_LE(north, 90.0);
  }
  if (access(kSystemPython, X_OK) != 0) GTEST_SKIP() << "no " << kSystemPython;
  const char* kCheck = R"(
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc['type'] == 'FeatureCollection'
kinds = set()
for f in doc['features']:
    g = f['geometry']
    kinds.add(g['type'])
    if g['type'] == 'LineString':
        assert len(g['coordinates']) >= 2
        assert f['properties']['order'] >= 1 and f['properties']['flow'] > 0
        points = g['coordinates']
    elif g['type'] == 'Polygon':
        points = [p for ring in g['coordinates'] for p in ring]
        for ring in g['coordinates']:
            assert len(ring) >= 4 and ring[0] == ring[-1]
    elif g['type'] == 'MultiLineString':
        points = [p for line in g['coordinates'] for p in line]
    else:
        assert g['type'] == 'MultiPolygon', g['type']
        points = [p for poly in g['coordinates'] for ring in poly for p in ring]
    for lon, lat in points:
        assert -180 <= lon <= 180 and -90 <= lat <= 90, (lon, lat)
print(' '.join(sorted(kinds)))
)";
  const CommandOutput check = RunCommand(std::string(kSystemPython) + " -c \"$(cat <<'EOF'\n" +
                                         kCheck + "\nEOF\n)\" '" + path + "' 2>&1");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("LineString"), std::string::npos) << check.out;
}

TEST(WaterEndToEnd, TheFiguresFollowTheClosingMessage) {
  Dir dir;
  const RunResult r = RunWater({"--rivers", "--rivers-geojson=r.json", "-o", "m.gif"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The figures as the line prints them, read back by its own format.
  long long mouths = 0, lakes = 0;
  double pixels = 0.0, degrees = 0.0, share = 0.0;
  int read = 0;
  const std::string first = "Map created, saved as m.gif and r.json.\n";
  ASSERT_EQ(r.err.rfind(first, 0), 0u) << r.err;
  EXPECT_EQ(std::sscanf(r.err.c_str() + first.size(),
                        "Rivers: %lld reach the sea; the longest runs %lf pixels (%lf degrees). "
                        "Lakes: %lld, %lf %% of the land.\n%n",
                        &mouths, &pixels, &degrees, &lakes, &share, &read),
            5)
      << r.err;
  EXPECT_EQ(first.size() + static_cast<std::size_t>(read), r.err.size()) << r.err;
  EXPECT_GT(mouths, 0);
  EXPECT_GT(pixels, 0.0);
  const RunResult quiet = RunWater({"-q", "--rivers", "-o", "m.gif"}, dir.path());
  EXPECT_EQ(quiet.err, "");
  const RunResult piped = RunWater({"--flow=f.pgm", "-o", "-"}, dir.path());
  EXPECT_EQ(piped.err.substr(0, piped.err.find('\n')),
            "Map created, written to standard output; flow saved as f.pgm.");
}

// The metadata holds the water's figures, as the closing message tells them,
// and still follows its schema.
TEST(WaterEndToEnd, TheMetadataHoldsTheWatersFigures) {
  if (RunCommand(std::string(kSystemPython) + " -c 'import jsonschema' 2>/dev/null").status != 0) {
    GTEST_SKIP() << "python3-jsonschema is not installed";
  }
  Dir dir;
  const RunResult r = RunWater({"--rivers", "--info=i.json", "-o", "m.gif"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const char* kCheck = R"(
import json, sys, jsonschema
doc = json.load(open(sys.argv[1]))
jsonschema.validate(doc, json.load(open(sys.argv[2])))
w = doc['layers']['water']
print('Rivers: %d reach the sea; the longest runs %.1f pixels (%.2f degrees). '
      'Lakes: %d, %.2f %% of the land.' % (w['mouths'], w['longest_river_pixels'],
      w['longest_river_degrees'], w['lakes'], 100 * w['lake_share_of_land']))
)";
  const CommandOutput check = RunCommand(
      std::string(kSystemPython) + " -c \"$(cat <<'EOF'\n" + kCheck + "\nEOF\n)\" '" +
      (dir.path() / "i.json").string() + "' '" FAULTMAP_SOURCE_DIR "/docs/info.schema.json' 2>&1");
  ASSERT_EQ(check.status, 0) << check.out;
  EXPECT_NE(r.err.find(check.out), std::string::npos) << r.err << "\n" << check.out;
}

// A file that cannot be made stops the run before the work, and nothing is
// saved: not the map, not the other files, and what was there stays.
TEST(WaterEndToEnd, EveryFileIsSavedWithTheOthersOrNone) {
  Dir dir;
  ASSERT_EQ(RunWater({"-q", "--rivers", "--flow=f.png", "-o", "m.gif"}, dir.path()).status, 0);
  const Bytes map = Read(dir.path() / "m.gif");
  const Bytes flow = Read(dir.path() / "f.png");
  const RunResult r = RunWater(
      {"-s", "8", "--flow=f.png", "--rivers-geojson=no/r.json", "-o", "m.gif"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("I can't create no/r.json: ", 0), 0u) << r.err;
  EXPECT_TRUE(Read(dir.path() / "m.gif") == map);
  EXPECT_TRUE(Read(dir.path() / "f.png") == flow);
  EXPECT_EQ(dir.Listing(), "f.png m.gif");
}

}  // namespace
}  // namespace faultmap
