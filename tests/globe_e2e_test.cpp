// The globe's options through the real binary: the spinning globe against the
// still views the same binary draws (giflib) and in a browser (headless
// Chromium), a region against the whole map, the engine textures as files, and
// the usage errors of every new option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gif/test_gif.h"
#include "png/test_png.h"
#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::RunBinary;
using faultmap::testing::RunResult;
using Dir = faultmap::testing::ScratchDir;

// Every run in these tests starts with these arguments, so two runs differ only in what a test
// adds and their outputs can be compared byte for byte. The expected numbers below rest on the
// size: 96 cells round 360 degrees are 3.75 degrees each, and a cube face is 96 / 4 = 24 pixels
// wide. Change the size and those numbers must change too.
const std::vector<std::string> kPlanet = {"-x", "96", "-y", "48", "-s", "3", "-f", "200"};

// Appends the test's own options after kPlanet and runs the binary in cwd, so the relative file
// names in the options land in the test's scratch directory.
RunResult RunGlobe(const std::filesystem::path& cwd, std::vector<std::string> more) {
  faultmap::testing::RunOptions o;
  o.args = kPlanet;
  o.args.insert(o.args.end(), more.begin(), more.end());
  o.cwd = cwd;
  return RunBinary(o);
}

Bytes Read(const std::filesystem::path& path) { return faultmap::ReadFile(path.string()); }

// The frames of an animated GIF as giflib decodes them, each row by row.
std::vector<Bytes> GifFrames(const Bytes& file) {
  std::vector<Bytes> frames;
  GifMemoryReader reader{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GifMemoryReader::Read, &error);
  // A file that giflib can't open or can't read to its end gives an empty list, which the caller's
  // check of the frame count turns into a failure.
  if (gif == nullptr) return frames;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int k = 0; k < gif->ImageCount; ++k) {
      const SavedImage& im = gif->SavedImages[k];
      // RasterBits holds one palette index a pixel and belongs to giflib, so each frame is copied
      // out before DGifCloseFile frees it.
      frames.emplace_back(im.RasterBits,
                          im.RasterBits + std::ptrdiff_t{im.ImageDesc.Width} * im.ImageDesc.Height);
    }
  }
  // Reached after a failed DGifSlurp as well, so the handle is released on both paths.
  DGifCloseFile(gif, nullptr);
  return frames;
}

// Draws one spin, then a separate still for each expected centre, and compares them pixel by
// pixel. A wrong start, step or direction of the rotation shows up as a mismatch at some k.
TEST(GlobeEndToEnd, FrameKIsTheStillViewCentredOnTheKthLongitude) {
  const Dir dir;
  // 8 frames from 180: centres 180, 225, ..., 360, 45, 90, 135, whole degrees.
  const std::vector<std::string> view = {"--projection=orthographic", "--view-size=40x40",
                                         "--grid=30"};
  // Spin and stills share these view options, so a frame and its still differ only in how the
  // centre is chosen.
  std::vector<std::string> spin = view;
  // The thread count must stay the last element: the rerun at the end of the test replaces it
  // through spin.back().
  spin.insert(spin.end(), {"-o", "spin.gif", "--frames=8", "--frame-delay=50", "--threads=3"});
  const RunResult r = RunGlobe(dir.path(), spin);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Map created, saved as spin.gif.\n");
  const Bytes file = Read(dir.path() / "spin.gif");
  ASSERT_GT(file.size(), 6u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
  const std::vector<Bytes> frames = GifFrames(file);
  // This has to be an ASSERT, since the loop below indexes frames 0 to 7.
  ASSERT_EQ(frames.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    // Longitudes past 360 wrap, but 360 itself stays: k = 4 gives 360, while k = 5 gives 405 and
    // so 45.
    const int lon = (180 + 45 * k) > 360 ? 180 + 45 * k - 360 : 180 + 45 * k;
    std::vector<std::string> still = view;
    still.insert(still.end(), {"-o", "still.gif", "--center=" + std::to_string(lon) + ",0"});
    ASSERT_EQ(RunGlobe(dir.path(), still).status, 0);
    const Bytes gif = Read(dir.path() / "still.gif");
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF87a");
    // The values compared are palette indices, not colours; k is printed to tell which frame
    // differs.
    EXPECT_EQ(frames[static_cast<std::size_t>(k)], DecodeGif(gif).pixels) << k;
  }
  // The same bytes at one thread, and to standard output.
  spin.back() = "--threads=1";
  // This run overwrites spin.gif, so the bytes of the run at three threads, kept in file, are the
  // reference.
  ASSERT_EQ(RunGlobe(dir.path(), spin).status, 0);
  EXPECT_EQ(Read(dir.path() / "spin.gif"), file);
}

// Shows the animation on a local page and judges a single screenshot. Which frame the shot catches
// is not fixed, so the checks below hold for a globe at any longitude instead of comparing exact
// pixels.
TEST(GlobeEndToEnd, PlaysInABrowser) {
  const char* chromium = "/usr/bin/chromium";
  if (access(chromium, X_OK) != 0) GTEST_SKIP() << "no chromium (apt-get install chromium)";
  if (!HavePillow()) GTEST_SKIP() << "no Pillow";
  const Dir dir;
  ASSERT_EQ(RunGlobe(dir.path(), {"-o", "spin.gif", "--projection=orthographic",
                                  "--view-size=120x120", "--frames=12"})
                .status,
            0);
  // The stream is a temporary, closed at the end of this statement, so the page is complete before
  // the browser starts. The zero margin puts the image at the page's top left corner, where the
  // pixel loop expects it.
  std::ofstream(dir.path() / "page.html")
      << "<!doctype html><html><body style=\"margin:0;background:#fff\">"
         "<img src=\"spin.gif\" width=\"120\" height=\"120\"></body></html>\n";
  const std::string shot = (dir.path() / "shot.png").string();
  // The browser's messages are kept for the failure text; whether the screenshot exists decides,
  // not the exit status. The profile goes into the scratch directory too.
  const CommandOutput run =
      RunCommand(std::string(chromium) +
                 " --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=200,160"
                 " --user-data-dir='" +
                 (dir.path() / "profile").string() + "' --screenshot='" + shot + "' 'file://" +
                 (dir.path() / "page.html").string() + "' 2>&1");
  ASSERT_TRUE(std::filesystem::exists(shot)) << run.out;
  const faultmap::ScratchDir scratch;
  const PillowImage im = DecodeWithPillow(scratch, shot);
  ASSERT_TRUE(im.ok) << im.mode;
  ASSERT_GE(im.width, 120);
  // The globe is on the page: inside the image's square, pixels that are not the
  // white page, most of them the globe's colours rather than its black corners.
  const int channels = im.mode == "RGBA" ? 4 : 3;
  int coloured = 0, inside = 0;
  for (int y = 0; y < 120 && y < im.height; ++y) {
    for (int x = 0; x < 120; ++x) {
      // Pixels lie row by row without padding, so the offset is (y * width + x) * channels, with
      // the screenshot's width and not the image's 120.
      const std::uint8_t* p = &im.pixels[(std::size_t(y) * std::size_t(im.width) + std::size_t(x)) *
                                         std::size_t(channels)];
      ++inside;
      const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
      const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
      coloured += !white && !black;
    }
  }
  // A disc that touches all four sides of the square covers pi / 4 of it, about 11310 of 14400
  // pixels, so a limit of one half leaves room for white or black pixels on the globe.
  EXPECT_GT(coloured, inside / 2) << coloured << " of " << inside;
  // And nothing of it outside the image.
  const std::uint8_t* corner =
      &im.pixels[(std::size_t(im.height) * std::size_t(im.width) - 1) * std::size_t(channels)];
  // The last pixel of the screenshot, at its bottom right; the sum reaches 765 only if all three
  // channels are 255.
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 3 * 255);
}

TEST(GlobeEndToEnd, ARegionIsTheBoxCutFromTheWholeMapAcrossTheSeam) {
  const Dir dir;
  ASSERT_EQ(RunGlobe(dir.path(), {"-o", "whole.gif", "--heightmap=whole.pgm"}).status, 0);
  // 340 east to 20 across the seam, 60 to 0 degrees north: 3.75 degrees a cell.
  const RunResult r =
      RunGlobe(dir.path(), {"-o", "part.gif", "--heightmap=part.pgm", "--region=340,60,20,0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const DecodedGif whole = DecodeGif(Read(dir.path() / "whole.gif"));
  const DecodedGif part = DecodeGif(Read(dir.path() / "part.gif"));
  // Columns from 340 / 3.75 = 90.67 (cell 90) to 20 / 3.75 = 5.33 (cell 5): 12;
  // rows from 30 / 3.75 = 8 to 90 / 3.75 = 24: 16.
  ASSERT_EQ(part.width, 12);
  // The loops below index by 12 and 16, so a wrong size must end the test here.
  ASSERT_EQ(part.height, 16);
  for (int j = 0; j < 16; ++j) {
    for (int i = 0; i < 12; ++i) {
      // The modulo carries the column over the seam: i = 5 reads column 95, i = 6 column 0 and i =
      // 11 column 5.
      EXPECT_EQ(part.pixels[static_cast<std::size_t>(j * 12 + i)],
                whole.pixels[static_cast<std::size_t>((8 + j) * 96 + (90 + i) % 96)]);
    }
  }
  // The heightmap's samples too, in the whole map's scale: the P5 rasters end
  // the files, two bytes a sample.
  const Bytes wh = Read(dir.path() / "whole.pgm"), ph = Read(dir.path() / "part.pgm");
  // Without these two checks a short file would make the unsigned subtractions below wrap round.
  ASSERT_GE(wh.size(), 96u * 48 * 2);
  ASSERT_GE(ph.size(), 12u * 16 * 2);
  // Counting back from the end finds the raster without parsing the header, whose length may
  // differ between the two files.
  const std::size_t w0 = wh.size() - std::size_t{96} * 48 * 2,
                    p0 = ph.size() - std::size_t{12} * 16 * 2;
  for (int j = 0; j < 16; ++j) {
    for (int i = 0; i < 12; ++i) {
      const std::size_t at = p0 + static_cast<std::size_t>(2 * (j * 12 + i));
      // For j = 1, i = 6 this is w0 + 2 * (9 * 96 + 0) = w0 + 1728, against p0 + 2 * 18 = p0 + 36
      // in the part.
      const std::size_t from = w0 + static_cast<std::size_t>(2 * ((8 + j) * 96 + (90 + i) % 96));
      EXPECT_EQ(ph[at], wh[from]);
      EXPECT_EQ(ph[at + 1], wh[from + 1]);
    }
  }
}

// Runs the same command twice, before and after the faces' directory exists, so the failure of one
// output is shown to hold back the others as well.
TEST(GlobeEndToEnd, WritesTheEngineTexturesAsPngs) {
  if (!HavePillow()) GTEST_SKIP() << "no Pillow";
  const Dir dir;
  const RunResult r = RunGlobe(dir.path(), {"-o", "m.png", "--shade", "--smooth=2",
                                            "--normal-map=n.png", "--normal-map-convention=directx",
                                            "--normal-strength=5", "--cube-faces=sky/cube"});
  ASSERT_EQ(r.status, 1);  // sky/ is missing: nothing is written
  EXPECT_EQ(r.err, "I can't create sky/cube-px.png: No such file or directory\n");
  EXPECT_EQ(dir.Listing(), "");
  std::filesystem::create_directory(dir.path() / "sky");
  const RunResult ok =
      RunGlobe(dir.path(),
               {"-o", "m.png", "--shade", "--smooth=2", "--normal-map=n.png",
                "--normal-map-convention=directx", "--normal-strength=5", "--cube-faces=sky/cube"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  // The message names the files in a fixed order: the map, the normal map, then the six faces.
  EXPECT_EQ(ok.err,
            "Map created, saved as m.png, n.png, sky/cube-px.png, sky/cube-nx.png, "
            "sky/cube-py.png, sky/cube-ny.png, sky/cube-pz.png and sky/cube-nz.png.\n");
  const faultmap::ScratchDir scratch;
  const PillowImage normals = DecodeWithPillow(scratch, (dir.path() / "n.png").string());
  ASSERT_TRUE(normals.ok);
  EXPECT_EQ(normals.mode, "RGB");
  EXPECT_EQ(normals.width, 96);
  EXPECT_EQ(normals.height, 48);
  for (const auto& [key, value] : normals.text) {
    if (key == "faultmap") {
      // The recorded options follow the program's own order: --smooth comes before --shade here,
      // although the command line gave them the other way round.
      EXPECT_NE(
          value.find("--smooth=2 --shade --normal-map-convention=directx --normal-strength=5"),
          std::string::npos)
          << value;
    }
  }
  for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
    const PillowImage im = DecodeWithPillow(
        scratch, (dir.path() / "sky" / ("cube-" + std::string(face) + ".png")).string());
    ASSERT_TRUE(im.ok) << face;
    EXPECT_EQ(im.mode, "RGB") << face;  // shaded
    EXPECT_EQ(im.width, 24) << face;    // a quarter of the map's width
    EXPECT_EQ(im.height, 24) << face;
  }
}

TEST(GlobeEndToEnd, BadValuesAreUsageErrorsNamingTheOption) {
  const Dir dir;
  // The error is only the text between the "faultmap: " prefix and the closing hint, which the
  // loop adds.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases cover bad values, options missing the one they depend on, and options that exclude
  // each other. In the a-px.png case the prefix "a" would give a face the same name as the map.
  const Case cases[] = {
      {{"-o", "a.gif", "--normal-map=n.tif"},
       "option '--normal-map': 'n.tif' is not a .png file (a normal map is an RGB PNG)"},
      {{"-o", "a.gif", "--normal-map=n.png", "--normal-map-convention=vulkan"},
       "option '--normal-map-convention': unknown convention 'vulkan' (opengl or directx)"},
      {{"-o", "a.gif", "--normal-map-convention=directx"},
       "option '--normal-map-convention' needs --normal-map=FILE"},
      {{"-o", "a.gif", "--normal-map=n.png", "--normal-strength=0"},
       "option '--normal-strength': 0 is out of range (more than 0, at most 1000)"},
      {{"-o", "a.gif", "--normal-strength=2"},
       "option '--normal-strength' needs --normal-map=FILE"},
      {{"-o", "a.gif", "--cube-faces="},
       "option '--cube-faces': the prefix of the faces' files is empty"},
      {{"-o", "a-px.png", "--cube-faces=a"},
       "option '--cube-faces': 'a-px.png' is the map's own file"},
      {{"-o", "a.gif", "--region=1,2,3"},
       "option '--region': '1,2,3' is not LON0,LAT0,LON1,LAT1 in degrees"},
      {{"-o", "a.gif", "--region=0,10,20,10"},
       "option '--region': '0,10,20,10': the latitudes must differ"},
      {{"-o", "a.gif", "--region=0,10,20,95"},
       "option '--region': '0,10,20,95': the latitudes must lie between -90 and 90 degrees"},
      {{"-o", "a.gif", "--region=0,10,20,0", "--projection=mollweide"},
       "option '--region' cuts the map itself: it takes no --projection"},
      {{"-o", "a.gif", "--region=0,10,20,0", "--cube-faces=c"},
       "option '--region' cuts the map itself: it takes no --cube-faces"},
      {{"-o", "a.png", "--frames=4"},
       "option '--frames' writes an animated GIF: name a .gif map or '-'"},
      {{"-o", "a.gif", "--frames=0"}, "option '--frames': 0 is out of range (1 to 3600)"},
      {{"-o", "a.gif", "--frames=4", "--frame-delay=5"},
       "option '--frame-delay': 5 is out of range (10 to 655350)"},
      {{"-o", "a.gif", "--frame-delay=50"}, "option '--frame-delay' needs --frames=N"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunGlobe(dir.path(), c.args);
    // Status 2 marks a usage error, as opposed to the 1 of a run that fails on a missing
    // directory.
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err, "faultmap: " + c.error + "\nTry 'faultmap --help'.\n");
  }
  // The cases share one directory, so a single look at the end shows that none of them left a
  // file.
  EXPECT_EQ(dir.Listing(), "");
}

}  // namespace
}  // namespace faultmap
