// GeoTIFF, world files, the metadata and every format on standard output,
// through the real binary: each file read back by GDAL or giflib, the metadata
// validated against docs/info.schema.json by Python's jsonschema and its
// figures recomputed from the map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faultmap/faultmap.h"
#include "gif/test_gif.h"
#include "tests/run_binary.h"
#include "tiff/test_gdal.h"

namespace faultmap {
namespace {

using faultmap::testing::RunBinary;
using faultmap::testing::RunResult;
using Dir = faultmap::testing::ScratchDir;

// These are the arguments shared by every run here, and Made() repeats the same numbers through
// the library, so the two must change together. The expected values below depend on them too: 96
// columns over 360 degrees and 48 rows over 180 both give cells of 3.75 degrees.
const std::vector<std::string> kPlanet = {"-x", "96", "-y", "48", "-s", "5",
                                          "-f", "80", "-w", "60", "-i", "10"};

// Runs the binary with kPlanet followed by the test's own arguments. The working directory is the
// test's scratch directory, so the relative file names in the arguments land there.
RunResult RunMap(const std::filesystem::path& cwd, std::vector<std::string> more) {
  faultmap::testing::RunOptions o;
  o.args = kPlanet;
  o.args.insert(o.args.end(), more.begin(), more.end());
  o.cwd = cwd;
  return RunBinary(o);
}

Bytes FileBytes(const std::filesystem::path& path) {
  const std::string text = faultmap::testing::ReadFile(path);
  return Bytes(text.begin(), text.end());
}

// Tries the import itself and goes by the exit status, so a missing python3 and a missing module
// both count as not installed and the tests that need them skip.
bool HaveJsonSchema() {
  return RunCommand("python3 -c 'import jsonschema' 2>/dev/null").status == 0;
}

// What Python makes of a metadata file: "valid" and a few of its figures, one
// "key value" line each, or the validation's message.
std::string CheckInfo(const std::filesystem::path& json) {
  // validate() raises on a mismatch, so "valid" is printed only for a document that passed. As the
  // first line it also puts a newline before every figure, which Line() relies on. repr keeps all
  // the digits of the area, as it is compared to within 1e-12.
  const std::string script = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
doc = json.load(open(sys.argv[2]))
jsonschema.validate(doc, schema)
print("valid")
f = doc["figures"]
for k in ("MinZ", "MaxZ", "sea_level", "cells", "water_cells", "ice_north_cells", "ice_south_cells"):
    print(k, f[k])
print("water_share_area", repr(f["water_share_area"]))
for file in doc["files"]:
    print("file", file["name"], file["format"], file["bytes"])
print("command", doc["command"])
)";
  // The script lies beside the JSON only for the length of the call. The temporary stream is
  // closed at the end of its statement, so the text is on disk before Python starts.
  const std::filesystem::path py = json.parent_path() / "check_info.py";
  std::ofstream(py) << script;
  // Standard error is folded into the output and the exit status is not looked at: a failed
  // validation shows up as text that doesn't begin with "valid", which callers must check first.
  const CommandOutput r =
      RunCommand("python3 '" + py.string() + "' '" FAULTMAP_SOURCE_DIR "/docs/info.schema.json' '" +
                 json.string() + "' 2>&1");
  std::filesystem::remove(py);
  return r.out;
}

// Finds the value of a "key value" line. The leading newline and trailing space make the key match
// whole, so "cells" isn't found inside "water_cells". In "valid\nMinZ -12\n" the match for MinZ is
// at 5, the value starts at 5 + 4 + 2 = 11 and runs to the newline at 14, giving "-12". A missing
// key gives an empty string.
std::string Line(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// Makes the planet of kPlanet in this process, as the independent source of the values expected
// from the binary's files. Pass true when the test reads planet.heights(); the figures are read
// without it.
Planet Made(bool heights) {
  Planet planet;
  MakeOptions make;
  make.keep.heights = heights;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and can't be
  // used in a function that returns a Planet.
  EXPECT_TRUE(planet.Make(
      {.width = 96, .height = 48, .seed = 5, .faults = 80, .water = 60, .ice = 10}, make));
  return planet;
}

TEST(GeoEndToEnd, AGifWithItsWorldFileAndAGeoTiffHeightmapReadInGdal) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const Dir dir;
  const RunResult r = RunMap(
      dir.path(), {"-o", "m.gif", "--heightmap=h.tif", "--world-file", "--radius=1737.4", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The exact listing also shows that no other file is left behind. The GIF needs an .aux.xml
  // beside its world file, while the GeoTIFF gets none.
  EXPECT_EQ(dir.Listing(), "h.prj h.tfw h.tif m.gfw m.gif m.gif.aux.xml m.prj");
  const std::string path = (dir.path() / "m.gif").string();
  const GdalInfo map = ReadGdalInfo(path);
  ASSERT_TRUE(map.ok);
  ASSERT_EQ(map.transform.size(), 6u);
  // A world file gives the centre of the top left pixel, and GDAL steps back half a cell to the
  // corner, hence the tolerance on the origin. The cell size 3.75 is exact in binary and is
  // compared exactly; it is negative for rows because they run south.
  EXPECT_NEAR(map.transform[0], 0, 1e-12);
  EXPECT_EQ(map.transform[1], 3.75);
  EXPECT_NEAR(map.transform[3], 90, 1e-12);
  EXPECT_EQ(map.transform[5], -3.75);
  // The radius is given in kilometres and comes back in metres, and an inverse flattening of 0
  // marks a sphere.
  EXPECT_EQ(WktRadius(map.wkt), 1737400.0) << map.wkt;
  EXPECT_EQ(WktInverseFlattening(map.wkt), 0.0) << map.wkt;

  const Planet planet = Made(true);
  const GdalInfo heights = ReadGdalInfo((dir.path() / "h.tif").string());
  ASSERT_TRUE(heights.ok);
  EXPECT_EQ(heights.transform, (std::vector<double>{0, 3.75, 0, 90, 0, -3.75}));
  EXPECT_EQ(WktRadius(heights.wkt), 1737400.0);
  const auto h = planet.heights();
  EXPECT_EQ(heights.minimum, *std::min_element(h.begin(), h.end()));
  EXPECT_EQ(heights.maximum, *std::max_element(h.begin(), h.end()));
  // Summed as a double so that the heights can't overflow an integer, with a tolerance that grows
  // with the size of the sum.
  double sum = 0;
  for (const std::int32_t v : h) sum += v;
  EXPECT_NEAR(heights.mean, sum / static_cast<double>(h.size()), 1e-9 * (1 + std::abs(sum)));
  // The recorded arguments are those that shape the planet and its georeference; the output names,
  // --world-file and -q are left out.
  EXPECT_EQ(heights.metadata.at("faultmap"), "-x 96 -y 48 -s 5 -f 80 -w 60 -i 10 --radius=1737.4");
}

// libtiff is loaded only for a TIFF: where it cannot be (here a broken file
// by its name comes first on the loader's path), every other format is still
// written, and a TIFF fails as a run failure that says why, leaving nothing.
TEST(GeoEndToEnd, WithoutLibtiffOnlyTheTiffFailsAndSaysWhy) {
  Dir dir;
  std::filesystem::create_directory(dir.path() / "lib");
  std::ofstream(dir.path() / "lib" / FAULTMAP_TIFF_SONAME) << "not a library";
  const std::string lib = (dir.path() / "lib").string();
  // Does what RunMap does, with the loader's path pointed at the broken library. The callback
  // holds lib by reference, so lib must outlive every run.
  const auto run = [&](std::vector<std::string> more) {
    faultmap::testing::RunOptions o;
    o.args = kPlanet;
    o.args.insert(o.args.end(), more.begin(), more.end());
    o.cwd = dir.path();
    o.in_child = [&lib] { setenv("LD_LIBRARY_PATH", lib.c_str(), 1); };
    return RunBinary(o);
  };
  const RunResult gif = run({"-q", "-o", "map.gif", "--heightmap=h.png"});
  EXPECT_EQ(gif.status, 0) << gif.err;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "map.gif"));

  const RunResult tif = run({"-q", "-o", "map.tif"});
  EXPECT_EQ(tif.status, 1);
  EXPECT_EQ(tif.err,
            "error writing output file: libtiff and libgeotiff, which TIFF files need, cannot be "
            "loaded\n");
  // Here the GIF could be written but its heightmap can't, so neither may remain. The message
  // names h.tif, whereas a failure of the map itself gives no name.
  const RunResult beside = run({"-q", "-o", "other.gif", "--heightmap=h.tif"});
  EXPECT_EQ(beside.status, 1);
  EXPECT_EQ(beside.err,
            "error writing output file h.tif: libtiff and libgeotiff, which TIFF files need, "
            "cannot be loaded\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "map.tif"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.gif"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "h.tif"));
}

TEST(GeoEndToEnd, APngWithItsWorldFileAndATurnedCentre) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const Dir dir;
  ASSERT_EQ(RunMap(dir.path(), {"-o", "t.png", "--center=0,0", "--world-file", "-q"}).status, 0);
  const GdalInfo info = ReadGdalInfo((dir.path() / "t.png").string());
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.transform.size(), 6u);
  // With longitude 0 at the centre the left edge is at -180, where the uncentred map of the first
  // test starts at 0.
  EXPECT_NEAR(info.transform[0], -180, 1e-12);
  EXPECT_NEAR(info.transform[3], 90, 1e-12);
  EXPECT_EQ(WktRadius(info.wkt), 6371000.0) << info.wkt;
}

// A region's files lie at its box, across the seam from west of 0.
TEST(GeoEndToEnd, ARegionsFilesLieAtItsBox) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const Dir dir;
  // The box runs from 345 east through 0 to 15, which is 30 degrees or 30 / 3.75 = 8 columns, and
  // from 15 down to -45, which is 60 degrees or 16 rows. Its west edge is expected as -15, not
  // 345.
  ASSERT_EQ(RunMap(dir.path(), {"-o", "r.png", "--heightmap=r.tif", "--region=345,15,15,-45",
                                "--world-file", "-q"})
                .status,
            0);
  for (const char* name : {"r.png", "r.tif"}) {
    const GdalInfo info = ReadGdalInfo((dir.path() / name).string());
    ASSERT_TRUE(info.ok) << name;
    EXPECT_EQ(info.width, 8) << name;
    EXPECT_EQ(info.height, 16) << name;
    ASSERT_EQ(info.transform.size(), 6u) << name;
    EXPECT_NEAR(info.transform[0], -15, 1e-12) << name;
    EXPECT_NEAR(info.transform[3], 15, 1e-12) << name;
    EXPECT_EQ(info.transform[1], 3.75) << name;
    EXPECT_EQ(WktRadius(info.wkt), 6371000.0) << name;
  }
}

// The map's pixels, the GIF's, in the GeoTIFF GDAL reads; and on standard
// output every format is the file's bytes.
TEST(GeoEndToEnd, EveryFormatOnStandardOutputIsTheFilesBytes) {
  const Dir dir;
  for (const char* format : {"gif", "png", "tif"}) {
    SCOPED_TRACE(format);
    const std::string name = std::string("m.") + format;
    ASSERT_EQ(RunMap(dir.path(), {"-o", name, "-q"}).status, 0);
    // Standard output has no extension to tell the format by, so it is named; without --format the
    // result is a GIF, as checked after the loop.
    RunResult piped = RunMap(dir.path(), {"-o", "-", std::string("--format=") + format, "-q"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, faultmap::testing::ReadFile(dir.path() / name));
  }
  const RunResult plain = RunMap(dir.path(), {"-o", "-", "-q"});
  EXPECT_EQ(plain.out, faultmap::testing::ReadFile(dir.path() / "m.gif"));
  // Agreeing with the name is allowed.
  EXPECT_EQ(RunMap(dir.path(), {"-o", "n.tif", "--format=tif", "-q"}).status, 0);
  EXPECT_EQ(FileBytes(dir.path() / "n.tif"), FileBytes(dir.path() / "m.tif"));
  // A plain return, not a skip, so that the comparisons already made still count where GDAL is
  // absent.
  if (!HaveGdal()) return;
  const DecodedGif gif = DecodeGif(FileBytes(dir.path() / "m.gif"));
  ASSERT_EQ(gif.error, 0);
  const ScratchDir scratch;
  EXPECT_EQ(GdalPixels(scratch, (dir.path() / "m.tif").string()), gif.pixels);
}

TEST(GeoEndToEnd, TheMetadataFollowsItsSchemaAndItsFiguresTheFiles) {
  if (!HaveJsonSchema()) GTEST_SKIP() << "python3-jsonschema is not installed";
  const Dir dir;
  // Without -q, so that the closing message can be checked: it lists the map, the heightmap and
  // the metadata first, then each image's side files.
  const RunResult r = RunMap(dir.path(), {"-o", "m.gif", "--heightmap=h.pgm", "--world-file",
                                          "--info=i.json", "--smooth=4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "Map created, saved as m.gif, h.pgm, i.json, m.gfw, m.gif.aux.xml, m.prj, h.wld, "
            "h.pgm.aux.xml and h.prj.\n");
  const std::string checked = CheckInfo(dir.path() / "i.json");
  ASSERT_EQ(checked.rfind("valid\n", 0), 0u) << checked;
  // Every file's size as it lies on disk; the metadata itself is not listed.
  for (const char* name :
       {"m.gif", "h.pgm", "m.gfw", "m.gif.aux.xml", "m.prj", "h.wld", "h.pgm.aux.xml", "h.prj"}) {
    // The space after the name keeps "m.gif" from matching "m.gif.aux.xml". What follows is the
    // format and the size, so the size starts after the next space.
    const std::string line = "file " + std::string(name) + " ";
    const std::size_t at = checked.find(line);
    ASSERT_NE(at, std::string::npos) << name << "\n" << checked;
    const std::string rest =
        checked.substr(at + line.size(), checked.find('\n', at) - at - line.size());
    EXPECT_EQ(rest.substr(rest.find(' ') + 1),
              std::to_string(std::filesystem::file_size(dir.path() / name)))
        << name;
  }
  EXPECT_EQ(checked.find("file i.json"), std::string::npos);
  // The command is written in an order of its own: --smooth was given last but stands before -o.
  EXPECT_EQ(Line(checked, "command"),
            "faultmap -x 96 -y 48 -s 5 -f 80 -w 60 -i 10 --smooth=4 -o m.gif --heightmap=h.pgm "
            "--world-file --info=i.json");

  // The figures are the planet's, and the water share is the map's own.
  const Planet planet = Made(false);
  const Figures& f = planet.figures();
  EXPECT_EQ(Line(checked, "MinZ"), std::to_string(f.MinZ));
  EXPECT_EQ(Line(checked, "MaxZ"), std::to_string(f.MaxZ));
  EXPECT_EQ(Line(checked, "sea_level"), std::to_string(f.sea_level));
  EXPECT_EQ(Line(checked, "ice_north_cells"), std::to_string(f.ice_north));
  EXPECT_EQ(Line(checked, "ice_south_cells"), std::to_string(f.ice_south));
  const DecodedGif gif = DecodeGif(FileBytes(dir.path() / "m.gif"));
  ASSERT_EQ(gif.error, 0);
  std::int64_t water = 0;
  double area = 0;
  for (int y = 0; y < 48; ++y) {
    // The north and south edges of row y in radians; row 0 spans 90 to 86.25 degrees. A band's
    // share of a sphere is half the difference of the sines of its edges, and each of its 96 cells
    // has an equal part, about 0.0000112 in row 0. All cells together add up to 1.
    const double n = (90.0 - 180.0 * y / 48) * M_PI / 180,
                 s = (90.0 - 180.0 * (y + 1) / 48) * M_PI / 180;
    for (int x = 0; x < 96; ++x) {
      const int c = gif.pixels[static_cast<std::size_t>(y) * 96 + x];
      if ((c >= 1 && c <= 15) || c == 32) {
        ++water;
        area += (std::sin(n) - std::sin(s)) / (2 * 96);
      }
    }
  }
  EXPECT_EQ(Line(checked, "water_cells"), std::to_string(water));
  EXPECT_NEAR(std::stod(Line(checked, "water_share_area")), area, 1e-12);
}

TEST(GeoEndToEnd, TheMetadataOnStandardOutputAndTheSameAtEveryThreadCount) {
  if (!HaveJsonSchema()) GTEST_SKIP() << "python3-jsonschema is not installed";
  const Dir dir;
  std::string first_json;
  Bytes first_tif;
  // The empty entry stands for a run without --threads. The first pass sets the reference and is
  // validated; later ones overwrite the same files and must match it byte for byte, so the thread
  // count may not appear in the recorded command either.
  for (const char* threads : {"1", "2", "3", "7", ""}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> args = {"-o",       "m.tif", "--heightmap=h.tif",
                                     "--info=-", "-q",    "--center=90,0"};
    if (*threads != '\0') args.push_back(std::string("--threads=") + threads);
    const RunResult r = RunMap(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes tif = FileBytes(dir.path() / "m.tif");
    if (first_json.empty()) {
      first_json = r.out;
      first_tif = tif;
      std::ofstream(dir.path() / "out.json") << r.out;
      const std::string checked = CheckInfo(dir.path() / "out.json");
      EXPECT_EQ(checked.rfind("valid\n", 0), 0u) << checked;
      EXPECT_NE(checked.find("file m.tif tif " + std::to_string(tif.size())), std::string::npos)
          << checked;
    }
    EXPECT_EQ(r.out, first_json);
    EXPECT_EQ(tif, first_tif);
  }
}

// The metadata and world files are saved with the map or not at all.
TEST(GeoEndToEnd, AFileThatCannotBeSavedLeavesNone) {
  const Dir dir;
  // The scratch directory has no "missing" folder, so the metadata can't be created, and the map
  // must then not appear either. This is a run failure with status 1.
  const RunResult r =
      RunMap(dir.path(), {"-o", "m.png", "--world-file", "--info=missing/i.json", "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("I can't create missing/i.json"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Listing(), "");
  // The map and the metadata can't share standard output, so this is refused as a usage error with
  // status 2.
  const RunResult usage = RunMap(dir.path(), {"-o", "-", "--info=-"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(dir.Listing(), "");
}

}  // namespace
}  // namespace faultmap
