// The height field, literal against fast, stage by stage and whole: the fault
// loop, then mirror + integration + height range, then the whole synthesis, the
// fault stage by thread count, and the peak memory of a process that builds one
// field the way a run does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/raster.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"
#include "terrain/test_raster.h"

namespace faultmap::bench {
namespace {

// Cells crossed by faults (fault x left-half column pairs) per second.
void SetPairRate(benchmark::State& state, const MapCase& c) {
  state.counters["pairs_per_s"] = benchmark::Counter(
      static_cast<double>(c.faults) * (c.width / 2) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_FaultLoopLiteral(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  TestMap map(c.width, c.height);
  const ScaleValues scale = SetScaleValues(c.height);
  for (auto _ : state) {
    state.PauseTiming();
    InitialiseRaster(map.raster);
    Random random(kSeed);
    state.ResumeTiming();
    for (std::int32_t n = 0; n < c.faults; ++n) {
      GenerateWorldMap(random, map.table, scale, map.raster);
    }
    benchmark::DoNotOptimize(map.raster.WorldMapArray);
  }
  SetPairRate(state, c);
}

void FaultLoop(benchmark::State& state, FaultKernel kernel) {
  const MapCase c = CaseOf(state);
  TestMap map(c.width, c.height);
  for (auto _ : state) {
    Random random(kSeed);
    AccumulateFaults(map.raster, map.table, random, c.faults, RunContext{}, {.Kernel = kernel});
    benchmark::DoNotOptimize(map.raster.WorldMapArray);
  }
  SetPairRate(state, c);
}
void BM_FaultLoop(benchmark::State& state) { FaultLoop(state, FaultKernel::kBest); }
void BM_FaultLoopPortable(benchmark::State& state) { FaultLoop(state, FaultKernel::kPortable); }

// Both forms of the last three stages start from the same step counts, those of
// the fast fault loop on an initialised raster (so the right half is as the
// literal mirror expects it).
template <class Finish>
void FinishStages(benchmark::State& state, Finish finish) {
  const MapCase c = CaseOf(state);
  TestMap map(c.width, c.height);
  InitialiseRaster(map.raster);
  Random random(kSeed);
  AccumulateFaults(map.raster, map.table, random, c.faults, RunContext{});
  const std::vector<std::int32_t> steps = map.cells();
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(steps.begin(), steps.end(), map.raster.WorldMapArray);
    state.ResumeTiming();
    HeightRange range = finish(map.raster);
    benchmark::DoNotOptimize(range);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4 *
                          std::int64_t{c.width} * c.height);
}
void BM_FinishLiteral(benchmark::State& state) {
  FinishStages(state, [](Raster& raster) { return FinishHeightFieldLiteral(raster); });
}
void BM_Finish(benchmark::State& state) {
  FinishStages(state, [](Raster& raster) { return FinishHeightField(raster); });
}

template <class Build>
void WholeField(benchmark::State& state, Build build) {
  const MapCase c = CaseOf(state);
  TestMap map(c.width, c.height);
  for (auto _ : state) {
    Random random(kSeed);
    HeightRange range = build(map, random, c.faults);
    benchmark::DoNotOptimize(range);
  }
  SetPairRate(state, c);
}
void BM_HeightFieldLiteral(benchmark::State& state) {
  WholeField(state, [](TestMap& map, Random& random, std::int32_t n) {
    return BuildHeightFieldLiteral(map.raster, map.table, random, n);
  });
}
void BM_HeightField(benchmark::State& state) {
  WholeField(state, [](TestMap& map, Random& random, std::int32_t n) {
    return BuildHeightField(map.raster, map.table, random, n, RunContext{});
  });
}

// The fault stage as a run has it (BuildHeightField, finish included) where the
// threads matter, by thread count: range(3), 0 for every core. Wall-clock time.
void BM_FaultStageThreads(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  const auto wanted = static_cast<int>(state.range(3));
  RunContext context;
  context.ThreadCount = wanted == 0 ? AvailableCores() : wanted;
  TestMap map(c.width, c.height);
  for (auto _ : state) {
    Random random(kSeed);
    HeightRange range = BuildHeightField(map.raster, map.table, random, c.faults, context);
    benchmark::DoNotOptimize(range);
  }
  state.counters["threads"] = context.ThreadCount;
  SetPairRate(state, c);
}

// The same with the heights counted for the sea level's histogram, as a run
// asks for them: against BM_FaultStageThreads, what the counting adds to the
// stage (the classification's count over the raster that it saves is in
// classify_bench).
void BM_FaultStageCountingHeights(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  const auto wanted = static_cast<int>(state.range(3));
  RunContext context;
  context.ThreadCount = wanted == 0 ? AvailableCores() : wanted;
  TestMap map(c.width, c.height);
  HeightCounts counts;
  for (auto _ : state) {
    Random random(kSeed);
    HeightRange range =
        BuildHeightField(map.raster, map.table, random, c.faults, context, {}, {}, &counts);
    benchmark::DoNotOptimize(range);
    benchmark::DoNotOptimize(counts.Counts.data());
  }
  state.counters["threads"] = context.ThreadCount;
  state.counters["heights"] = static_cast<double>(counts.Counts.size());
  SetPairRate(state, c);
}

void FaultStageThreadsArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "faults", "threads"});
  // The last: so few columns that the threads must share the faults to help.
  for (const MapCase& c :
       {MapCase{8192, 4096, 20000}, MapCase{16384, 8192, 20000}, MapCase{64, 32, 10000000}}) {
    for (int threads : {1, 2, 4, 8, 0}) b->Args({c.width, c.height, c.faults, threads});
  }
}

// One field built as a run builds it, in a fresh process: the raster's block and
// the sine table (first touch included), then the synthesis. range(3) picks the
// form: 0 literal, 1 fast on one thread, 2 fast on every core. The budget allows
// 1 MiB more for each thread.
void BM_HeightFieldPeakMemory(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  const int form = static_cast<int>(state.range(3));
  const int threads = form == 2 ? AvailableCores() : 1;
  const std::int64_t raster_bytes = 4 * std::int64_t{c.width} * c.height;
  const std::int64_t budget = raster_bytes + 8 * std::int64_t{c.width} + (std::int64_t{8} << 20) +
                              threads * (std::int64_t{1} << 20);
  PeakMemory m{};
  for (auto _ : state) {
    m = MeasureInChild([&] {
      RunContext context;
      context.ThreadCount = threads;
      Raster raster(c.width, c.height);
      SineTable table(c.width);
      if (!raster || !table) std::abort();
      FillSineTable(table);
      Random random(kSeed);
      HeightRange range = form == 0 ? BuildHeightFieldLiteral(raster, table, random, c.faults)
                                    : BuildHeightField(raster, table, random, c.faults, context);
      benchmark::DoNotOptimize(range);
    });
  }
  ReportPeakMemory(state, m, budget);
}

void PeakMemoryArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "faults", "form"});
  for (const MapCase& c : kMapCases) {
    for (int form : {0, 1, 2}) b->Args({c.width, c.height, c.faults, form});
  }
  // The shapes where per-thread buffers would show: one row, and tall columns.
  for (const MapCase& c :
       {MapCase{65535, 1, 20000}, MapCase{200, 65535, 2000}, MapCase{16384, 8192, 20000}}) {
    for (int form : {1, 2}) b->Args({c.width, c.height, c.faults, form});
  }
}

BENCHMARK(BM_FaultLoopLiteral)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaultLoop)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaultLoopPortable)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinishLiteral)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Finish)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeightFieldLiteral)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeightField)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaultStageThreads)
    ->Apply(FaultStageThreadsArgs)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaultStageCountingHeights)
    ->Apply(FaultStageThreadsArgs)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeightFieldPeakMemory)
    ->Apply(PeakMemoryArgs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap::bench
