// The library's PNG files with WriteOptions::parallel_png: the same pixels as
// libpng's files, the same bytes at every thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "faultmap/faultmap.h"
#include "png/test_png.h"

namespace faultmap {
namespace {

// The map's PNG, a shaded globe's and the heightmap's, from one planet: large
// enough that each file's image data is several pieces.
struct PngFiles {
  Bytes map, shaded, heightmap;
};

const Planet& TestPlanet() {
  static Planet planet;
  if (!planet.made()) {
    MakeOptions make;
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
    EXPECT_TRUE(f.map == one.map) << threads;
    EXPECT_TRUE(f.shaded == one.shaded) << threads;
    EXPECT_TRUE(f.heightmap == one.heightmap) << threads;
  }
  // Without the option, libpng's bytes, as before.
  const PngFiles libpng = Write(false, 3);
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
  ASSERT_EQ(g.pixels.size(), m.pixels.size()) << g.mode << " " << m.mode;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < g.pixels.size(); ++i) differ += g.pixels[i] != m.pixels[i];
  EXPECT_EQ(differ, 0u);
}

TEST(ParallelPngFiles, ProgressFromTheCallingThreadAndAStopIsCancelled) {
  const Planet& planet = TestPlanet();
  std::vector<std::int64_t> done;
  bool elsewhere = false;
  const std::thread::id caller = std::this_thread::get_id();
  WriteOptions write;
  write.parallel_png = true;
  write.progress = [&](Stage stage, std::int64_t d, std::int64_t total) {
    EXPECT_EQ(stage, Stage::kWriting);
    EXPECT_EQ(total, planet.height());
    done.push_back(d);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  };
  MemoryStream out;
  ASSERT_TRUE(WriteHeightmap(planet, HeightmapFormat::kPng, out.get(), write));
  out.TakeAfterClose();
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), planet.height());
  EXPECT_FALSE(elsewhere);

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

}  // namespace
}  // namespace faultmap
