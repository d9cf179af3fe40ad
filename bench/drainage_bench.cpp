// The drainage on maps of 20000 faults, 2048 x 1024 and 8192 x 4096, from the
// raw heights and from smooth ones, at one thread and at every core; and its
// peak memory, a cell's bytes beyond the input, in a process of its own. The
// planets are made once each, through the library, outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "classify/palette.h"
#include "core/parallel.h"
#include "faultmap/faultmap.h"
#include "water/drainage.h"

namespace faultmap {
namespace {

struct DrainageMap {
  std::int32_t width = 0, height = 0;
  std::vector<float> heights;
  std::vector<std::uint8_t> outlet;
  DrainageInput input() const { return {width, height, heights, outlet, {}}; }
};

constexpr std::int32_t kSizes[][2] = {{2048, 1024}, {8192, 4096}};
// The smooth heights' standard deviation, in degrees.
constexpr double kSmooth = 1.0;

// Arguments: size index (kSizes), smooth (1) or raw (0).
const DrainageMap& MapOf(std::int64_t size, bool smooth) {
  static DrainageMap maps[2][2];
  DrainageMap& m = maps[size][smooth ? 1 : 0];
  if (m.width != 0) return m;
  Planet planet;
  MakeOptions make;
  make.keep.heights = !smooth;
  make.smooth = smooth ? kSmooth : 0.0;
  const PlanetParameters params{.width = kSizes[size][0],
                                .height = kSizes[size][1],
                                .seed = bench::kSeed,
                                .faults = 20000,
                                .water = bench::kWater,
                                .ice = 0};
  if (!planet.Make(params, make)) std::abort();
  const auto classes = planet.classes();
  m.heights.resize(classes.size());
  m.outlet.resize(classes.size());
  for (std::size_t c = 0; c < classes.size(); ++c) {
    m.heights[c] = smooth ? planet.smooth()[c] : static_cast<float>(planet.heights()[c]);
    m.outlet[c] = classes[c] < kFirstLand || classes[c] == kFirstIce ? 1 : 0;
  }
  m.width = params.width;
  m.height = params.height;
  return m;
}

std::string Label(const DrainageMap& m, bool smooth, int threads) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + ", 20000 faults, " +
         (smooth ? "smooth" : "raw") + ", " + std::to_string(threads) + " threads";
}

// Arguments: size index, smooth (1) or raw (0), threads (0: every core).
void BM_Drain(benchmark::State& state) {
  const bool smooth = state.range(1) != 0;
  const DrainageMap& m = MapOf(state.range(0), smooth);
  const int threads = state.range(2) == 0 ? AvailableCores() : static_cast<int>(state.range(2));
  std::int64_t lakes = 0;
  for (auto _ : state) {
    const Drainage d = Drain(m.input(), {.threads = threads});
    lakes = static_cast<std::int64_t>(d.lakes.size());
    benchmark::DoNotOptimize(d.flow.data());
  }
  state.SetLabel(Label(m, smooth, threads));
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
  state.counters["lakes"] = static_cast<double>(lakes);
}

// Arguments: size index, smooth (1) or raw (0). Every core.
void BM_DrainMemory(benchmark::State& state) {
  const bool smooth = state.range(1) != 0;
  const DrainageMap& m = MapOf(state.range(0), smooth);
  const std::int64_t cells = std::int64_t{m.width} * m.height;
  bench::PeakMemory peak{};
  for (auto _ : state) {
    peak = bench::MeasureInChild([&] {
      const Drainage d = Drain(m.input(), {.threads = AvailableCores()});
      benchmark::DoNotOptimize(d.flow.data());
    });
  }
  bench::ReportPeakMemory(state, peak, 20 * cells);
  state.counters["bytes_per_cell"] =
      static_cast<double>(peak.peak_bytes - peak.start_bytes) / static_cast<double>(cells);
  state.SetLabel(Label(m, smooth, AvailableCores()));
}

BENCHMARK(BM_Drain)
    ->ArgNames({"size", "smooth", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainMemory)
    ->ArgNames({"size", "smooth"})
    ->ArgsProduct({{1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap
