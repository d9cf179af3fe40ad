// The whole run, from the seeded random source to the closed file: every stage in
// its literal form against every stage in its fast form, and the peak memory of
// the real run sequence in a fresh process, against its budget of
// 4 * XRange * YRange + 8 * XRange bytes + 8 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "classify/icecaps.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "core/progress.h"
#include "core/raster.h"
#include "faultmap/faultmap.h"
#include "gif/gif_writer.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"

namespace faultmap::bench {
namespace {

template <class Run>
void WholeRun(benchmark::State& state, Run run) {
  const MapCase c = CaseOf(state);
  Raster raster(c.width, c.height);
  SineTable table(c.width);
  for (auto _ : state) {
    FillSineTable(table);
    Random random(kSeed);
    std::FILE* out = std::fopen("/dev/null", "wb");
    run(raster, table, random, c.faults, out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * c.width * c.height);
}

void BM_WholeRunLiteral(benchmark::State& state) {
  WholeRun(state, [](Raster& raster, const SineTable& table, Random& random, std::int32_t faults,
                     std::FILE* out) {
    const HeightRange range = BuildHeightFieldLiteral(raster, table, random, faults);
    ClassifyWorldMapLiteral(raster, kWater, range);
    AddIceCapsLiteral(raster, kIce);
    GIFEncodeLiteral(
        out, raster.XRange, raster.YRange, 1, 0, 8, kPalette.Red, kPalette.Green, kPalette.Blue,
        std::span<const std::int32_t>(raster.WorldMapArray, raster.CellCount()), raster.YRange);
  });
}

// On one thread, as the literal run: the stages' own forms, not the cores.
void FastRun(benchmark::State& state, const RunContext& context) {
  WholeRun(state, [&](Raster& raster, const SineTable& table, Random& random, std::int32_t faults,
                      std::FILE* out) {
    HeightCounts counts;
    const HeightRange range =
        BuildHeightField(raster, table, random, faults, context, {}, {}, &counts);
    ClassifyIntoIndexMap(raster, kWater, range, context, counts.Counts.empty() ? nullptr : &counts);
    const std::uint8_t* map = raster.IndexMap;
    AddIceCaps(raster, kIce, context);
    const std::int32_t X = raster.XRange;
    GIFEncode(out, X, raster.YRange, 1, 0, 8, kPalette.Red, kPalette.Green, kPalette.Blue,
              [map, X](std::int32_t y) { return map + std::int64_t{y} * X; });
  });
}

void BM_WholeRunFast(benchmark::State& state) { FastRun(state, RunContext{}); }

// The same with a listener that does what the progress line does on every report
// before it decides to draw: read the clock.
void ListenLikeTheProgressLine(Stage, std::int64_t done, std::int64_t total) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  benchmark::DoNotOptimize(t);
  benchmark::DoNotOptimize(done + total);
}

void BM_WholeRunFastListened(benchmark::State& state) {
  RunContext context;
  context.progress = ListenLikeTheProgressLine;
  FastRun(state, context);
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

// The real program from the command line, in a process of its own, wall-clock
// time: the whole run as a user waits for it, at several thread counts, formats
// and views.
struct ProcessCase {
  int width, height, faults, ice, threads;  // threads 0: every core
  const char* output;
  std::vector<std::string> extra;
};

const ProcessCase kProcessCases[] = {
    {8192, 4096, 20000, 10, 1, "map.gif", {}},
    {8192, 4096, 20000, 10, 2, "map.gif", {}},
    {8192, 4096, 20000, 10, 4, "map.gif", {}},
    {8192, 4096, 20000, 10, 8, "map.gif", {}},
    {8192, 4096, 20000, 10, 0, "map.gif", {}},
    {8192, 4096, 20000, 0, 1, "map.gif", {}},
    {8192, 4096, 20000, 30, 1, "map.gif", {}},
    {8192, 4096, 20000, 60, 1, "map.gif", {}},
    {8192, 4096, 20000, 100, 1, "map.gif", {}},
    {8192, 4096, 20000, 0, 0, "map.gif", {}},
    {8192, 4096, 20000, 60, 0, "map.gif", {}},
    {8192, 4096, 20000, 100, 0, "map.gif", {}},
    {8192, 4096, 20000, 10, 0, "map.png", {}},
    {8192, 4096, 20000, 10, 1, "map.png", {}},
    {8192, 4096, 20000, 10, 0, "map.gif", {"--heightmap=height.png"}},
    {8192,
     4096,
     20000,
     10,
     0,
     "map.gif",
     {"--projection=orthographic", "--view-size=4096x4096", "--grid=30"}},
    {8192, 4096, 20000, 10, 0, "map.png", {"--shade"}},
    {16384, 8192, 20000, 10, 1, "map.gif", {}},
    {16384, 8192, 20000, 10, 0, "map.gif", {}},
    {8192, 4096, 20000, 10, 1, "map.gif", {"--rivers"}},
    {8192, 4096, 20000, 10, 0, "map.gif", {"--rivers"}},
    {8192, 4096, 20000, 10, 0, "map.gif", {"--smooth=0.25", "--rivers"}},
    {8192,
     4096,
     20000,
     10,
     0,
     "map.gif",
     {"--smooth=0.25", "--rivers", "--flow=flow.png", "--rivers-geojson=rivers.json"}},
    // The PNG runs again with the image data deflated in pieces on every thread.
    {8192, 4096, 20000, 10, 0, "map.png", {"--parallel-png"}},
    {8192, 4096, 20000, 10, 1, "map.png", {"--parallel-png"}},
    {8192, 4096, 20000, 10, 0, "map.gif", {"--heightmap=height.png", "--parallel-png"}},
    {8192, 4096, 20000, 10, 0, "map.png", {"--heightmap=height.png", "--parallel-png"}},
    {8192, 4096, 20000, 10, 0, "map.png", {"--shade", "--parallel-png"}},
    // The largest map: an 8 GiB raster, whose first touch alone takes 0.1 s
    // or 2 s here depending on whether the host still backs the memory.
    {65535, 32768, 2000, 10, 0, "map.gif", {}},
    {65535, 32768, 2000, 10, 0, "map.png", {"--parallel-png"}},
};

void BM_WholeProcess(benchmark::State& state) {
  const ProcessCase& c = kProcessCases[state.range(0)];
  char dir[] = "/tmp/faultmap-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  const std::string output = std::string(dir) + "/" + c.output;
  std::vector<std::string> args = {"faultmap", "-q",
                                   "-x",       std::to_string(c.width),
                                   "-y",       std::to_string(c.height),
                                   "-s",       std::to_string(kSeed),
                                   "-f",       std::to_string(c.faults),
                                   "-w",       std::to_string(kWater),
                                   "-i",       std::to_string(c.ice),
                                   "-o",       output};
  if (c.threads > 0) args.push_back("--threads=" + std::to_string(c.threads));
  std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                      std::to_string(c.ice) + "% ice, " +
                      (c.threads > 0 ? std::to_string(c.threads) : std::string("all")) +
                      " threads, " + c.output;
  for (const std::string& e : c.extra) {
    std::string value = e;
    // The files beside the map go into the scratch directory too.
    for (const char* option : {"--heightmap=", "--flow=", "--rivers-geojson="}) {
      const std::string prefix = option;
      if (value.rfind(prefix, 0) == 0) {
        std::string moved = prefix;
        moved.append(dir).append("/").append(value.substr(prefix.size()));
        value = std::move(moved);
      }
    }
    args.push_back(value);
    label += " " + e;
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, FAULTMAP_BINARY, nullptr, nullptr, argv.data(), environ) != 0) {
      std::abort();
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::abort();
    }
  }
  for (const char* name : {"map.gif", "map.png", "height.png", "flow.png", "rivers.json"}) {
    std::remove((std::string(dir) + "/" + name).c_str());
  }
  rmdir(dir);
  state.SetLabel(label);
}

void ProcessCaseArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("case");
  for (std::size_t i = 0; i < std::size(kProcessCases); ++i) b->Arg(static_cast<int>(i));
}

BENCHMARK(BM_WholeProcess)
    ->Apply(ProcessCaseArgs)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunLiteral)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunFast)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunFastListened)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunPeakMemory)
    ->Apply(PeakMemoryArgs)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The library's make as the Python module runs it (every core, the heights,
// their samples and the shade kept, a new planet each time, as a run takes its
// memory afresh), for bench/python_bench.py to compare with.
void BM_PlanetMakeKeepingLayers(benchmark::State& state) {
  const MapCase c = CaseOf(state);
  MakeOptions options;
  options.keep = {.heights = true, .heightmap = true, .shade = true};
  const PlanetParameters params{.width = c.width,
                                .height = c.height,
                                .seed = kSeed,
                                .faults = c.faults,
                                .water = kWater,
                                .ice = kIce};
  for (auto _ : state) {
    Planet planet;
    if (!planet.Make(params, options)) std::abort();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * c.width * c.height);
}
BENCHMARK(BM_PlanetMakeKeepingLayers)->Apply(MapCaseArgs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap::bench
