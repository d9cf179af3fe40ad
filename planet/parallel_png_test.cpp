// The library's PNG files with WriteOptions::parallel_png: the same pixels as
// libpng's files, the same bytes at every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "classify/palette.h"
#include "faultmap/faultmap.h"
#include "planet/view_state.h"
#include "png/test_png.h"
#include "view/projection.h"
#include "view/view.h"

namespace faultmap {
namespace {

// The map's PNG, a shaded globe's and the heightmap's, from one planet: large
// enough that each file's image data is several pieces.
struct PngFiles {
  Bytes map, shaded, heightmap;
};

// The planet is made at the first call and kept for the later ones, so the tests that use it share
// one map and pay for it once. They get it as const and so cannot release what it holds. If Make
// fails, made() stays false and the next call tries again.
const Planet& TestPlanet() {
  static Planet planet;
  if (!planet.made()) {
    MakeOptions make;
    // The heightmap file and the shaded views need these two layers; no test here reads the raw
    // heights.
    make.keep = {.heights = false, .heightmap = true, .shade = true};
    EXPECT_TRUE(planet.Make(
        {.width = 1700, .height = 850, .seed = 7, .faults = 400, .water = 60, .ice = 10}, make));
  }
  return planet;
}

const ViewOptions kShadedGlobe = {.projection = Projection::kOrthographic,
                                  .centre_lon = 30,
                                  .centre_lat = 20,
                                  .grid = 15,
                                  .shade = true};

PngFiles Write(bool parallel, int threads) {
  const Planet& planet = TestPlanet();
  WriteOptions write;
  write.threads = threads;
  write.parallel_png = parallel;
  write.text = {{"faultmap", "-x 1700 -y 850 -s 7 -f 400 -w 60 -i 10"}};
  PngFiles f;
  // Each lambda has a type of its own, hence auto&&. The bytes are taken only after the writer has
  // returned, and each file gets a fresh stream.
  const auto put = [&](Bytes& out, auto&& write_to) {
    MemoryStream m;
    EXPECT_TRUE(write_to(m.get()));
    out = m.TakeAfterClose();
  };
  put(f.map, [&](std::FILE* s) { return WriteMap(planet, {}, MapFormat::kPng, s, write); });
  put(f.shaded,
      [&](std::FILE* s) { return WriteMap(planet, kShadedGlobe, MapFormat::kPng, s, write); });
  put(f.heightmap,
      [&](std::FILE* s) { return WriteHeightmap(planet, HeightmapFormat::kPng, s, write); });
  return f;
}

TEST(ParallelPngFiles, TheSameBytesAtEveryThreadCount) {
  const PngFiles one = Write(true, 1);
  for (const int threads : {2, 3, 7, 0}) {
    const PngFiles f = Write(true, threads);
    // Comparing inside EXPECT_TRUE keeps the files' bytes out of a failure's message, which names
    // the thread count instead.
    EXPECT_TRUE(f.map == one.map) << threads;
    EXPECT_TRUE(f.shaded == one.shaded) << threads;
    EXPECT_TRUE(f.heightmap == one.heightmap) << threads;
  }
  // Without the option, libpng's bytes, as before.
  const PngFiles libpng = Write(false, 3);
  // The two encoders must differ here, or the option would change nothing and the comparisons with
  // libpng in the next test would prove nothing.
  EXPECT_FALSE(libpng.map == one.map);
  EXPECT_TRUE(Write(false, 1).map == libpng.map);
}

TEST(ParallelPngFiles, PillowDecodesThePixelsOfLibpngsFilesAndOfTheGif) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const ScratchDir dir;
  const PngFiles ours = Write(true, 0), theirs = Write(false, 0);
  const auto decode = [&](const Bytes& file, const std::string& name) {
    return DecodeWithPillow(dir, dir.Put(name, file));
  };
  struct Pair {
    const char* what;
    // References into ours and theirs, which outlive the loop, so that no file is copied to build
    // the table.
    const Bytes &a, &b;
  };
  for (const Pair& p :
       {Pair{"map", ours.map, theirs.map}, Pair{"shaded", ours.shaded, theirs.shaded},
        Pair{"heightmap", ours.heightmap, theirs.heightmap}}) {
    const PillowImage a = decode(p.a, "ours.png"), b = decode(p.b, "theirs.png");
    ASSERT_TRUE(a.ok && b.ok) << p.what << ": " << a.mode << b.mode;
    EXPECT_EQ(a.mode, b.mode) << p.what;
    EXPECT_EQ(a.width, b.width) << p.what;
    EXPECT_EQ(a.palette, b.palette) << p.what;
    EXPECT_EQ(a.text, b.text) << p.what;
    EXPECT_TRUE(a.pixels == b.pixels) << p.what;
    EXPECT_TRUE(a.samples == b.samples) << p.what;
    // Reads the ours.png that decode has just put into the directory for this pair, so it has to
    // follow that call. Without pngcheck this step is left out and the comparisons above still
    // count.
    if (HaveProgram("/usr/bin/pngcheck")) {
      const CommandOutput r = RunCommand("/usr/bin/pngcheck '" + dir.Path("ours.png") + "' 2>&1");
      EXPECT_EQ(r.status, 0) << p.what << ": " << r.out;
    }
  }
  // The GIF of the same map holds the same indices.
  MemoryStream gif;
  ASSERT_TRUE(WriteMap(TestPlanet(), {}, MapFormat::kGif, gif.get()));
  const PillowImage g = decode(gif.TakeAfterClose(), "map.gif");
  ASSERT_TRUE(g.ok) << g.mode;
  const PillowImage m = decode(ours.map, "ours.png");
  // The loop below indexes both images by the GIF's length, so unequal sizes have to end the test
  // here. An image decoded to three channels would hold three times as many values as one of
  // indices, which is why the modes are printed.
  ASSERT_EQ(g.pixels.size(), m.pixels.size()) << g.mode << " " << m.mode;
  std::size_t differ = 0;
  // Each comparison adds 0 or 1, so a mismatch gives one failure with a count instead of up to
  // 1700 * 850 = 1445000 of them.
  for (std::size_t i = 0; i < g.pixels.size(); ++i) differ += g.pixels[i] != m.pixels[i];
  EXPECT_EQ(differ, 0u);
}

TEST(ParallelPngFiles, ProgressFromTheCallingThreadAndAStopIsCancelled) {
  const Planet& planet = TestPlanet();
  std::vector<std::int64_t> done;
  // This flag and the vector above have no lock: that suits a callback run by the calling thread
  // alone, which is what the test checks.
  bool elsewhere = false;
  const std::thread::id caller = std::this_thread::get_id();
  WriteOptions write;
  write.parallel_png = true;
  write.progress = [&](Stage stage, std::int64_t d, std::int64_t total) {
    EXPECT_EQ(stage, Stage::kWriting);
    // Progress counts rows of the map, so the total is 850 and the last report has to reach it.
    EXPECT_EQ(total, planet.height());
    done.push_back(d);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  };
  MemoryStream out;
  ASSERT_TRUE(WriteHeightmap(planet, HeightmapFormat::kPng, out.get(), write));
  out.TakeAfterClose();
  // Calling back() on an empty vector is undefined, so a write without reports must stop the test
  // first.
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), planet.height());
  EXPECT_FALSE(elsewhere);

  // The flag is already set when the writes begin, so the outcome does not depend on how fast they
  // run. The progress callback stays in place, and its checks hold for whatever is reported before
  // the stop.
  std::atomic<bool> stop{true};
  write.cancel = &stop;
  for (const bool shaded : {false, true}) {
    MemoryStream stopped;
    EXPECT_EQ(WriteMap(planet, shaded ? kShadedGlobe : ViewOptions{}, MapFormat::kPng,
                       stopped.get(), write)
                  .code,
              ResultCode::kCancelled);
    stopped.TakeAfterClose();
  }
}

// Shaded views whose pixels take their shades from the planet's cells (the
// cylindrical ones at least as large as the map) and, beside them, views that
// hold an image of shades: a table of cases.
struct ShadedCase {
  const char* name;
  ViewOptions view;
};
// Which way a case takes depends on the planet too: 800 by 400 is smaller than the shared map of
// 1700 by 850, but twice as wide and high as the 400 by 200 planet of the last test.
const ShadedCase kShadedCases[] = {
    {"the map's own frame", {.shade = true}},
    {"turned, with a grid", {.centre_lon = 30, .grid = 15, .shade = true}},
    {"the sea floor shaded too", {.shade = true, .shade_sea = true}},
    {"Mercator, larger than the map",
     {.projection = Projection::kMercator, .width = 1801, .height = 1203, .shade = true}},
    {"smaller than the map", {.width = 800, .height = 400, .shade = true}},
    {"a globe", kShadedGlobe},
};

// The view as the library drew it before its rows read the cells' shades: the
// image of shades from RenderView, through ShadedRows.
Bytes ReferencePixels(const Planet& planet, const ViewOptions& view) {
  // Several cases leave width and height unset, so the size is read from the settings and not from
  // the view.
  const ViewSettings settings = SettingsOf(view, planet.width(), planet.height());
  const ViewGeometry geometry(settings, planet.width(), planet.height());
  const std::size_t pixels = std::size_t{static_cast<std::size_t>(settings.width)} *
                             static_cast<std::size_t>(settings.height);
  std::vector<std::uint8_t> image(pixels), image_shade(pixels);
  RenderView(geometry, planet.classes().data(), planet.shade().data(), image.data(),
             image_shade.data(), 3);
  const ViewPalette palette = SchemePalette(ColourScheme::kClassic);
  const std::size_t colours = kViewPaletteSize;
  // The last argument is the lowest class to be shaded: 1 takes in the sea, kFirstLand leaves it
  // flat. The rows are made from pointers into image and image_shade, so both must live until the
  // loop ends.
  const RowSource rows = ShadedRows(
      image.data(), image_shade.data(), settings.width, PaletteChannel(palette.red.data(), colours),
      PaletteChannel(palette.green.data(), colours), PaletteChannel(palette.blue.data(), colours),
      view.shade_sea ? 1 : kFirstLand);
  Bytes out;
  for (std::int32_t y = 0; y < settings.height; ++y) {
    const std::uint8_t* row = rows(y);
    // Three bytes a pixel, 5100 for a row 1700 wide, copied before the next row is asked for.
    out.insert(out.end(), row, row + std::ptrdiff_t{3} * settings.width);
  }
  return out;
}

TEST(ParallelPngFiles, ShadedViewsKeepTheirPixelsAndBytesAtEveryThreadCount) {
  const Planet& planet = TestPlanet();
  const bool pillow = HavePillow();
  const ScratchDir dir;
  for (const ShadedCase& c : kShadedCases) {
    const Bytes want = ReferencePixels(planet, c.view);
    Image image;
    ASSERT_TRUE(Render(planet, c.view, image, 2)) << c.name;
    ASSERT_EQ(image.channels, 3) << c.name;
    EXPECT_TRUE(image.pixels == want) << c.name;
    const auto file = [&](bool parallel, int threads) {
      WriteOptions write;
      write.threads = threads;
      write.parallel_png = parallel;
      MemoryStream m;
      EXPECT_TRUE(WriteMap(planet, c.view, MapFormat::kPng, m.get(), write)) << c.name;
      return m.TakeAfterClose();
    };
    const Bytes one = file(true, 1);
    for (const int threads : {2, 3, 7, 0}) EXPECT_TRUE(file(true, threads) == one) << c.name;
    // Only the decoding needs Pillow; the reference pixels and the equal bytes have been checked
    // by now.
    if (!pillow) continue;
    // Both encoders are held to the same reference, so a fault shared by the two files would still
    // show.
    for (const bool parallel : {true, false}) {
      const PillowImage decoded = DecodeWithPillow(dir, dir.Put("v.png", file(parallel, 3)));
      ASSERT_TRUE(decoded.ok) << c.name << ": " << decoded.mode;
      EXPECT_EQ(decoded.mode, "RGB") << c.name;
      EXPECT_TRUE(decoded.pixels == want) << c.name << (parallel ? " in pieces" : " by libpng");
    }
  }
}

// A view that reads the planet's shades keeps them: released by the planet, or
// made anew, its file stays the same.
TEST(ParallelPngFiles, AShadedViewOutlivesThePlanetsShades) {
  MakeOptions make;
  make.keep.shade = true;
  make.threads = 3;
  const PlanetParameters params = {.width = 400, .height = 200, .seed = 3, .faults = 200};
  // A planet of its own, since this test releases and remakes it. It is small because it is made
  // once here and twice more for each case.
  Planet planet;
  ASSERT_TRUE(planet.Make(params, make));
  for (const ShadedCase& c : kShadedCases) {
    // Reads the planet's shades, so it has to come before they are released.
    const Bytes want = ReferencePixels(planet, c.view);
    View view;
    ASSERT_TRUE(Draw(planet, c.view, view, 3)) << c.name;
    WriteOptions write;
    write.parallel_png = true;
    const auto written = [&] {
      MemoryStream m;
      EXPECT_TRUE(WriteView(view, MapFormat::kPng, m.get(), write)) << c.name;
      return m.TakeAfterClose();
    };
    const Bytes first = written();
    // The planet's shades are in a shared block: this drops the planet's hold on it, and the view
    // must go on with its own.
    planet.ReleaseShade();
    EXPECT_TRUE(planet.shade().empty());
    EXPECT_TRUE(written() == first) << c.name;
    // Another seed at the same size makes Make reuse the raster it has, so a view still reading
    // the planet's cells would now show the other map.
    ASSERT_TRUE(planet.Make({.width = 400, .height = 200, .seed = 4, .faults = 300}, make));
    EXPECT_TRUE(written() == first) << c.name;
    // Brings back the first map and its shades for the next case.
    ASSERT_TRUE(planet.Make(params, make));
    if (HavePillow()) {
      const ScratchDir dir;
      const PillowImage decoded = DecodeWithPillow(dir, dir.Put("v.png", first));
      ASSERT_TRUE(decoded.ok) << c.name;
      EXPECT_TRUE(decoded.pixels == want) << c.name;
    }
  }
}

}  // namespace
}  // namespace faultmap
