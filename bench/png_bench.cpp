// The PNG writers on finished maps, beside the GIF writer (gif_bench.cpp): the
// map with the program's compression settings, with libpng's defaults, and with
// the other settings weighed when they were chosen; and the heightmap, from the
// raster's heights to each of its three files. Sizes as in bench_maps.h.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "bench/bench_maps.h"
#include "bench/writer_bench.h"
#include "classify/palette.h"
#include "core/parallel.h"
#include "core/raster.h"
#include "faultmap/faultmap.h"
#include "png/png_writer.h"
#include "samples/sample_writer.h"
#include "terrain/heightmap.h"

namespace faultmap {
namespace {

struct NamedTuning {
  const char* name;
  PngTuning tuning;
};

// The program's settings first, libpng's defaults second, then the others tried.
const NamedTuning kTunings[] = {
    {"program: level 1, RLE, no filter", kPngTuning},
    {"libpng defaults", kLibpngDefaultTuning},
    {"level 1, default strategy, no filter", {1, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE, 1 << 16}},
    {"level 1, RLE, sub", {1, Z_RLE, PNG_FILTER_SUB, 1 << 16}},
    {"level 1, RLE, up", {1, Z_RLE, PNG_FILTER_UP, 1 << 16}},
    {"level 1, default strategy, sub", {1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, 1 << 16}},
    {"level 6, RLE, no filter", {6, Z_RLE, PNG_FILTER_NONE, 1 << 16}},
    {"level 1, RLE, no filter, 8 KiB IDAT", {1, Z_RLE, PNG_FILTER_NONE, 8192}},
    {"level 1, Huffman only, no filter", {1, Z_HUFFMAN_ONLY, PNG_FILTER_NONE, 1 << 16}},
    {"level 1, fixed codes, no filter", {1, Z_FIXED, PNG_FILTER_NONE, 1 << 16}},
};

const std::vector<std::uint8_t>& PackedMap(std::int64_t size) {
  static std::vector<std::uint8_t> packed[3];
  if (packed[size].empty()) packed[size] = PackedIndexMap(MapOfSize(size));
  return packed[size];
}

// Arguments: the map's size index, the tuning's index in kTunings.
void BM_PngMap(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const NamedTuning& t = kTunings[state.range(1)];
  const RowSource rows = RowsOf(PackedMap(state.range(0)), m.width);
  const std::span<const std::int32_t> r(kPalette.Red), g(kPalette.Green), b(kPalette.Blue);
  const std::vector<TextEntry> text = {{"faultmap", "-x 8192 -y 4096 -s 12345 -f 20000"},
                                       {"Software", "faultmap 1.0.0"}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    benchmark::DoNotOptimize(
        WriteIndexedPng(OpenSink(&bytes), m.width, m.height, r, g, b, text, rows, t.tuning));
  }
  state.SetLabel(MapLabel(m) + "; " + t.name);
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void MapArguments(benchmark::internal::Benchmark* b) {
  for (std::int64_t size = 0; size < 3; ++size)
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(std::size(kTunings)); ++t)
      b->Args({size, t});
}

// A raster holding the map's heights, as the heightmap takes them from a run.
Raster HeightsRaster(const BenchMap& m) {
  Raster raster(m.width, m.height);
  if (!raster) std::abort();
  std::copy(m.heights.begin(), m.heights.end(), raster.WorldMapArray);
  return raster;
}

// The heightmap of a map's heights, built once per size on all cores.
const std::vector<std::uint16_t>& HeightmapOf(std::int64_t size) {
  static std::vector<std::uint16_t> samples[3];
  if (samples[size].empty()) {
    const BenchMap& m = MapOfSize(size);
    samples[size].resize(m.heights.size());
    BuildHeightmap(HeightsRaster(m), {m.MinZ, m.MaxZ}, samples[size], AvailableCores());
  }
  return samples[size];
}

// Arguments: the size index, the thread count (0 for every core).
void BM_BuildHeightmap(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const Raster raster = HeightsRaster(m);
  std::vector<std::uint16_t> samples(m.heights.size());
  const int threads = state.range(1) == 0 ? AvailableCores() : static_cast<int>(state.range(1));
  for (auto _ : state) {
    BuildHeightmap(raster, {m.MinZ, m.MaxZ}, samples, threads);
    benchmark::ClobberMemory();
  }
  state.SetLabel(MapLabel(m) + "; " + std::to_string(state.range(1)) + " threads");
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

void BM_BuildHeightmapLiteral(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const Raster raster = HeightsRaster(m);
  std::vector<std::uint16_t> samples(m.heights.size());
  for (auto _ : state) {
    BuildHeightmapLiteral(raster, {m.MinZ, m.MaxZ}, samples);
    benchmark::ClobberMemory();
  }
  state.SetLabel(MapLabel(m));
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

// Arguments: the size index, the format (HeightmapFormat's kPng, kPgm, kRaw16).
void BM_HeightmapFile(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const std::vector<std::uint16_t>& samples = HeightmapOf(state.range(0));
  const RowSource rows = [&](std::int32_t y) {
    return reinterpret_cast<const std::uint8_t*>(samples.data() +
                                                 static_cast<std::size_t>(y) * m.width);
  };
  const std::vector<TextEntry> text = {{"MinZ", std::to_string(m.MinZ)},
                                       {"MaxZ", std::to_string(m.MaxZ)}};
  const auto format = static_cast<HeightmapFormat>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    std::FILE* sink = OpenSink(&bytes);
    switch (format) {
      case HeightmapFormat::kPng:
        benchmark::DoNotOptimize(WriteGreyPng16(sink, m.width, m.height, text, rows));
        break;
      case HeightmapFormat::kPgm:
        benchmark::DoNotOptimize(WritePgm16(sink, m.width, m.height, text, rows));
        break;
      case HeightmapFormat::kPfm:   // floats, not the samples these rows hold
      case HeightmapFormat::kTiff:  // likewise
      case HeightmapFormat::kRaw16:
        benchmark::DoNotOptimize(WriteRaw16(sink, m.width, m.height, rows));
        break;
    }
  }
  state.SetLabel(MapLabel(m) + "; " + InfoOf(format).summary);
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_PngMap)->Apply(MapArguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHeightmapLiteral)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHeightmap)->ArgsProduct({{0, 1, 2}, {1, 2, 4, 0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeightmapFile)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap

namespace faultmap {
namespace {

// The 16-bit heightmap PNG under each of the map's tunings. Arguments: the size
// index, the tuning's index in kTunings.
void BM_HeightmapPngTuning(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const std::vector<std::uint16_t>& samples = HeightmapOf(state.range(0));
  const NamedTuning& t = kTunings[state.range(1)];
  const RowSource rows = [&](std::int32_t y) {
    return reinterpret_cast<const std::uint8_t*>(samples.data() +
                                                 static_cast<std::size_t>(y) * m.width);
  };
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    benchmark::DoNotOptimize(
        WriteGreyPng16(OpenSink(&bytes), m.width, m.height, {}, rows, t.tuning));
  }
  state.SetLabel(MapLabel(m) + "; " + t.name);
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_HeightmapPngTuning)->Apply(MapArguments)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap

namespace faultmap {
namespace {

// A made planet of each size that kept its heightmap and shade, made once.
const Planet& PlanetOfSize(std::int64_t size) {
  static Planet planets[std::size(bench::kMapCases)];
  Planet& p = planets[size];
  if (!p.made()) {
    const bench::MapCase c = bench::kMapCases[size];
    MakeOptions options;
    options.keep = {.heights = false, .heightmap = true, .shade = true};
    if (!p.Make({.width = c.width,
                 .height = c.height,
                 .seed = bench::kSeed,
                 .faults = c.faults,
                 .water = bench::kWater,
                 .ice = bench::kIce},
                options)) {
      std::abort();
    }
  }
  return p;
}

// The library's PNG files of a planet, written by libpng or in pieces
// (WriteOptions::parallel_png), with libpng's defaults as the size's yardstick.
// Arguments: the size index; the file (0 the map, 1 the 16-bit heightmap, 2 the
// shaded map); the coder (0 libpng as the program writes, 1 in pieces, 2 libpng's
// defaults); the threads (0 every core).
void BM_PngFileInPieces(benchmark::State& state) {
  const Planet& planet = PlanetOfSize(state.range(0));
  const std::int64_t file = state.range(1), coder = state.range(2);
  WriteOptions options;
  options.threads = static_cast<int>(state.range(3));
  options.parallel_png = coder == 1;
  options.text = {{"faultmap", "-x 8192 -y 4096 -s 42 -f 20000"}, {"Software", "faultmap"}};
  View shaded;
  if (file == 2 && !Draw(planet, {.shade = true}, shaded, options.threads)) std::abort();
  const std::int32_t w = planet.width(), h = planet.height();
  const std::span<const std::uint8_t> map = planet.classes();
  const std::span<const std::uint16_t> heights = planet.heightmap();
  std::vector<std::uint8_t> rgb;
  if (file == 2 && coder == 2) {
    Image image;
    if (!Render(planet, {.shade = true}, image, options.threads)) std::abort();
    rgb = std::move(image.pixels);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    std::FILE* sink = OpenSink(&bytes);
    if (coder == 2) {
      // libpng's defaults on the same pixels, straight from the layers.
      const RowSource rows = [&](std::int32_t y) -> const std::uint8_t* {
        if (file == 0) return map.data() + std::int64_t{y} * w;
        if (file == 1)
          return reinterpret_cast<const std::uint8_t*>(heights.data() + std::int64_t{y} * w);
        return rgb.data() + std::int64_t{y} * w * 3;
      };
      const std::span<const std::int32_t> r(kPalette.Red), g(kPalette.Green), b(kPalette.Blue);
      benchmark::DoNotOptimize(
          file == 0 ? WriteIndexedPng(sink, w, h, r, g, b, options.text, rows, kLibpngDefaultTuning)
          : file == 1 ? WriteGreyPng16(sink, w, h, options.text, rows, kLibpngDefaultTuning)
                      : WriteRgbPng(sink, w, h, options.text, rows, kLibpngDefaultTuning));
    } else if (file == 1) {
      if (!WriteHeightmap(planet, HeightmapFormat::kPng, sink, options)) std::abort();
    } else if (file == 2) {
      if (!WriteView(shaded, MapFormat::kPng, sink, options)) std::abort();
    } else {
      if (!WriteMap(planet, {}, MapFormat::kPng, sink, options)) std::abort();
    }
  }
  static const char* const kFiles[] = {"map", "16-bit heightmap", "shaded map"};
  static const char* const kCoders[] = {"libpng as the program", "in pieces", "libpng defaults"};
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + "; " + kFiles[file] + ", " +
                 kCoders[coder] + ", " +
                 (options.threads > 0 ? std::to_string(options.threads) : std::string("all")) +
                 " threads");
  state.SetItemsProcessed(state.iterations() * w * h);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_PngFileInPieces)
    ->ArgsProduct({{2}, {0, 1, 2}, {0, 1}, {1, 0}})
    ->Args({2, 0, 2, 1})
    ->Args({2, 1, 2, 1})
    ->Args({2, 2, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace faultmap
