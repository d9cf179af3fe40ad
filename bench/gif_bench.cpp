// The GIF output's stages on finished maps, each literal form beside the one the
// program runs, and giflib's encoder on the same pixels as the yardstick for the
// whole writer. Every size's map is built once (bench_maps.h); the argument picks
// it. The literal forms read the column-major int raster; the others take the
// map packed one byte a cell, row by row, as the driver hands it over.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "bench/bench_maps.h"
#include "bench/writer_bench.h"
#include "classify/palette.h"
#include "gif/gif_writer.h"
#include "gif/lzw.h"
#include "gif/pixel_walk.h"

namespace faultmap {
namespace {

// The packed map of the last size asked for, and the rows the writer takes from it.
std::vector<std::uint8_t> packed;
std::int64_t packed_size = -1;

const std::vector<std::uint8_t>& Packed(const BenchMap& m, std::int64_t size) {
  if (packed_size != size) {
    packed = PackedIndexMap(m);
    packed_size = size;
  }
  return packed;
}

// The map's pixels in the walk's order, one byte each: what the coder is fed.
std::vector<std::uint8_t> WalkedPixels(const BenchMap& m, std::int64_t size) {
  const RowSource rows = RowsOf(Packed(m, size), m.width);
  RowWalk walk(&rows, m.width, m.height, 1);
  std::vector<std::uint8_t> pixels;
  for (auto row = walk.NextPixelSpan(); !row.empty(); row = walk.NextPixelSpan())
    pixels.insert(pixels.end(), row.begin(), row.end());
  return pixels;
}

void Report(benchmark::State& state, const BenchMap& m) {
  state.SetLabel(MapLabel(m));
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

const BenchMap& FinishedMap(const benchmark::State& state) { return MapOfSize(state.range(0)); }

void BM_PixelWalkLiteral(benchmark::State& state) {
  const BenchMap& m = FinishedMap(state);
  for (auto _ : state) {
    PixelWalkLiteral walk(m.finished.data(), m.height, m.width, m.height, 1);
    unsigned sum = 0;
    for (int p = walk.GIFNextPixel(); p >= 0; p = walk.GIFNextPixel())
      sum += static_cast<unsigned>(p);
    benchmark::DoNotOptimize(sum);
  }
  Report(state, m);
}

void BM_PixelWalk(benchmark::State& state) {
  const BenchMap& m = FinishedMap(state);
  const RowSource rows = RowsOf(Packed(m, state.range(0)), m.width);
  for (auto _ : state) {
    RowWalk walk(&rows, m.width, m.height, 1);
    for (auto row = walk.NextPixelSpan(); !row.empty(); row = walk.NextPixelSpan()) {
      benchmark::DoNotOptimize(row.data());
      benchmark::ClobberMemory();
    }
  }
  Report(state, m);
}

// The coders fed from a buffer of the walked pixels, one coder writing every stream:
// the writers' benchmarks below include making one per file.
void BM_LzwLiteral(benchmark::State& state) {
  const BenchMap& m = FinishedMap(state);
  const std::vector<std::uint8_t> pixels = WalkedPixels(m, state.range(0));
  LzwCoderLiteral coder;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::size_t at = 0;
    std::FILE* sink = OpenSink(&bytes);
    benchmark::DoNotOptimize(
        coder.compress(9, sink, [&pixels, &at] { return at < pixels.size() ? pixels[at++] : -1; }));
    std::fclose(sink);
  }
  Report(state, m);
}

// One stream of `pixels` through the coder into a counting sink, each pass.
void CompressEachPass(benchmark::State& state, LzwCoder& coder,
                      const std::vector<std::uint8_t>& pixels, std::size_t& bytes) {
  for (auto _ : state) {
    bool given = false;
    std::FILE* sink = OpenSink(&bytes);
    benchmark::DoNotOptimize(coder.compress(9, sink, [&pixels, &given] {
      const bool first = !given;
      given = true;
      return first ? std::span<const std::uint8_t>(pixels) : std::span<const std::uint8_t>();
    }));
    std::fclose(sink);
  }
}

void BM_Lzw(benchmark::State& state) {
  const BenchMap& m = FinishedMap(state);
  const std::vector<std::uint8_t> pixels = WalkedPixels(m, state.range(0));
  LzwCoder coder;
  std::size_t bytes = 0;
  CompressEachPass(state, coder, pixels, bytes);
  Report(state, m);
}

// Every byte value, where the map has 49: the coder's worst alphabet. Argument 0 is
// independent bytes (a code every pixel or two, a clear every few thousand pixels),
// 1 runs of 1 to 16 of one value (longer strings, as a picture has them). 8 M pixels.
std::vector<std::uint8_t> AllValuesPixels(std::int64_t kind) {
  std::vector<std::uint8_t> pixels(std::size_t{4096} * 2048);
  std::uint64_t s = 0x9E3779B97F4A7C15U;
  const auto draw = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  for (std::size_t at = 0; at < pixels.size();) {
    const std::uint64_t r = draw();
    const std::size_t run = kind == 0 ? 1 : 1 + ((r >> 8) & 15);
    for (std::size_t k = 0; k < run && at < pixels.size(); ++k)
      pixels[at++] = static_cast<std::uint8_t>(r);
  }
  return pixels;
}

void BM_LzwAllValues(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = AllValuesPixels(state.range(0));
  LzwCoder coder;
  std::size_t bytes = 0;
  CompressEachPass(state, coder, pixels, bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}

void BM_GifWriterLiteral(benchmark::State& state) {
  const BenchMap& m = FinishedMap(state);
  const std::span<const std::int32_t> r(kPalette.Red), g(kPalette.Green), b(kPalette.Blue);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    benchmark::DoNotOptimize(GIFEncodeLiteral(OpenSink(&bytes), m.width, m.height, 1, 0, 8, r, g, b,
                                              m.finished, m.height));
  }
  Report(state, m);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_GifWriter(benchmark::State& state) {
  const BenchMap& m = FinishedMap(state);
  const RowSource rows = RowsOf(Packed(m, state.range(0)), m.width);
  const std::span<const std::int32_t> r(kPalette.Red), g(kPalette.Green), b(kPalette.Blue);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    benchmark::DoNotOptimize(
        GIFEncode(OpenSink(&bytes), m.width, m.height, 1, 0, 8, r, g, b, rows));
  }
  Report(state, m);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

// giflib's writer on the same map, from a row-major copy, its rows handed to
// EGifPutLine in the interlaced order, into a sink like the one above.
void BM_GiflibEGifPutLine(benchmark::State& state) {
  const BenchMap& m = FinishedMap(state);
  std::vector<GifPixelType> rows(static_cast<std::size_t>(std::int64_t{m.width} * m.height));
  for (std::int64_t x = 0; x < m.width; ++x)
    for (std::int64_t y = 0; y < m.height; ++y)
      rows[static_cast<std::size_t>(y * m.width + x)] =
          static_cast<GifPixelType>(m.finished[static_cast<std::size_t>(x * m.height + y)]);
  GifColorType colours[256] = {};
  for (int i = 0; i < kPaletteSize; ++i)
    colours[i] = {static_cast<GifByteType>(kPalette.Red[i]),
                  static_cast<GifByteType>(kPalette.Green[i]),
                  static_cast<GifByteType>(kPalette.Blue[i])};
  constexpr int kFirstRow[4] = {0, 4, 2, 1};
  constexpr int kStep[4] = {8, 8, 4, 2};

  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &bytes,
        [](GifFileType* g, const GifByteType*, int n) {
          *static_cast<std::size_t*>(g->UserData) += static_cast<std::size_t>(n);
          return n;
        },
        &error);
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, false);
    EGifPutScreenDesc(gif, m.width, m.height, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, m.width, m.height, true, nullptr);
    for (int pass = 0; pass < 4; ++pass)
      for (std::int64_t y = kFirstRow[pass]; y < m.height; y += kStep[pass])
        EGifPutLine(gif, rows.data() + y * m.width, m.width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
  }
  Report(state, m);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_PixelWalkLiteral)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixelWalk)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwLiteral)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzw)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzwAllValues)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifWriterLiteral)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifWriter)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibEGifPutLine)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap
