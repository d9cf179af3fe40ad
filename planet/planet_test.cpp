/*
 * Exercises the library's public calls from end to end: small planets are made, their layers read
 * back, and their maps, views and heightmaps written into memory. The results are held against
 * literal reference builds, a stored sample file, or a second run with other thread counts.
 * MemoryStream carries the bytes from a writer to the checks, which may read them once the writer
 * has closed the stream. MakeFiles and ExpectSameFiles do this for a whole set of outputs at once.
 * The later tests, built on WaterMake, cover classes from smooth heights, the water's layers and
 * the climate.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/raster.h"
#include "faultmap/faultmap.h"
#include "terrain/heightfield.h"
#include "terrain/heightmap.h"
#include "terrain/random.h"
#include "terrain/smooth.h"
#include "water/drainage.h"

namespace faultmap {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream into memory: what a writer wrote, once it has closed the stream.
class MemoryStream {
 public:
  // open_memstream keeps both addresses and stores the buffer and its length through them at each
  // flush and at the close. Members are initialised in the order they are declared, so data_ and
  // size_ must stay declared before stream_.
  MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
  // The buffer comes from malloc and outlives the stream, so it is freed here. The stream itself
  // is not closed here: each one has to be handed to a writer that closes it.
  ~MemoryStream() { std::free(data_); }
  // The open stream holds the addresses of this object's own members, so a copy would not receive
  // the writes and would free the same buffer a second time.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* stream() const { return stream_; }
  // Valid after the stream is closed, when data_ and size_ are final. A stream closed with nothing
  // written has size 0 and gives an empty vector.
  Bytes bytes() const { return Bytes(data_, data_ + size_); }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// A file that cannot be opened gives an empty vector rather than an error, so the failure appears
// where the caller compares the bytes.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file a planet gives: the map, a view of it, the shaded view and the heightmap.
struct Files {
  Bytes gif, png, view, shaded, heightmap;
  Figures figures;
};

// One thread count goes to both making and writing, so comparing two results covers both stages.
// The checks are EXPECT, since ASSERT returns without a value and cannot be used in a function
// that returns one.
Files MakeFiles(const PlanetParameters& params, int threads) {
  Files f;
  Planet planet;
  MakeOptions make;
  make.threads = threads;
  // The shaded view needs the kept shade and the heightmap file needs the kept samples; without
  // either flag that write would be refused.
  make.keep = {.heights = false, .heightmap = true, .shade = true};
  EXPECT_TRUE(planet.Make(params, make));
  f.figures = planet.figures();
  WriteOptions write;
  write.threads = threads;
  // Each file gets a stream of its own. The writer closes it before bytes() is called, so the copy
  // holds the complete output.
  const auto put = [&](Bytes& out, auto&& write_to) {
    MemoryStream m;
    EXPECT_TRUE(write_to(m.stream()));
    out = m.bytes();
  };
  put(f.gif, [&](std::FILE* s) { return WriteMap(planet, {}, MapFormat::kGif, s, write); });
  put(f.png, [&](std::FILE* s) { return WriteMap(planet, {}, MapFormat::kPng, s, write); });
  ViewOptions globe{
      .projection = Projection::kOrthographic, .centre_lon = 30, .centre_lat = 20, .grid = 15};
  put(f.view, [&](std::FILE* s) { return WriteMap(planet, globe, MapFormat::kGif, s, write); });
  // Same globe, with the shading alone switched on. It goes out as a PNG because a shaded view is
  // refused for a GIF.
  globe.shade = true;
  put(f.shaded, [&](std::FILE* s) { return WriteMap(planet, globe, MapFormat::kPng, s, write); });
  put(f.heightmap,
      [&](std::FILE* s) { return WriteHeightmap(planet, HeightmapFormat::kPgm, s, write); });
  return f;
}

// EXPECT lets one run report every output that differs, and `what` says which planet it was. The
// figures are compared as well, so a wrong sea level shows even if no file reveals it.
void ExpectSameFiles(const Files& a, const Files& b, const std::string& what) {
  EXPECT_EQ(a.gif, b.gif) << what;
  EXPECT_EQ(a.png, b.png) << what;
  EXPECT_EQ(a.view, b.view) << what;
  EXPECT_EQ(a.shaded, b.shaded) << what;
  EXPECT_EQ(a.heightmap, b.heightmap) << what;
  EXPECT_EQ(a.figures.MinZ, b.figures.MinZ) << what;
  EXPECT_EQ(a.figures.MaxZ, b.figures.MaxZ) << what;
  EXPECT_EQ(a.figures.sea_level, b.figures.sea_level) << what;
  EXPECT_EQ(a.figures.water_cells, b.figures.water_cells) << what;
  EXPECT_EQ(a.figures.ice_north, b.figures.ice_north) << what;
  EXPECT_EQ(a.figures.ice_south, b.figures.ice_south) << what;
}

// The README's sample map, through the library alone, byte for byte.
TEST(Planet, WritesTheSampleMap) {
  Planet planet;
  ASSERT_TRUE(planet.Make(
      {.width = 640, .height = 320, .seed = 42, .faults = 500, .water = 60, .ice = 10}));
  MemoryStream m;
  ASSERT_TRUE(WriteMap(planet, {}, MapFormat::kGif, m.stream()));
  // A change to the classes, the palette or the GIF coder that alters even one byte fails here.
  // FAULTMAP_SOURCE_DIR comes from the build and must be a string literal naming the source tree.
  EXPECT_EQ(m.bytes(), ReadFile(std::string(FAULTMAP_SOURCE_DIR) + "/docs/sample.GIF"));
}

// Different planets made at the same time on threads of one process, each on
// several threads of its own, give every byte they give one at a time.
TEST(Planet, PlanetsOnSeveralThreadsAtOnceAreThePlanetsMadeAlone) {
  // The sizes include odd ones, and the last seed, 4000000000, lies above 2147483647, the largest
  // signed 32-bit value, so a seed narrowed to a signed type would show.
  const PlanetParameters planets[] = {
      {.width = 96, .height = 48, .seed = 1, .faults = 300, .water = 60, .ice = 10},
      {.width = 65, .height = 33, .seed = 77, .faults = 1000, .water = 30, .ice = 20},
      {.width = 128, .height = 40, .seed = 4000000000u, .faults = 50, .water = 80, .ice = 5},
  };
  std::vector<Files> alone;
  // The reference runs use one thread each, so the comparison checks independence from the thread
  // count as well as from the other planets.
  for (const PlanetParameters& params : planets) alone.push_back(MakeFiles(params, 1));
  // Sized before the threads start: each writes its own element and the vector never reallocates,
  // so no lock is needed.
  std::vector<Files> together(std::size(planets));
  {
    // A jthread joins when it is destroyed, so the end of this inner block waits for every planet
    // before the results are read.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < std::size(planets); ++i) {
      // `i` is captured by value because the loop goes on changing it. The planets use 2, 3 and 4
      // threads of their own.
      threads.emplace_back(
          [&, i] { together[i] = MakeFiles(planets[i], 2 + static_cast<int>(i)); });
    }
  }
  for (std::size_t i = 0; i < std::size(planets); ++i) {
    ExpectSameFiles(alone[i], together[i], "planet " + std::to_string(i));
  }
}

// The kept layers are the heights of the literal build, row by row, and their
// samples; the figures are the stages' own.
TEST(Planet, KeptLayersAreTheHeightsBeforeClassification) {
  const PlanetParameters params{
      .width = 40, .height = 21, .seed = 9, .faults = 120, .water = 55, .ice = 8};
  // The reference is built apart from the Planet, by the literal routines from the same seed and
  // fault count. The sine table must be filled before the build reads it.
  Raster raster(params.width, params.height);
  SineTable table(params.width);
  FillSineTable(table);
  Random random(params.seed);
  const HeightRange range = BuildHeightFieldLiteral(raster, table, random, params.faults);

  Planet planet;
  MakeOptions make;
  make.keep = {.heights = true, .heightmap = true, .shade = true};
  ASSERT_TRUE(planet.Make(params, make));
  EXPECT_EQ(planet.figures().MinZ, range.MinZ);
  EXPECT_EQ(planet.figures().MaxZ, range.MaxZ);
  ASSERT_EQ(planet.heights().size(), static_cast<std::size_t>(raster.CellCount()));
  ASSERT_EQ(planet.heightmap().size(), planet.heights().size());
  ASSERT_EQ(planet.shade().size(), planet.heights().size());
  ASSERT_EQ(planet.classes().size(), planet.heights().size());
  std::int64_t below_sea = 0;
  for (std::int32_t y = 0; y < params.height; ++y) {
    for (std::int32_t x = 0; x < params.width; ++x) {
      // The kept layers run row by row, so with a width of 40 the cell x = 3, y = 2 is at 2 * 40 +
      // 3 = 83. The raster has a layout of its own and is asked through CellIndex instead.
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(params.width) +
                             static_cast<std::size_t>(x);
      const std::int32_t h = raster.WorldMapArray[raster.CellIndex(x, y)];
      ASSERT_EQ(planet.heights()[at], h) << x << "," << y;
      ASSERT_EQ(planet.heightmap()[at], HeightmapValueLiteral(h, range.MinZ, range.MaxZ));
      // The comparison is strict: a cell exactly at sea level counts as land. Each true comparison
      // adds 1.
      below_sea += h < planet.figures().sea_level;
    }
  }
  EXPECT_EQ(planet.figures().water_cells, below_sea);
  // Each layer is released by itself; letting go of the heights and the samples must leave the
  // shade in place.
  planet.ReleaseHeights();
  planet.ReleaseHeightmap();
  EXPECT_TRUE(planet.heights().empty());
  EXPECT_TRUE(planet.heightmap().empty());
  EXPECT_FALSE(planet.shade().empty());
}

TEST(Planet, FailuresAreResults) {
  Planet planet;
  // Zero and negative sides are refused, and so is 65536 on either side. The first pair spells out
  // its type so that the braces after it can be read as the same type.
  for (const auto& [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 1}, {65536, 1}, {1, 65536}}) {
    const Result r = planet.Allocate(w, h);
    EXPECT_EQ(r.code, ResultCode::kInvalidArgument) << w << "x" << h;
    EXPECT_FALSE(r.message.empty());
    // Make must refuse the same sizes by itself, without a call to Allocate before it, and leave
    // the planet unmade.
    EXPECT_EQ(planet.Make({.width = w, .height = h}).code, ResultCode::kInvalidArgument);
    EXPECT_FALSE(planet.made());
  }

  // Stopped before it starts, and from the listener part-way.
  const std::atomic<bool> stop{true};
  MakeOptions stopped;
  stopped.cancel = &stop;
  EXPECT_EQ(planet.Make({.width = 64, .height = 32, .faults = 100}, stopped).code,
            ResultCode::kCancelled);
  EXPECT_FALSE(planet.made());
  std::atomic<bool> later{false};
  MakeOptions part_way;
  part_way.cancel = &later;
  // The flag is raised from inside the run, at the sea-level stage. The stages before it have done
  // their work by then, so this checks that a half-made planet is reported as unmade and shows no
  // classes.
  part_way.progress = [&](Stage stage, std::int64_t, std::int64_t) {
    if (stage == Stage::kSeaLevel) later = true;
  };
  EXPECT_EQ(planet.Make({.width = 64, .height = 32, .faults = 100}, part_way).code,
            ResultCode::kCancelled);
  EXPECT_FALSE(planet.made());
  EXPECT_TRUE(planet.classes().empty());

  // Writing what is not there.
  MemoryStream unmade;
  EXPECT_EQ(WriteMap(planet, {}, MapFormat::kGif, unmade.stream()).code,
            ResultCode::kInvalidArgument);
  // The same object can be made after refusals and cancelled runs. The default options keep
  // neither heightmap nor shade, which the next checks rely on.
  ASSERT_TRUE(planet.Make({.width = 64, .height = 32, .faults = 100}));
  MemoryStream no_heightmap, shaded_gif, shade_not_kept, bad_view;
  EXPECT_EQ(WriteHeightmap(planet, HeightmapFormat::kPng, no_heightmap.stream()).code,
            ResultCode::kInvalidArgument);
  // Refused for the format, while the next call uses a format that could hold the shading and is
  // refused because the planet kept no shade.
  EXPECT_EQ(WriteMap(planet, {.shade = true}, MapFormat::kGif, shaded_gif.stream()).code,
            ResultCode::kInvalidArgument);
  EXPECT_EQ(WriteMap(planet, {.shade = true}, MapFormat::kPng, shade_not_kept.stream()).code,
            ResultCode::kInvalidArgument);
  EXPECT_EQ(WriteMap(planet, {.centre_lat = 100}, MapFormat::kPng, bad_view.stream()).code,
            ResultCode::kInvalidArgument);
  // A refused write still closes its stream, so the buffer can be read, and it holds no bytes.
  EXPECT_TRUE(shaded_gif.bytes().empty());

  const Result missing =
      WriteMapFile(planet, {}, MapFormat::kGif, "/nonexistent-faultmap-dir/map.gif");
  EXPECT_EQ(missing.code, ResultCode::kWriteError);
  EXPECT_EQ(missing.error_number, ENOENT);
  EXPECT_NE(missing.message.find("/nonexistent-faultmap-dir/map.gif"), std::string::npos);

  // A write error of the stream itself.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // On Linux /dev/full fails every write with ENOSPC. With buffered output the error may surface
  // as late as the flush or the close, so the writer has to check those too.
  const Result no_space = WriteMap(planet, {}, MapFormat::kPng, full);
  EXPECT_EQ(no_space.code, ResultCode::kWriteError);
  EXPECT_EQ(no_space.error_number, ENOSPC);
}

// A drawn view needs nothing more of the planet's kept shade: released after
// drawing, the file is still the one written straight from the planet, however
// often it is written.
TEST(Planet, ADrawnViewOutlivesTheShadeItWasDrawnFrom) {
  const PlanetParameters params{
      .width = 80, .height = 40, .seed = 5, .faults = 200, .water = 60, .ice = 10};
  MakeOptions make;
  make.keep.shade = true;
  Planet planet;
  ASSERT_TRUE(planet.Make(params, make));
  const ViewOptions shaded{.projection = Projection::kMollweide, .grid = 30, .shade = true};
  MemoryStream straight;
  ASSERT_TRUE(WriteMap(planet, shaded, MapFormat::kPng, straight.stream()));

  View view;
  ASSERT_TRUE(Draw(planet, shaded, view));
  // No size was asked for, so the view takes the projection's default, here the size of the 80 x
  // 40 map.
  EXPECT_EQ(view.width(), 80);
  EXPECT_EQ(view.height(), 40);
  EXPECT_TRUE(view.shaded());
  // From here the view must live on what it holds itself: its own pixels, or a share in the
  // planet's block of shades.
  planet.ReleaseShade();
  MemoryStream first, second, as_gif;
  ASSERT_TRUE(WriteView(view, MapFormat::kPng, first.stream()));
  // The second write shows that writing does not use the view up: its rows can be taken again from
  // the top.
  ASSERT_TRUE(WriteView(view, MapFormat::kPng, second.stream()));
  EXPECT_EQ(first.bytes(), straight.bytes());
  EXPECT_EQ(second.bytes(), straight.bytes());
  EXPECT_EQ(WriteView(view, MapFormat::kGif, as_gif.stream()).code, ResultCode::kInvalidArgument);
  // Draw empties its target before checking anything, so this failed redraw also discards the
  // earlier picture. That is why the width is 0 and the write after it is refused.
  EXPECT_EQ(Draw(planet, shaded, view).code, ResultCode::kInvalidArgument) << "no shade kept now";
  EXPECT_EQ(view.width(), 0);
  MemoryStream undrawn;
  EXPECT_EQ(WriteView(view, MapFormat::kPng, undrawn.stream()).code, ResultCode::kInvalidArgument);
}

// Smooth heights come from the raw ones before classification and change
// nothing else: the same classes, the same map file; the heightmap holds their
// samples, the PFM the floats themselves, bottom row first.
TEST(Planet, SmoothHeightsFeedTheHeightmapAndNothingElse) {
  const PlanetParameters params{
      .width = 60, .height = 30, .seed = 8, .faults = 300, .water = 60, .ice = 10};
  Raster raster(params.width, params.height);
  SineTable table(params.width);
  FillSineTable(table);
  Random random(params.seed);
  BuildHeightFieldLiteral(raster, table, random, params.faults);
  const SmoothField literal = SmoothHeightsLiteral(raster, 4.0);

  Planet plain, smooth;
  MakeOptions make;
  make.keep.heightmap = true;
  // Made before make.smooth is set. The two planets then differ in the smoothing and the thread
  // count alone, so equal classes show that neither affects them.
  ASSERT_TRUE(plain.Make(params, make));
  make.smooth = 4.0;
  make.threads = 3;
  ASSERT_TRUE(smooth.Make(params, make));
  EXPECT_EQ(Bytes(plain.classes().begin(), plain.classes().end()),
            Bytes(smooth.classes().begin(), smooth.classes().end()));
  // Exact equality of floats is intended: the threaded smoothing must give the literal routine's
  // values to the last bit.
  EXPECT_EQ(std::vector<float>(smooth.smooth().begin(), smooth.smooth().end()), literal.heights);
  EXPECT_EQ(smooth.figures().smooth_min, literal.min);
  EXPECT_EQ(smooth.figures().smooth_max, literal.max);
  EXPECT_TRUE(plain.smooth().empty());
  std::vector<std::uint16_t> samples(literal.heights.size());
  SmoothHeightmap(literal.heights, literal.min, literal.max, samples);
  EXPECT_EQ(std::vector<std::uint16_t>(smooth.heightmap().begin(), smooth.heightmap().end()),
            samples);
  // The samples stretch over the full 16 bits, with the lowest smooth height at 0 and the highest
  // at 65535.
  EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), 0);
  EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 65535);

  MemoryStream plain_map, smooth_map, pgm, pfm;
  ASSERT_TRUE(WriteMap(plain, {}, MapFormat::kGif, plain_map.stream()));
  ASSERT_TRUE(WriteMap(smooth, {}, MapFormat::kGif, smooth_map.stream()));
  EXPECT_EQ(plain_map.bytes(), smooth_map.bytes());
  ASSERT_TRUE(WriteHeightmap(smooth, HeightmapFormat::kPgm, pgm.stream()));
  const Bytes pgm_file = pgm.bytes();
  // The header with its comment lines is at the front, and 60 * 30 samples of 2 bytes make the
  // file longer than the 200 bytes taken. The value 4.0 appears as "4" because %.9g drops trailing
  // zeros.
  const std::string pgm_text(pgm_file.begin(), pgm_file.begin() + 200);
  EXPECT_NE(pgm_text.find("# Smooth 4\n"), std::string::npos) << pgm_text;
  EXPECT_NE(pgm_text.find("# SmoothMin "), std::string::npos);
  ASSERT_TRUE(WriteHeightmap(smooth, HeightmapFormat::kPfm, pfm.stream()));
  const Bytes file = pfm.bytes();
  // In a PFM, Pf means one channel and a negative scale means little-endian floats. The header is
  // 14 bytes, so the whole file has 14 + 60 * 30 * 4 = 7214.
  const std::string header = "Pf\n60 30\n-1.0\n";
  ASSERT_EQ(file.size(), header.size() + std::size_t{60} * 30 * 4);
  EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header.size())),
            header);
  for (std::int32_t y = 0; y < 30; ++y) {
    for (std::int32_t x = 0; x < 60; ++x) {
      float v = 0;
      // Map row y is row 29 - y of the file, so the map's top row starts at cell 29 * 60 = 1740.
      // The float is read with memcpy because an offset of 14 bytes is not aligned for one.
      const std::size_t cell = static_cast<std::size_t>(29 - y) * 60 + static_cast<std::size_t>(x);
      std::memcpy(&v, file.data() + header.size() + 4 * cell, 4);
      ASSERT_EQ(v, literal.heights[static_cast<std::size_t>(y * 60 + x)]) << x << "," << y;
    }
  }
  // Without smoothing a PFM holds the kept whole heights, and needs them.
  MemoryStream none, whole;
  EXPECT_EQ(WriteHeightmap(plain, HeightmapFormat::kPfm, none.stream()).code,
            ResultCode::kInvalidArgument);
  Planet kept;
  MakeOptions keep_heights;
  keep_heights.keep.heights = true;
  ASSERT_TRUE(kept.Make(params, keep_heights));
  ASSERT_TRUE(WriteHeightmap(kept, HeightmapFormat::kPfm, whole.stream()));
  float corner = 0;
  // The map's top left cell opens the last row of the file, at byte 14 + 4 * 29 * 60 = 6974.
  std::memcpy(&corner, whole.bytes().data() + header.size() + std::size_t{4} * 29 * 60, 4);
  EXPECT_EQ(corner, static_cast<float>(raster.WorldMapArray[0]));
  // One value on each side of the accepted range, and NaN, for which every ordered comparison is
  // false and which a plain "too small or too large" test would let through.
  for (const double bad : {-1.0, 90.5, std::nan("")}) {
    MakeOptions wrong;
    wrong.smooth = bad;
    EXPECT_EQ(kept.Make(params, wrong).code, ResultCode::kInvalidArgument) << bad;
  }
}

TEST(Planet, RendersIndicesOrColours) {
  Planet planet;
  MakeOptions make;
  make.keep.shade = true;
  ASSERT_TRUE(planet.Make({.width = 50, .height = 25, .seed = 3, .faults = 80, .water = 50}, make));
  Image image;
  ASSERT_TRUE(Render(planet, {}, image));
  EXPECT_EQ(image.width, 50);
  EXPECT_EQ(image.height, 25);
  EXPECT_EQ(image.channels, 1);
  // The default view is the map itself, so its pixels must be the planet's classes unchanged.
  EXPECT_EQ(image.pixels, Bytes(planet.classes().begin(), planet.classes().end()));
  ASSERT_TRUE(Render(planet, {.projection = Projection::kAzimuthal, .shade = true}, image));
  // The azimuthal view's default is a square with the map's height as its side, here 25. Shading
  // turns each pixel into three bytes of colour.
  EXPECT_EQ(image.width, 25);
  EXPECT_EQ(image.height, 25);
  EXPECT_EQ(image.channels, 3);
  EXPECT_EQ(image.pixels.size(), std::size_t{25} * 25 * 3);
  // The corner lies outside the disc: the background's black.
  EXPECT_EQ(image.pixels[0] + image.pixels[1] + image.pixels[2], 0);
  const auto palette = MapPalette();
  EXPECT_EQ(palette[0].red + palette[0].green + palette[0].blue, 0);
  EXPECT_EQ(std::string(Version()).empty(), false);
}

}  // namespace
}  // namespace faultmap

namespace faultmap {
namespace {

// Make options of a thread count, a smoothing and the water, set one by one.
MakeOptions WaterMake(int threads, double smooth, WaterOptions water,
                      bool classes_from_smooth = false) {
  // Whatever is not set here keeps its default, so the tests below differ just in the arguments
  // they pass.
  MakeOptions make;
  make.threads = threads;
  make.smooth = smooth;
  make.water = water;
  make.classes_from_smooth = classes_from_smooth;
  return make;
}

// Classes from the smooth heights: every cell is water exactly when its smooth
// height, rounded, lies below the sea level found, and the share of water is
// the one asked for.
TEST(Planet, ClassesFromTheSmoothHeights) {
  const PlanetParameters params{
      .width = 128, .height = 64, .seed = 3, .faults = 300, .water = 55, .ice = 0};
  Planet plain, smooth;
  // Both planets are smoothed alike and differ only in where their classes come from.
  ASSERT_TRUE(plain.Make(params, WaterMake(2, 2.0, {})));
  ASSERT_TRUE(smooth.Make(params, WaterMake(2, 2.0, {}, true)));
  const std::span<const float> heights = smooth.smooth();
  const std::span<const std::uint8_t> classes = smooth.classes();
  std::int64_t water = 0;
  for (std::size_t i = 0; i < classes.size(); ++i) {
    // Classes below 16 are water. The ice is 0 in these parameters, so that this one test tells
    // wet cells from dry ones.
    const bool wet = classes[i] < 16;
    water += wet;
    EXPECT_EQ(wet, std::lround(heights[i]) < smooth.figures().sea_level) << i;
  }
  EXPECT_EQ(water, smooth.figures().water_cells);
  // 55 percent of 128 * 64 = 8192 cells is 4505.6, which the integer division cuts to 4505; the
  // water must cover more cells than that.
  EXPECT_GT(water, 55 * 128 * 64 / 100);
  // If the two planets had the same classes, the option would have had no effect and the checks
  // above would prove little.
  EXPECT_FALSE(std::equal(classes.begin(), classes.end(), plain.classes().begin()));
  // Without smoothing there is nothing to take the classes from.
  Planet bad;
  EXPECT_EQ(bad.Make(params, WaterMake(0, 0.0, {}, true)).code, ResultCode::kInvalidArgument);
}

// The water's layers: lakes and rivers painted only over unfrozen land, the
// flow conserved (what reaches the water is the land's area), and every layer
// the same at every thread count.
TEST(Planet, WaterLayersAtEveryThreadCount) {
  const PlanetParameters params{
      .width = 200, .height = 100, .seed = 11, .faults = 400, .water = 60, .ice = 10};
  Planet first;
  MakeOptions make = WaterMake(1, 0.0, {.enabled = true, .rivers = 1e-4, .lake_min = 0.0});
  ASSERT_TRUE(first.Make(params, make));
  ASSERT_TRUE(first.figures().water);
  const std::span<const std::uint8_t> classes = first.classes();
  const std::span<const std::uint8_t> painted = first.water_classes();
  ASSERT_EQ(painted.size(), classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (painted[i] == kLakeIndex || painted[i] == kRiverIndex) {
      // Classes 16 to 31 are the unfrozen land. Everywhere else the painted layer must equal the
      // plain classes.
      EXPECT_TRUE(classes[i] >= 16 && classes[i] < 32) << i;
    } else {
      EXPECT_EQ(painted[i], classes[i]) << i;
    }
  }
  // 0 stands for every core. Each run is compared with the single-threaded one.
  for (const int threads : {2, 3, 7, 0}) {
    Planet again;
    make.threads = threads;
    ASSERT_TRUE(again.Make(params, make));
    // The flows are doubles and must match exactly, so the order in which they are summed may not
    // depend on the number of threads.
    EXPECT_TRUE(std::equal(first.flow().begin(), first.flow().end(), again.flow().begin()));
    EXPECT_TRUE(std::equal(first.rivers().begin(), first.rivers().end(), again.rivers().begin()));
    EXPECT_TRUE(std::equal(first.lakes().begin(), first.lakes().end(), again.lakes().begin()));
    EXPECT_TRUE(std::equal(painted.begin(), painted.end(), again.water_classes().begin()));
  }
  // Bad shares are refused before anything is made.
  Planet bad;
  EXPECT_EQ(bad.Make(params, WaterMake(0, 0.0, {.enabled = true, .rivers = 0.0})).code,
            ResultCode::kInvalidArgument);
  EXPECT_EQ(bad.Make(params, WaterMake(0, 0.0, {.enabled = true, .lake_min = -1.0})).code,
            ResultCode::kInvalidArgument);
  EXPECT_FALSE(bad.made());
}

// With a climate the flow is the rain that falls upstream: each cell gives its
// area times its precipitation over the land's mean, so what reaches the sea
// is still the land's area, and the wet side of the planet carries more.
TEST(Planet, WithAClimateTheFlowIsTheRain) {
  const PlanetParameters params{
      .width = 160, .height = 80, .seed = 5, .faults = 400, .water = 60, .ice = 0};
  MakeOptions make = WaterMake(3, 1.0, {.enabled = true, .rivers = 1e-3, .lake_min = 1e-3});
  Planet dry;
  ASSERT_TRUE(dry.Make(params, make));
  make.climate.enabled = true;
  Planet rain;
  ASSERT_TRUE(rain.Make(params, make));
  const std::int32_t X = params.width, Y = params.height;
  const std::span<const std::uint8_t> classes = rain.classes();
  double land = 0.0, into_sea = 0.0;
  bool differs = false;
  for (std::int32_t y = 0; y < Y; ++y) {
    // A cell's area depends on its row alone, so it is computed once for each row.
    const double area = CellArea(y, X, Y);
    for (std::int32_t x = 0; x < X; ++x) {
      const std::size_t c = static_cast<std::size_t>(y) * X + x;
      if (classes[c] < 16) {
        // A sea cell's flow includes its own area. Taking that off leaves what reached it from the
        // land.
        into_sea += rain.flow()[c] - area;
      } else {
        land += area;
      }
      differs = differs || rain.flow()[c] != dry.flow()[c];
    }
  }
  // The sums of many doubles round differently, so the two totals are compared within a millionth
  // of the land's area.
  EXPECT_NEAR(into_sea, land, 1e-6 * land);
  EXPECT_TRUE(differs);
  // The lakes are measured by their area, rain or none.
  EXPECT_TRUE(std::equal(rain.lakes().begin(), rain.lakes().end(), dry.lakes().begin()));
}

}  // namespace
}  // namespace faultmap
