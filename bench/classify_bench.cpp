// The classification stages on the benchmark maps: the literal sea level and
// colour classes beside the table form, and the ice caps, on realistic maps and
// on a map of one region. Each iteration starts from a fresh copy of the input,
// made outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/bench_maps.h"
#include "classify/icecaps.h"
#include "classify/sealevel.h"

namespace faultmap {
namespace {

void Report(benchmark::State& state, const BenchMap& m) {
  state.SetLabel(MapLabel(m));
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

template <void (*Classify)(std::int32_t, std::int32_t, std::int32_t)>
void BM_Classify(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  std::vector<std::int32_t> cells(m.heights.size());
  InstallRaster(cells, m.width, m.height);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(m.heights.begin(), m.heights.end(), cells.begin());
    state.ResumeTiming();
    Classify(bench::kWater, m.MinZ, m.MaxZ);
  }
  Report(state, m);
  state.counters["height_span"] = static_cast<double>(std::int64_t{m.MaxZ} - m.MinZ + 1);
}

void BM_IceCaps(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  std::vector<std::int32_t> cells(m.classes.size());
  InstallRaster(cells, m.width, m.height);
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(m.classes.begin(), m.classes.end(), cells.begin());
    state.ResumeTiming();
    AddIceCaps(bench::kIce);
  }
  Report(state, m);
}

// A map without faults is one region of one colour: the first fill takes every
// cell, the case that a fill's work list must survive without growing.
void BM_IceCapsOneRegion(benchmark::State& state) {
  const std::int32_t width = 8192, height = 4096;
  std::vector<std::int32_t> cells(static_cast<std::size_t>(std::int64_t{width} * height));
  InstallRaster(cells, width, height);
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(cells.begin(), cells.end(), 8);
    state.ResumeTiming();
    AddIceCaps(100);
  }
  state.SetLabel("8192x4096, 0 faults, 100% ice");
  state.SetItemsProcessed(state.iterations() * width * height);
}

BENCHMARK_TEMPLATE(BM_Classify, ClassifyWorldMapLiteral)
    ->Name("BM_ClassifyLiteral")
    ->DenseRange(0, bench::kLastMapCase)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Classify, ClassifyWorldMap)
    ->Name("BM_ClassifyFast")
    ->DenseRange(0, bench::kLastMapCase)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IceCaps)->DenseRange(0, bench::kLastMapCase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IceCapsOneRegion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap
