// The climate's cost: the library's make of each map case on every core,
// without a climate, with its layers, and with its layers and ice, writing
// nothing; and the peak memory of the same makes in a process of their own,
// per cell, against what the layers are stated to take (4 + 4 + 1 bytes a
// cell kept, 4 more while they are made from raw heights).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "bench/bench_support.h"
#include "faultmap/faultmap.h"

namespace faultmap::bench {
namespace {

// range(3): 0 no climate, 1 its layers, 2 its layers and its ice.
MakeOptions ClimateMake(std::int64_t climate) {
  MakeOptions options;
  options.climate.enabled = climate > 0;
  if (climate == 2) options.climate.ice = IceModel::kClimate;
  return options;
}

PlanetParameters ParamsOf(const MapCase& c) {
  return {.width = c.width,
          .height = c.height,
          .seed = kSeed,
          .faults = c.faults,
          .water = kWater,
          .ice = kIce};
}

void ClimateArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "faults", "climate"});
  for (const MapCase& c : kMapCases) {
    for (int climate : {0, 1, 2}) b->Args({c.width, c.height, c.faults, climate});
  }
}

void BM_PlanetMakeWithClimate(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  const MakeOptions options = ClimateMake(state.range(3));
  Planet planet;
  for (auto _ : state) {
    if (!planet.Make(ParamsOf(c), options)) std::abort();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * c.width * c.height);
}
BENCHMARK(BM_PlanetMakeWithClimate)->Apply(ClimateArgs)->Unit(benchmark::kMillisecond);

void BM_PlanetMakeWithClimatePeakMemory(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  const std::int64_t climate = state.range(3);
  const MakeOptions options = ClimateMake(climate);
  const std::int64_t cells = std::int64_t{c.width} * c.height;
  PeakMemory m{};
  for (auto _ : state) {
    m = MeasureInChild([&] {
      Planet planet;
      if (!planet.Make(ParamsOf(c), options)) std::abort();
    });
  }
  // The planet's 4 bytes a cell, and the climate's 13 at its peak.
  const std::int64_t stated = (4 + (climate > 0 ? 13 : 0)) * cells;
  ReportPeakMemory(state, m, stated + 8 * std::int64_t{c.width} + (std::int64_t{8} << 20));
  state.counters["job_bytes_per_cell"] =
      static_cast<double>(m.peak_bytes - m.start_bytes) / static_cast<double>(cells);
}
BENCHMARK(BM_PlanetMakeWithClimatePeakMemory)
    ->Apply(ClimateArgs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap::bench
