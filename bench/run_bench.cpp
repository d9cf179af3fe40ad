// The whole run, from the seeded random source to the closed file: every stage in
// its literal form against every stage in its fast form, and the peak memory of
// the real run sequence in a fresh process, against its budget of
// 4 * XRange * YRange + 8 * XRange bytes + 8 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "classify/icecaps.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "gif/gif_writer.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"
#include "terrain/stage_progress.h"
#include "terrain/test_raster.h"

namespace faultmap::bench {
namespace {

// The installed raster's rows, gathered from its columns as the writer asks for
// them, as the driver does until the map is packed row by row.
RowSource ColumnMajorRows() {
  static std::vector<std::uint8_t> row;
  row.assign(static_cast<std::size_t>(XRange), 0);
  return [](std::int32_t y) {
    for (std::int64_t x = 0; x < XRange; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(WorldMapArray[CellIndex(x, y)]);
    return row.data();
  };
}

template <class Run>
void WholeRun(benchmark::State& state, Run run) {
  const MapCase c = CaseOf(state);
  ScopedRaster raster(c.width, c.height);
  for (auto _ : state) {
    FillSineTable();
    srand(kSeed);
    std::FILE* out = std::fopen("/dev/null", "wb");
    run(c.faults, out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * c.width * c.height);
}

void BM_WholeRunLiteral(benchmark::State& state) {
  WholeRun(state, [](std::int32_t faults, std::FILE* out) {
    std::int32_t MinZ = -1, MaxZ = 1;
    BuildHeightFieldLiteral(faults, MinZ, MaxZ);
    ClassifyWorldMapLiteral(kWater, MinZ, MaxZ);
    AddIceCapsLiteral(kIce);
    GIFEncodeLiteral(out, XRange, YRange, 1, 0, 8, Red, Green, Blue);
  });
}

void BM_WholeRunFast(benchmark::State& state) {
  WholeRun(state, [](std::int32_t faults, std::FILE* out) {
    std::int32_t MinZ = -1, MaxZ = 1;
    BuildHeightField(faults, MinZ, MaxZ);
    ClassifyWorldMap(kWater, MinZ, MaxZ);
    AddIceCapsLiteral(kIce);
    GIFEncode(out, XRange, YRange, 1, 0, 8, Red, Green, Blue);
  });
}

// The same with a listener that does what the progress line does on every report
// before it decides to draw: read the clock.
void ListenLikeTheProgressLine(Stage, std::int64_t done, std::int64_t total) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  benchmark::DoNotOptimize(t);
  benchmark::DoNotOptimize(done + total);
}

void BM_WholeRunFastListened(benchmark::State& state) {
  progress_hook = ListenLikeTheProgressLine;
  BM_WholeRunFast(state);
  progress_hook = nullptr;
}

// The real program on typed answers, in a fresh process (so nothing of the
// benchmark's own memory is counted), writing a real file; range(3) is the ice
// percentage. The peak is the program's high-water resident set from wait4, in
// a process started by the launcher (see RunProgramMeasured).
void BM_WholeRunPeakMemory(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  const std::int64_t ice = state.range(3);
  const std::int64_t budget =
      4 * std::int64_t{c.width} * c.height + 8 * std::int64_t{c.width} + (std::int64_t{8} << 20);
  char dir[] = "/tmp/faultmap-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string answers_file = std::string(dir) + "/answers";
  {
    std::FILE* f = std::fopen(answers_file.c_str(), "w");
    std::fprintf(f, "%d %d %u %d %d %lld map\n", c.width, c.height, kSeed, c.faults, kWater,
                 static_cast<long long>(ice));
    std::fclose(f);
  }
  std::int64_t peak = 0;
  for (auto _ : state) {
    const ProgramRun run = RunProgramMeasured(FAULTMAP_BINARY, answers_file.c_str(), dir);
    if (run.status != 0) std::abort();
    peak = run.peak_bytes;
  }
  std::remove((std::string(dir) + "/map.GIF").c_str());
  std::remove(answers_file.c_str());
  rmdir(dir);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["budget_MiB"] = static_cast<double>(budget) / (1 << 20);
  state.counters["within_budget"] = peak <= budget ? 1 : 0;
}

void PeakMemoryArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"x", "y", "faults", "ice"});
  for (const MapCase& c : kMapCases) {
    for (int ice : {0, 10, 100}) b->Args({c.width, c.height, c.faults, ice});
  }
  // One region for the ice fill: a flat map under full ice.
  b->Args({8192, 4096, 0, 100});
}

BENCHMARK(BM_WholeRunLiteral)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunFast)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunFastListened)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunPeakMemory)
    ->Apply(PeakMemoryArgs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap::bench
