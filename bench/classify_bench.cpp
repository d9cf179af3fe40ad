// The classification stages on the benchmark maps: the literal sea level and
// colour classes beside the form that runs at one thread and at every core, the
// packing into the byte map, and the ice caps at several shares, literal on the
// 32-bit raster and fast on the byte map, on realistic maps and on a map of one
// region. The stages run in a raster's own block, as in the program. Each iteration
// starts from a fresh copy of the input, made outside the timing; since the
// copy can outlast the stage many times over, the iterations are fixed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_maps.h"
#include "bench/bench_support.h"
#include "classify/icecaps.h"
#include "classify/indexmap.h"
#include "classify/sealevel.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/raster.h"

namespace faultmap {
namespace {

// Threads of a benchmark: 0 in its arguments stands for every core.
int ThreadsOf(std::int64_t arg) { return arg == 0 ? AvailableCores() : static_cast<int>(arg); }

// A raster of the map's size, held for one benchmark.
struct Block {
  explicit Block(const BenchMap& m) : raster(m.width, m.height) {
    if (!raster) std::abort();
  }
  void Load(const std::vector<std::int32_t>& cells) {
    std::copy(cells.begin(), cells.end(), raster.WorldMapArray);
  }
  Raster raster;
};

RunContext WithThreads(int threads) {
  RunContext context;
  context.ThreadCount = threads;
  return context;
}

void Report(benchmark::State& state, const BenchMap& m, int threads) {
  state.SetLabel(MapLabel(m) + ", " + std::to_string(threads) + " threads");
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

// Arguments: map size index, threads (0: all), literal (1) or the form that runs (0).
void BM_Classify(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const int threads = ThreadsOf(state.range(1));
  const bool literal = state.range(2) != 0;
  Block block(m);
  const RunContext context = WithThreads(threads);
  const HeightRange range{m.MinZ, m.MaxZ};
  for (auto _ : state) {
    state.PauseTiming();
    block.Load(m.heights);
    state.ResumeTiming();
    if (literal) {
      benchmark::DoNotOptimize(ClassifyWorldMapLiteral(block.raster, bench::kWater, range));
    } else {
      benchmark::DoNotOptimize(ClassifyWorldMap(block.raster, bench::kWater, range, context));
    }
  }
  Report(state, m, threads);
  state.counters["height_span"] = static_cast<double>(std::int64_t{m.MaxZ} - m.MinZ + 1);
}

// Arguments: map size index, threads (0: all), literal (1) or the form that runs (0).
void BM_PackIndexMap(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const int threads = ThreadsOf(state.range(1));
  const bool literal = state.range(2) != 0;
  Block block(m);
  for (auto _ : state) {
    state.PauseTiming();
    block.Load(m.classes);
    state.ResumeTiming();
    if (literal) {
      benchmark::DoNotOptimize(PackIndexMapLiteral(block.raster));
    } else {
      benchmark::DoNotOptimize(PackIndexMap(block.raster, threads));
    }
  }
  Report(state, m, threads);
}

// The classification and the packing as the program runs them, straight into
// the packed map, beside the two stages in turn. Arguments: map size index,
// threads (0: all), straight (1), straight from the heights' counts that the
// fault stage takes for a run (2), or in turn (0).
void BM_ClassifyAndPack(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const int threads = ThreadsOf(state.range(1));
  const bool straight = state.range(2) != 0;
  Block block(m);
  const RunContext context = WithThreads(threads);
  const HeightRange range{m.MinZ, m.MaxZ};
  HeightCounts counts;
  if (state.range(2) == 2) {
    counts.MinZ = m.MinZ;
    counts.Counts.assign(static_cast<std::size_t>(std::int64_t{m.MaxZ} - m.MinZ + 1), 0);
    for (const std::int32_t h : m.heights) ++counts.Counts[static_cast<std::size_t>(h - m.MinZ)];
  }
  for (auto _ : state) {
    state.PauseTiming();
    block.Load(m.heights);
    state.ResumeTiming();
    if (straight) {
      benchmark::DoNotOptimize(ClassifyIntoIndexMap(block.raster, bench::kWater, range, context,
                                                    counts.Counts.empty() ? nullptr : &counts));
    } else {
      benchmark::DoNotOptimize(ClassifyWorldMap(block.raster, bench::kWater, range, context));
      benchmark::DoNotOptimize(PackIndexMap(block.raster, threads));
    }
  }
  Report(state, m, threads);
}

// Arguments: map size index, per cent of ice, literal (1) or the form that runs
// (0, on the packed map), and threads (0 for every core).
void BM_IceCaps(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const std::int32_t ice = static_cast<std::int32_t>(state.range(1));
  const bool literal = state.range(2) != 0;
  const int threads = static_cast<int>(state.range(3));
  Block block(m);
  const RunContext context = WithThreads(ThreadsOf(threads));
  for (auto _ : state) {
    state.PauseTiming();
    block.Load(m.classes);
    if (!literal) PackIndexMap(block.raster, context.ThreadCount);
    state.ResumeTiming();
    if (literal) {
      benchmark::DoNotOptimize(AddIceCapsLiteral(block.raster, ice));
    } else {
      benchmark::DoNotOptimize(AddIceCaps(block.raster, ice, context));
    }
  }
  state.SetLabel(MapLabel(m) + ", " + std::to_string(ice) + "% ice, " +
                 (threads == 0 ? std::string("all") : std::to_string(threads)) + " threads");
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

// The caps by regions whatever the thread count, so that the labelling's own
// cost shows on one thread. Arguments: map size index, per cent of ice, threads
// (0 for every core).
void BM_IceCapsByRegions(benchmark::State& state) {
  const BenchMap& m = MapOfSize(state.range(0));
  const std::int32_t ice = static_cast<std::int32_t>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  Block block(m);
  const RunContext context = WithThreads(ThreadsOf(threads));
  IceTuning tuning;
  tuning.Method = IceMethod::kRegions;
  for (auto _ : state) {
    state.PauseTiming();
    block.Load(m.classes);
    PackIndexMap(block.raster, context.ThreadCount);
    state.ResumeTiming();
    benchmark::DoNotOptimize(AddIceCaps(block.raster, ice, context, tuning));
  }
  state.SetLabel(MapLabel(m) + ", " + std::to_string(ice) + "% ice by regions, " +
                 (threads == 0 ? std::string("all") : std::to_string(threads)) + " threads");
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

// A map without faults is one region of one colour: the first fill takes every
// cell, the case that a fill's work list must survive without growing.
void BM_IceCapsOneRegion(benchmark::State& state) {
  const bool literal = state.range(0) != 0;
  const std::int32_t width = 8192, height = 4096;
  Raster raster(width, height);
  if (!raster) std::abort();
  const RunContext context = WithThreads(1);
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(raster.WorldMapArray, raster.WorldMapArray + raster.CellCount(), 8);
    if (!literal) PackIndexMap(raster, context.ThreadCount);
    state.ResumeTiming();
    if (literal) {
      benchmark::DoNotOptimize(AddIceCapsLiteral(raster, 100));
    } else {
      benchmark::DoNotOptimize(AddIceCaps(raster, 100, context));
    }
  }
  state.SetLabel("8192x4096, 0 faults, 100% ice");
  state.SetItemsProcessed(state.iterations() * width * height);
}

// The peak memory of the byte map's stages on a map of one region, in a process
// of its own, against the run's budget of 4 X Y + 8 X bytes + 8 MiB: the fill
// takes every cell in one region with its list bounded.
void BM_ClassifyMemoryOneRegion(benchmark::State& state) {
  const std::int32_t width = 8192, height = 4096;
  const std::int64_t cells = std::int64_t{width} * height;
  bench::PeakMemory m{};
  for (auto _ : state) {
    m = bench::MeasureInChild([&] {
      const RunContext context = WithThreads(AvailableCores());
      Raster raster(width, height);
      if (!raster) std::abort();
      std::fill(raster.WorldMapArray, raster.WorldMapArray + cells, 0);
      ClassifyIntoIndexMap(raster, 60, HeightRange{-1, 1}, context);
      const std::uint8_t* const IndexMap = raster.IndexMap;
      const IceCaps caps = AddIceCaps(raster, 60, context);
      if (caps.South != 0 || IndexMap[cells - 1] != 32) std::abort();
    });
  }
  bench::ReportPeakMemory(state, m, 4 * cells + 8 * std::int64_t{width} + (std::int64_t{8} << 20));
  state.SetLabel("8192x4096, one region, 60% water, 60% ice, all threads");
}

BENCHMARK(BM_Classify)
    ->ArgNames({"map", "threads", "literal"})
    ->Args({2, 1, 1})
    ->Args({2, 1, 0})
    ->Args({2, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 0, 0})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackIndexMap)
    ->ArgNames({"map", "threads", "literal"})
    ->Args({2, 1, 1})
    ->Args({2, 1, 0})
    ->Args({2, 0, 0})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyAndPack)
    ->ArgNames({"map", "threads", "straight"})
    ->ArgsProduct({{2}, {1, 0}, {0, 1, 2}})
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IceCaps)
    ->ArgNames({"map", "ice", "literal", "threads"})
    ->ArgsProduct({{2}, {0, 10, 30, 60, 100}, {0}, {0, 1, 2, 4}})
    ->ArgsProduct({{2}, {0, 10, 30, 60, 100}, {1}, {1}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IceCapsByRegions)
    ->ArgNames({"map", "ice", "threads"})
    ->ArgsProduct({{2}, {10, 30, 60}, {1, 2, 4, 0}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyMemoryOneRegion)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IceCapsOneRegion)
    ->ArgNames({"literal"})
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap
