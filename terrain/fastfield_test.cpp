#include "terrain/fastfield.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "core/progress.h"
#include "terrain/heightfield.h"
#include "terrain/heightmap.h"
#include "terrain/random.h"
#include "terrain/test_raster.h"

namespace faultmap {
namespace {

struct Size {
  std::int32_t w, h;
};

std::string Name(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Everything a build leaves behind that a later stage or run can see.
struct Outcome {
  std::vector<std::int32_t> cells;
  HeightRange range;
  int next_draw;
  std::int32_t YRange;
};

Outcome Capture(const TestMap& map, HeightRange range, Random& random) {
  return {map.cells(), range, random.rand(), map.height()};
}

void ExpectSame(const Outcome& literal, const Outcome& fast, const std::string& what) {
  ASSERT_EQ(literal.cells.size(), fast.cells.size()) << what;
  for (std::size_t i = 0; i < literal.cells.size(); ++i) {
    ASSERT_EQ(literal.cells[i], fast.cells[i])
        << what << ": first difference at cell (" << i / literal.YRange << ", "
        << i % literal.YRange << ")";
  }
  EXPECT_EQ(literal.range.MinZ, fast.range.MinZ) << what;
  EXPECT_EQ(literal.range.MaxZ, fast.range.MaxZ) << what;
  EXPECT_EQ(literal.next_draw, fast.next_draw) << what << ": generator state differs";
}

// The fast build may not rely on the raster's previous content.
void Scribble(TestMap& map) { map.Fill(0x5A5A5A5A); }

RunContext Threads(int n) {
  RunContext context;
  context.ThreadCount = n;
  return context;
}

Outcome LiteralFromSeed(TestMap& map, std::uint32_t seed, std::int32_t faults,
                        HeightRange from = {}) {
  Random random(seed);
  const HeightRange range = BuildHeightFieldLiteral(map.raster, map.table, random, faults, from);
  return Capture(map, range, random);
}

Outcome FastFromSeed(TestMap& map, std::uint32_t seed, std::int32_t faults,
                     const HeightFieldTuning& tuning, const RunContext& context = {},
                     HeightRange from = {}) {
  Scribble(map);
  Random random(seed);
  const HeightRange range =
      BuildHeightField(map.raster, map.table, random, faults, context, tuning, from);
  return Capture(map, range, random);
}

// The literal stages applied to a list of faults, the reference for the seam.
Outcome LiteralFromFaults(TestMap& map, const std::vector<Fault>& faults) {
  Random random(7);
  InitialiseRaster(map.raster);
  const ScaleValues scale = SetScaleValues(map.height());
  for (const Fault& f : faults) ApplyFault(f, map.table, scale, map.raster);
  MirrorLeftHalf(map.raster);
  IntegrateSteps(map.raster);
  const HeightRange range = FindHeightRange(map.raster);
  return Capture(map, range, random);
}

Outcome FastFromFaults(TestMap& map, const std::vector<Fault>& faults,
                       const HeightFieldTuning& tuning, const RunContext& context = {}) {
  Scribble(map);
  Random random(7);
  const HeightRange range =
      BuildHeightFieldFromFaults(map.raster, map.table, faults.data(),
                                 static_cast<std::int64_t>(faults.size()), context, tuning);
  return Capture(map, range, random);
}

// Each kernel, once with batches big enough for every fault and once with
// batches so small that the step counts wait in the raster between them.
std::vector<HeightFieldTuning> Tunings() {
  return {{std::int64_t{1} << 15, FaultKernel::kBest},
          {std::int64_t{1} << 15, FaultKernel::kPortable},
          {7, FaultKernel::kBest},
          {1, FaultKernel::kPortable}};
}

std::string TuningName(const HeightFieldTuning& t, int threads = 1) {
  return "batch " + std::to_string(t.MaxBatchFaults) +
         (t.Kernel == FaultKernel::kBest ? " best" : " portable") + " tile " +
         std::to_string(t.TileColumns) + " threads " + std::to_string(threads);
}

std::vector<int> ThreadCounts() { return {1, 2, 3, 7, AvailableCores()}; }

// Tiles narrow enough that even the small maps of the tests have many, so that
// the threads share them, in one batch and in several.
std::vector<HeightFieldTuning> ThreadedTunings() {
  return {{std::int64_t{1} << 15, FaultKernel::kBest, 4}, {64, FaultKernel::kPortable, 8}};
}

std::vector<Size> TestSizes() {
  std::vector<Size> sizes = {{1, 1},  {1, 2},     {2, 1},     {2, 2},    {3, 5},
                             {4, 3},  {320, 160}, {321, 161}, {1000, 7}, {7, 1000},
                             {64, 1}, {9, 12},    {33, 21},   {100, 51}, {17, 9}};
  std::mt19937 pick(20240611);
  for (int i = 0; i < 6; ++i) {
    sizes.push_back(
        {static_cast<std::int32_t>(1 + pick() % 400), static_cast<std::int32_t>(1 + pick() % 300)});
  }
  return sizes;
}

TEST(FastField, EqualsTheLiteralFieldForManySizesSeedsAndFaultCounts) {
  struct Run {
    std::uint32_t seed;
    std::int32_t faults;
  };
  const Run runs[] = {{1, 0}, {42, -3}, {5, 1}, {4294967295u, 2}, {99, 37}, {2024, 300}};
  for (Size s : TestSizes()) {
    TestMap map(s.w, s.h);
    for (Run r : runs) {
      const Outcome literal = LiteralFromSeed(map, r.seed, r.faults);
      for (const HeightFieldTuning& t : Tunings()) {
        ExpectSame(literal, FastFromSeed(map, r.seed, r.faults, t),
                   Name(s) + " seed " + std::to_string(r.seed) + " faults " +
                       std::to_string(r.faults) + " " + TuningName(t));
      }
    }
  }
}

// Every size at every thread count: the threads share the tiles of columns, each
// with its own counts, and the height range is joined from theirs.
TEST(FastField, EqualsTheLiteralFieldAtEveryThreadCount) {
  struct Run {
    std::uint32_t seed;
    std::int32_t faults;
  };
  const Run runs[] = {{2024, 300}};
  for (Size s : TestSizes()) {
    TestMap map(s.w, s.h);
    for (Run r : runs) {
      const Outcome literal = LiteralFromSeed(map, r.seed, r.faults);
      for (int threads : ThreadCounts()) {
        for (const HeightFieldTuning& t : ThreadedTunings()) {
          ExpectSame(literal, FastFromSeed(map, r.seed, r.faults, t, Threads(threads)),
                     Name(s) + " seed " + std::to_string(r.seed) + " " + TuningName(t, threads));
        }
      }
    }
  }
}

TEST(FastField, EqualsTheLiteralFieldWithManyFaults) {
  for (Size s : {Size{320, 160}, Size{161, 321}, Size{50, 2000}, Size{2000, 3}}) {
    TestMap map(s.w, s.h);
    const Outcome literal = LiteralFromSeed(map, 31337, 3000);
    for (const HeightFieldTuning& t :
         {HeightFieldTuning{}, HeightFieldTuning{1000, FaultKernel::kBest},
          HeightFieldTuning{999, FaultKernel::kPortable}}) {
      ExpectSame(literal, FastFromSeed(map, 31337, 3000, t), Name(s) + " " + TuningName(t));
    }
    // Several batches, their counts kept in the raster between them, on many
    // threads; and with the raster's pages touched while the first is drawn.
    for (int threads : {2, 3, 7, AvailableCores()}) {
      for (const HeightFieldTuning& t : {HeightFieldTuning{1000, FaultKernel::kBest, 4},
                                         HeightFieldTuning{999, FaultKernel::kPortable, 12},
                                         HeightFieldTuning{32767, FaultKernel::kBest, 0, 0}}) {
        ExpectSame(literal, FastFromSeed(map, 31337, 3000, t, Threads(threads)),
                   Name(s) + " " + TuningName(t, threads));
      }
    }
  }
}

// Maps whose columns make fewer tiles than there are threads, with many faults:
// the threads share the faults as well, each run of faults drawn from the
// source skipped ahead and its counts added into the raster, and no thread
// count may change a cell, the range or the next draw. The tunings take runs of
// the most faults, runs cut small so that there are thousands, and narrow tiles
// so that each run goes into several of them.
TEST(FastField, ManyFaultsOnASmallMapEqualTheLiteralFieldAtEveryThreadCount) {
  struct Case {
    Size size;
    std::uint32_t seed;
    std::int32_t faults;
  };
  const Case cases[] = {{{8, 4}, 42, 200000},     {{2, 2}, 7, 70001},    {{3, 5}, 1, 33000},
                        {{64, 32}, 9, 20000},     {{17, 9}, 2024, 4000}, {{40, 200}, 5, 3000},
                        {{640, 320}, 31337, 6000}};
  const HeightFieldTuning tunings[] = {
      {}, {1000, FaultKernel::kPortable}, {7, FaultKernel::kBest}, {32767, FaultKernel::kBest, 8}};
  for (const Case& c : cases) {
    TestMap map(c.size.w, c.size.h);
    const Outcome literal = LiteralFromSeed(map, c.seed, c.faults);
    for (int threads : ThreadCounts()) {
      for (const HeightFieldTuning& t : tunings) {
        if (t.MaxBatchFaults < 100 && c.faults > 5000) continue;  // only to keep the test quick
        ExpectSame(
            literal, FastFromSeed(map, c.seed, c.faults, t, Threads(threads)),
            Name(c.size) + " faults " + std::to_string(c.faults) + " " + TuningName(t, threads));
      }
    }
  }
}

// The same split from faults already made: one cell of a small map takes more
// steps than a run's 16-bit counts could hold, of both signs, and only the
// sum of the runs' counts in the raster holds them.
TEST(FastField, EqualFaultsBeyondSixteenBitsAtEveryThreadCount) {
  for (Size s : {Size{2, 1}, Size{4, 2}, Size{8, 4}}) {
    TestMap map(s.w, s.h);
    for (const Fault& f : {MakeFault(0, 0, 0, 0, s.w), MakeFault(16384, 0, 0, 0, s.w),
                           MakeFault(0, 0, 16383, 16384, s.w)}) {
      const std::vector<Fault> faults(100000, f);
      const Outcome literal = LiteralFromFaults(map, faults);
      EXPECT_EQ(std::max(-literal.range.MinZ, literal.range.MaxZ), 100000) << Name(s);
      for (int threads : ThreadCounts()) {
        for (const HeightFieldTuning& t :
             {HeightFieldTuning{}, HeightFieldTuning{999, FaultKernel::kPortable}}) {
          ExpectSame(literal, FastFromFaults(map, faults, t, Threads(threads)),
                     Name(s) + " " + TuningName(t, threads));
        }
      }
    }
  }
}

// The cells of a field counted per height over its range, the reference for the
// counts the fault stage takes on the way.
std::vector<std::int64_t> CountPerHeight(const Outcome& o) {
  std::vector<std::int64_t> counts(
      static_cast<std::size_t>(std::int64_t{o.range.MaxZ} - o.range.MinZ + 1), 0);
  for (const std::int32_t h : o.cells) ++counts[static_cast<std::size_t>(h - o.range.MinZ)];
  return counts;
}

// The counts must be the cells' exactly whenever the range spans at most
// kMaxCountedHeights heights, and absent when it spans more; asking for them
// changes no cell, range or draw. More threads than count may leave them out.
void ExpectCountsOfCells(const Outcome& literal, const Outcome& fast, const HeightCounts& counts,
                         int threads, const std::string& what) {
  ExpectSame(literal, fast, what);
  const std::int64_t span = std::int64_t{literal.range.MaxZ} - literal.range.MinZ + 1;
  if (span > kMaxCountedHeights) {
    EXPECT_TRUE(counts.Counts.empty()) << what;
    return;
  }
  if (threads > kMaxCountingThreads && counts.Counts.empty()) return;
  EXPECT_EQ(counts.MinZ, literal.range.MinZ) << what;
  EXPECT_EQ(counts.Counts, CountPerHeight(literal)) << what;
}

// The field of `faults` built with its counts at every thread count, over the
// columns and (with tiles of 4 columns) over the faults too, against the
// literal field; `each` also sees every build's counts and thread count.
void ExpectCountsFromFaults(TestMap& map, const std::vector<Fault>& faults, const Outcome& literal,
                            const std::string& what,
                            const std::function<void(const HeightCounts&, int)>& each = {}) {
  for (int threads : ThreadCounts()) {
    for (const HeightFieldTuning& t :
         {HeightFieldTuning{}, HeightFieldTuning{999, FaultKernel::kPortable, 4}}) {
      Scribble(map);
      Random random(7);
      HeightCounts counts;
      const HeightRange range = BuildHeightFieldFromFaults(map.raster, map.table, faults.data(),
                                                           static_cast<std::int64_t>(faults.size()),
                                                           Threads(threads), t, {}, &counts);
      if (each) each(counts, threads);
      ExpectCountsOfCells(literal, Capture(map, range, random), counts, threads,
                          what + " " + TuningName(t, threads));
    }
  }
}

// From a seed, both ways of sharing the build out, at every thread count: the
// sizes of the tests above with few and many faults, none at all (every height
// 0), and small maps with so many faults that the threads share the faults.
TEST(FastField, HeightCountsEqualTheCellsAtEveryThreadCount) {
  struct Case {
    Size size;
    std::int32_t faults;
  };
  std::vector<Case> cases = {{{8, 4}, 200000},  {{2, 2}, 70001}, {{3, 5}, 33000},
                             {{64, 32}, 20000}, {{17, 9}, 4000}, {{640, 320}, 6000},
                             {{1, 1}, 5},       {{1, 300}, 100}, {{300, 1}, 100},
                             {{3, 700}, 10},    {{321, 161}, 0}};
  for (const Size s : TestSizes()) {
    cases.push_back({s, 0});
    cases.push_back({s, 1});
    cases.push_back({s, 300});
  }
  const HeightFieldTuning tunings[] = {{}, {7, FaultKernel::kPortable, 4}};
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    TestMap map(c.size.w, c.size.h);
    const Outcome literal = LiteralFromSeed(map, ++seed, c.faults);
    for (int threads : ThreadCounts()) {
      for (const HeightFieldTuning& t : tunings) {
        if (t.MaxBatchFaults < 100 && c.faults > 5000) continue;  // only to keep the test quick
        Scribble(map);
        Random random(seed);
        HeightCounts counts;
        counts.MinZ = 12345;
        counts.Counts.assign(3, 9);  // to be replaced
        const HeightRange range = BuildHeightField(map.raster, map.table, random, c.faults,
                                                   Threads(threads), t, {}, &counts);
        ExpectCountsOfCells(
            literal, Capture(map, range, random), counts, threads,
            Name(c.size) + " faults " + std::to_string(c.faults) + " " + TuningName(t, threads));
      }
    }
  }
}

// Ranges about as wide as the counters: the same fault over and over on small
// maps, built over the columns and over the faults too. A range wider than
// kMaxCountedHeights leaves the counts empty; each case's own range decides.
TEST(FastField, HeightCountsOfWideRangesAreLeftOut) {
  bool wide = false, counted = false;
  for (const Size s : {Size{2, 1}, Size{8, 4}, Size{64, 3}}) {
    TestMap map(s.w, s.h);
    for (const std::int64_t n : {std::int64_t{32766}, std::int64_t{32767}, std::int64_t{40000}}) {
      const std::vector<Fault> faults(static_cast<std::size_t>(n), MakeFault(0, 0, 0, 0, s.w));
      const Outcome literal = LiteralFromFaults(map, faults);
      const std::int64_t span = std::int64_t{literal.range.MaxZ} - literal.range.MinZ + 1;
      wide = wide || span > kMaxCountedHeights;
      counted = counted || span <= kMaxCountedHeights;
      ExpectCountsFromFaults(map, faults, literal, Name(s) + " faults " + std::to_string(n));
    }
  }
  EXPECT_TRUE(wide);
  EXPECT_TRUE(counted);
}

// A thread whose heights spread over more values as it goes on: the first
// column pair spans a few heights, later ones thousands, so that the
// counts move from the interleaved sets to the wide set part way, with counts
// in both. Two faults repeated, of opposite signs and slopes, through the same
// point of the equator, cancel where they cross it; the point is searched for
// where the first column pair has them both on one row.
TEST(FastField, HeightCountsOfARangeThatGrowsAsTheColumnsAreFinished) {
  constexpr std::int32_t kW = 32, kH = 64;
  TestMap map(kW, kH);
  bool found = false;
  for (int at = 0; at < 32768 && !found; at += 61) {
    std::vector<Fault> faults(8000, MakeFault(0, 0, 9000, at, kW));
    faults.insert(faults.end(), 8000, MakeFault(0, 32767, 2000, at, kW));
    ASSERT_NE(faults.front().Sign(), faults.back().Sign());
    const Outcome literal = LiteralFromFaults(map, faults);
    const auto pair_span = [&](std::int64_t j) {
      std::int32_t lo = 0, hi = 0;
      for (const std::int64_t c : {j, j + kW / 2}) {
        for (std::int64_t y = 0; y < kH; ++y) {
          lo = std::min(lo, literal.cells[static_cast<std::size_t>(c * kH + y)]);
          hi = std::max(hi, literal.cells[static_cast<std::size_t>(c * kH + y)]);
        }
      }
      return std::int64_t{hi} - lo + 1;
    };
    const std::int64_t span = std::int64_t{literal.range.MaxZ} - literal.range.MinZ + 1;
    if (pair_span(0) > 4096 || span <= 8192 || span > kMaxCountedHeights) continue;
    found = true;
    ExpectCountsFromFaults(map, faults, literal, "at " + std::to_string(at),
                           [](const HeightCounts& counts, int threads) {
                             if (threads <= kMaxCountingThreads) {
                               EXPECT_FALSE(counts.Counts.empty()) << threads << " threads";
                             }
                           });
  }
  EXPECT_TRUE(found);
}

// More threads than count heights: the field as ever, and no counts.
TEST(FastField, HeightCountsAreLeftToTheClassificationBeyondTheCountingThreads) {
  TestMap map(640, 320);
  const Outcome literal = LiteralFromSeed(map, 9, 300);
  const HeightFieldTuning narrow{std::int64_t{1} << 15, FaultKernel::kBest, 4};
  for (const int threads : {kMaxCountingThreads, kMaxCountingThreads + 1}) {
    Scribble(map);
    Random random(9);
    HeightCounts counts;
    const HeightRange range =
        BuildHeightField(map.raster, map.table, random, 300, Threads(threads), narrow, {}, &counts);
    ExpectCountsOfCells(literal, Capture(map, range, random), counts, threads,
                        "threads " + std::to_string(threads));
    EXPECT_EQ(counts.Counts.empty(), threads > kMaxCountingThreads) << threads;
  }
}

// The AVX2 kernel against the portable one, whole fields at several thread
// counts (the tests above compare each with the literal field).
TEST(FastField, Avx2KernelEqualsThePortableOne) {
  if (!FaultKernelUsesAvx2()) {
    GTEST_SKIP() << "this processor has no AVX2, so only the portable kernel can run here";
  }
  for (Size s : {Size{321, 161}, Size{1000, 7}, Size{7, 1000}, Size{203, 64}}) {
    TestMap map(s.w, s.h);
    for (int threads : {1, 7}) {
      for (std::int32_t tile : {4, 0}) {
        const HeightFieldTuning portable{999, FaultKernel::kPortable, tile};
        const HeightFieldTuning avx2{999, FaultKernel::kBest, tile};
        const Outcome from_portable = FastFromSeed(map, 8, 2500, portable, Threads(threads));
        ExpectSame(from_portable, FastFromSeed(map, 8, 2500, avx2, Threads(threads)),
                   Name(s) + " " + TuningName(avx2, threads));
      }
    }
  }
}

// What the progress listener heard of the fault stage.
struct ProgressLog {
  std::vector<std::int64_t> done;
  std::int64_t total = -1;
  bool other_stage = false, other_thread = false;
  std::thread::id caller = std::this_thread::get_id();
};

// A listener that writes to `log`, which must outlive the run.
ProgressFn LogTo(ProgressLog& log) {
  return [&log](Stage stage, std::int64_t done, std::int64_t total) {
    if (stage != Stage::kFaults) log.other_stage = true;
    if (std::this_thread::get_id() != log.caller) log.other_thread = true;
    log.done.push_back(done);
    log.total = total;
  };
}

// The listener is not made for threads: it hears the stage from the calling
// thread only, in order, up to the whole, at any thread count.
TEST(FastField, ProgressComesFromTheCallingThreadInOrder) {
  TestMap map(403, 20);
  for (int threads : ThreadCounts()) {
    ProgressLog log;
    RunContext context = Threads(threads);
    context.progress = LogTo(log);
    FastFromSeed(map, 5, 2500, {1000, FaultKernel::kBest, 4}, context);
    EXPECT_FALSE(log.other_stage);
    EXPECT_FALSE(log.other_thread) << threads << " threads";
    EXPECT_EQ(log.total, 2500 * 201);
    ASSERT_FALSE(log.done.empty());
    EXPECT_TRUE(std::is_sorted(log.done.begin(), log.done.end())) << threads << " threads";
    EXPECT_GE(log.done.front(), 0);
    EXPECT_EQ(log.done.back(), log.total) << threads << " threads";
  }
}

// A stop asked for before the build: the build throws at its first report and
// the listener never hears a thing. The faults come in three batches, and the
// tiles are narrow, so that every thread has work when the stop is seen. A
// build after the stop, on the same map without the flag, is whole again.
TEST(FastField, StopSetBeforeTheBuildThrowsCancelledAtEveryThreadCount) {
  TestMap map(403, 20);
  const Outcome literal = LiteralFromSeed(map, 5, 2500);
  const HeightFieldTuning tuning{1000, FaultKernel::kBest, 4};
  for (int threads : ThreadCounts()) {
    const std::atomic<bool> stop{true};
    ProgressLog log;
    RunContext context = Threads(threads);
    context.progress = LogTo(log);
    context.cancel = &stop;
    Random random(5);
    EXPECT_THROW(BuildHeightField(map.raster, map.table, random, 2500, context, tuning), Cancelled)
        << threads << " threads";
    EXPECT_TRUE(log.done.empty()) << threads << " threads";
    ExpectSame(literal, FastFromSeed(map, 5, 2500, tuning, Threads(threads)),
               "after the stop, " + TuningName(tuning, threads));
  }
}

// A stop asked for part-way through, by the listener so that the point is known:
// the build throws at its next report, and the listener hears nothing after the
// report that set it. Setting it once a third is done always leaves a later
// report before the end, since each batch of faults ends with one.
TEST(FastField, StopSetPartWayThrowsCancelledAtEveryThreadCount) {
  TestMap map(403, 20);
  const Outcome literal = LiteralFromSeed(map, 5, 2500);
  for (const HeightFieldTuning& tuning : {HeightFieldTuning{1000, FaultKernel::kBest, 4},
                                          HeightFieldTuning{600, FaultKernel::kPortable, 8}}) {
    for (int threads : ThreadCounts()) {
      std::atomic<bool> stop{false};
      std::vector<std::int64_t> heard;
      std::size_t stopped_at = 0;
      RunContext context = Threads(threads);
      context.cancel = &stop;
      context.progress = [&](Stage, std::int64_t done, std::int64_t total) {
        heard.push_back(done);
        if (!stop.load() && done * 3 >= total) {
          stopped_at = heard.size();
          stop.store(true);
        }
      };
      Random random(5);
      const std::string what = TuningName(tuning, threads);
      EXPECT_THROW(BuildHeightField(map.raster, map.table, random, 2500, context, tuning),
                   Cancelled)
          << what;
      ASSERT_TRUE(stop.load()) << what;
      EXPECT_EQ(heard.size(), stopped_at) << what << ": heard after the stop";
      EXPECT_LT(heard.back(), 2500 * 201) << what;
      ExpectSame(literal, FastFromSeed(map, 5, 2500, tuning, Threads(threads)),
                 "after the stop, " + what);
    }
  }
}

// Where the threads share the faults, progress and a stop behave as where they
// share the columns: reports from the calling thread only, in order, up to the
// whole; a stop part-way throws at the next report and nothing is heard after
// it; a build after it is whole.
TEST(FastField, SmallMapWithManyFaultsReportsAndStopsOnTheCallingThread) {
  TestMap map(8, 4);
  const Outcome literal = LiteralFromSeed(map, 3, 300000);
  for (int threads : ThreadCounts()) {
    ProgressLog log;
    RunContext context = Threads(threads);
    context.progress = LogTo(log);
    ExpectSame(literal, FastFromSeed(map, 3, 300000, {}, context), std::to_string(threads));
    EXPECT_FALSE(log.other_stage);
    EXPECT_FALSE(log.other_thread) << threads << " threads";
    EXPECT_EQ(log.total, std::int64_t{300000} * 4);
    ASSERT_FALSE(log.done.empty());
    EXPECT_TRUE(std::is_sorted(log.done.begin(), log.done.end())) << threads << " threads";
    EXPECT_EQ(log.done.back(), log.total) << threads << " threads";

    std::atomic<bool> stop{false};
    std::vector<std::int64_t> heard;
    std::size_t stopped_at = 0;
    RunContext stopping = Threads(threads);
    stopping.cancel = &stop;
    stopping.progress = [&](Stage, std::int64_t done, std::int64_t total) {
      heard.push_back(done);
      if (!stop.load() && done * 3 >= total) {
        stopped_at = heard.size();
        stop.store(true);
      }
    };
    Random random(3);
    EXPECT_THROW(BuildHeightField(map.raster, map.table, random, 300000, stopping), Cancelled)
        << threads << " threads";
    ASSERT_TRUE(stop.load()) << threads << " threads";
    EXPECT_EQ(heard.size(), stopped_at) << threads << " threads: heard after the stop";
    EXPECT_LT(heard.back(), std::int64_t{300000} * 4) << threads << " threads";
    ExpectSame(literal, FastFromSeed(map, 3, 300000, {}, Threads(threads)),
               "after the stop, " + std::to_string(threads) + " threads");
  }
}

// One planet of the test below: its size, seed, faults and threads.
struct Planet {
  Size size;
  std::uint32_t seed;
  std::int32_t faults;
  int threads;
};

// What the planet's own run leaves: its cells, range, next draw and heightmap,
// what its listener heard, and what it threw, if anything.
struct PlanetResult {
  Outcome outcome;
  std::vector<std::uint16_t> samples;
  ProgressLog log;
  std::string error;
};

// Builds the planet on its own map, source and context, then its heightmap. An
// exception is kept for the test's thread to report: thrown out of a
// std::thread it would end the whole binary.
void BuildPlanet(const Planet& p, PlanetResult& result) {
  try {
    TestMap map(p.size.w, p.size.h);
    Random random(p.seed);
    result.log.caller = std::this_thread::get_id();
    RunContext context = Threads(p.threads);
    context.progress = LogTo(result.log);
    const HeightRange range = BuildHeightField(map.raster, map.table, random, p.faults, context,
                                               {700, FaultKernel::kBest, 4});
    result.samples.assign(static_cast<std::size_t>(map.raster.CellCount()), 0);
    BuildHeightmap(map.raster, range, result.samples, p.threads);
    result.outcome = Capture(map, range, random);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
}

// Two planets of different sizes and seeds on two threads of one process at
// once, each with threads of its own: every cell, the range, the next draw and the
// heightmap equal those of the same planets built one at a time, and each
// listener hears only its own run, from that run's thread.
TEST(FastField, TwoPlanetsOnTwoThreadsAtOnce) {
  const Planet planets[2] = {{{333, 171}, 11, 1500, 2}, {{256, 300}, 4242, 2000, 3}};
  PlanetResult alone[2];
  for (int k = 0; k < 2; ++k) {
    TestMap map(planets[k].size.w, planets[k].size.h);
    alone[k].outcome = LiteralFromSeed(map, planets[k].seed, planets[k].faults);
    alone[k].samples.resize(static_cast<std::size_t>(map.raster.CellCount()));
    BuildHeightmapLiteral(map.raster, alone[k].outcome.range, alone[k].samples);
  }
  PlanetResult together[2];
  {
    std::thread first(BuildPlanet, std::cref(planets[0]), std::ref(together[0]));
    std::thread second(BuildPlanet, std::cref(planets[1]), std::ref(together[1]));
    first.join();
    second.join();
  }
  for (int k = 0; k < 2; ++k) {
    const std::string what = "planet " + std::to_string(k) + ", " + Name(planets[k].size);
    ASSERT_EQ(together[k].error, "") << what;
    ExpectSame(alone[k].outcome, together[k].outcome, what);
    EXPECT_EQ(alone[k].samples, together[k].samples) << what;
    const ProgressLog& log = together[k].log;
    EXPECT_FALSE(log.other_stage) << what;
    EXPECT_FALSE(log.other_thread) << what;
    EXPECT_EQ(log.total, std::int64_t{planets[k].faults} * (planets[k].size.w / 2)) << what;
    ASSERT_FALSE(log.done.empty()) << what;
    EXPECT_EQ(log.done.back(), log.total) << what;
  }
}

// A table of another width than the raster's would be read past its end: both
// builds refuse it before they touch the raster or the source.
TEST(FastField, ATableOfAnotherWidthIsRefused) {
  TestMap map(40, 20);
  map.Fill(7);
  for (const std::int32_t width : {39, 41, 1}) {
    SineTable other(width);
    FillSineTable(other);
    Random fast(5), literal(5);
    EXPECT_THROW(BuildHeightField(map.raster, other, fast, 10, RunContext{}),
                 std::invalid_argument);
    EXPECT_THROW(BuildHeightFieldLiteral(map.raster, other, literal, 10), std::invalid_argument);
    EXPECT_EQ(fast.rand(), Random(5).rand());
    EXPECT_EQ(literal.rand(), Random(5).rand());
  }
  Random unused;
  EXPECT_THROW(BuildHeightFieldLiteral(map.raster, SineTable(), unused, 1), std::invalid_argument);
  EXPECT_EQ(map.at(3, 4), 7);
}

TEST(FastField, StartingRangeIsOnlyWidened) {
  TestMap map(80, 40);
  const Outcome literal = LiteralFromSeed(map, 3, 200, {-1000, 1000});
  EXPECT_EQ(literal.range.MinZ, -1000);
  EXPECT_EQ(literal.range.MaxZ, 1000);
  ExpectSame(literal, FastFromSeed(map, 3, 200, {}, {}, {-1000, 1000}), "wide start");
  const Outcome inverted = LiteralFromSeed(map, 3, 200, {5, -5});
  ExpectSame(inverted, FastFromSeed(map, 3, 200, {}, {}, {5, -5}), "inverted start");
}

// A start that leaves out 0 shows whether the range covers the cells that are
// always 0: row 0 of every mirrored column, the unpaired column of an odd width,
// a one-column map. On a single row every fault crosses row 0, so no other cell
// is 0 by chance.
TEST(FastField, RangeCoversTheCellsThatAreAlwaysZero) {
  for (Size s : {Size{1, 1}, Size{1, 4}, Size{2, 1}, Size{3, 1}, Size{64, 1}, Size{2, 2},
                 Size{5, 3}, Size{80, 40}}) {
    TestMap map(s.w, s.h);
    for (std::int32_t start : {5, -5}) {
      const Outcome literal = LiteralFromSeed(map, 3, 200, {start, start});
      for (int threads : {1, 3}) {
        ExpectSame(
            literal, FastFromSeed(map, 3, 200, {}, Threads(threads), {start, start}),
            Name(s) + " start " + std::to_string(start) + " threads " + std::to_string(threads));
      }
      // The finish alone, after the literal fault loop.
      Outcome finished[2];
      for (int form = 0; form < 2; ++form) {
        InitialiseRaster(map.raster);
        const ScaleValues scale = SetScaleValues(s.h);
        Random random(3);
        for (int n = 0; n < 200; ++n) GenerateWorldMap(random, map.table, scale, map.raster);
        const HeightRange range = form == 0 ? FinishHeightFieldLiteral(map.raster, {start, start})
                                            : FinishHeightField(map.raster, {start, start});
        finished[form] = Capture(map, range, random);
      }
      ExpectSame(finished[0], finished[1], Name(s) + " finish, start " + std::to_string(start));
    }
  }
}

// The draws at the edges of their range, in every combination for d1..d4, one
// fault at a time and all together, through the seam that takes made faults.
TEST(FastField, ExtremeDrawsThroughTheFaultSeam) {
  const int extremes[] = {0, 16383, 16384, 32767};
  for (Size s : {Size{1, 1}, Size{2, 1}, Size{1, 2}, Size{2, 2}, Size{3, 5}, Size{320, 160},
                 Size{321, 161}, Size{1000, 7}, Size{6, 1000}, Size{7, 1000}}) {
    TestMap map(s.w, s.h);
    std::vector<Fault> all;
    for (int d1 : extremes)
      for (int d2 : extremes)
        for (int d3 : extremes)
          for (int d4 : extremes) all.push_back(MakeFault(d1, d2, d3, d4, s.w));
    // One at a time where the raster is small enough to copy 256 times quickly.
    for (std::size_t i = 0; i < all.size() && map.raster.CellCount() <= 10000; ++i) {
      const std::vector<Fault> one = {all[i]};
      const Outcome literal = LiteralFromFaults(map, one);
      for (FaultKernel k : {FaultKernel::kBest, FaultKernel::kPortable}) {
        ExpectSame(literal, FastFromFaults(map, one, {1, k}),
                   Name(s) + " fault " + std::to_string(i));
      }
    }
    const Outcome literal = LiteralFromFaults(map, all);
    for (const HeightFieldTuning& t : Tunings()) {
      ExpectSame(literal, FastFromFaults(map, all, t), Name(s) + " all " + TuningName(t));
    }
    for (const HeightFieldTuning& t : ThreadedTunings()) {
      ExpectSame(literal, FastFromFaults(map, all, t, Threads(7)),
                 Name(s) + " all " + TuningName(t, 7));
    }
  }
}

// More equal faults than a batch holds, all on one cell of each column: the
// counts of a batch must not wrap, nor their sum over batches.
TEST(FastField, ManyEqualFaultsOnOneCell) {
  for (Size s : {Size{2, 1}, Size{2, 3}, Size{4, 2}}) {
    TestMap map(s.w, s.h);
    // Flat faults (summed apart from the others) and steep ones, of both signs.
    for (const Fault& f :
         {MakeFault(0, 0, 16383, 16384, s.w), MakeFault(0, 16384, 16383, 16384, s.w),
          MakeFault(0, 0, 0, 0, s.w), MakeFault(16384, 0, 0, 0, s.w)}) {
      const std::vector<Fault> faults(40000, f);
      const Outcome literal = LiteralFromFaults(map, faults);
      EXPECT_EQ(std::max(-literal.range.MinZ, literal.range.MaxZ), 40000) << Name(s);
      for (const HeightFieldTuning& t : Tunings()) {
        if (t.MaxBatchFaults >= 7) {
          ExpectSame(literal, FastFromFaults(map, faults, t), Name(s) + " " + TuningName(t));
        }
      }
    }
  }
}

TEST(FastField, StagesAloneMatchTheLiteralStages) {
  for (Size s : {Size{320, 160}, Size{321, 161}, Size{5, 1}, Size{1, 5}, Size{2, 2}}) {
    TestMap map(s.w, s.h);
    const Outcome literal = LiteralFromSeed(map, 77, 150);

    // The fast fault loop, then the fused finish.
    InitialiseRaster(map.raster);
    Random random(77);
    AccumulateFaults(map.raster, map.table, random, 150, RunContext{});
    HeightRange range = FinishHeightField(map.raster);
    ExpectSame(literal, Capture(map, range, random), Name(s) + " accumulate + finish");

    // The fused finish on the literal fault loop's raster, empty markers and all.
    InitialiseRaster(map.raster);
    const ScaleValues scale = SetScaleValues(s.h);
    random.srand(77);
    for (int n = 0; n < 150; ++n) GenerateWorldMap(random, map.table, scale, map.raster);
    range = FinishHeightField(map.raster);
    ExpectSame(literal, Capture(map, range, random), Name(s) + " literal faults + fast finish");
  }
}

// ---------------------------------------------------------------------------
// The filter itself.

// A pair of floats whose exact product p has atan(p) * Yd as close as a search
// can get to `target` (a scaled angle): the doubtful cases of the filter.
struct Pair {
  float sine, tan;
};

Pair NearScaledAngle(long double target, float Yd, float tan_start, int tries) {
  const long double slope = tanl(target / static_cast<long double>(Yd));
  Pair best{0.0f, tan_start};
  long double best_error = INFINITY;
  float T = tan_start;
  for (int i = 0; i < tries; ++i, T = std::nextafter(T, INFINITY)) {
    const float s = static_cast<float>(slope / T);
    if (std::fabs(s) > 1.0f) continue;
    const long double error = fabsl(static_cast<long double>(s) * T - slope);
    if (error < best_error) {
      best_error = error;
      best = {s, T};
    }
  }
  return best;
}

void ExpectFilterMatches(const std::vector<Pair>& pairs, std::int32_t YRange,
                         const std::string& what) {
  const float YRangeDivPI = SetScaleValues(YRange).YRangeDivPI;
  std::vector<float> sines, tans;
  for (Pair p : pairs) {
    sines.push_back(p.sine);
    tans.push_back(p.tan);
  }
  for (FaultKernel k : {FaultKernel::kBest, FaultKernel::kPortable}) {
    std::vector<std::int32_t> offsets(pairs.size(), -12345);
    RowOffsets(sines.data(), tans.data(), static_cast<std::int64_t>(pairs.size()), offsets.data(),
               YRange, k);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      ASSERT_EQ(offsets[i], RowOffset(sines[i], tans[i], YRangeDivPI))
          << what << (k == FaultKernel::kBest ? " best" : " portable") << ": sine " << sines[i]
          << " TanB " << tans[i];
    }
  }
}

TEST(FastFieldFilter, MatchesRowOffsetOnRandomAndExtremeSlopes) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-8.0, 13.6);
  const float tans_of_note[] = {3.78e13f, -3.78e13f, 6.14e6f, -6.14e6f, 6.8e-5f, -6.8e-5f,
                                1.0f,     -1.0f,     1e-30f,  0.0f,     -0.0f,   1.5e-45f};
  for (std::int32_t height : {1, 2, 3, 160, 161, 4096, 65535}) {
    std::vector<Pair> pairs;
    for (int i = 0; i < 20000; ++i) {
      const float T = static_cast<float>((gen() & 1 ? 1 : -1) * std::pow(10.0, exponent(gen)));
      pairs.push_back({unit(gen), T});
    }
    // The faults' own extremes, with the sines of a real table and tiny sines.
    for (float T : tans_of_note) {
      for (float s : {0.0f, -0.0f, 1.0f, -1.0f, 1e-7f, -3.46e-7f, 1e-30f, 1.4e-45f, 0.5f}) {
        pairs.push_back({s, T});
      }
      for (int i = 0; i < 64; ++i) pairs.push_back({unit(gen), T});
    }
    // Both extreme fault kinds, exactly as MakeFault gives them.
    for (Fault f : {MakeFault(0, 0, 0, 0, 4), MakeFault(0, 0, 0, 16384, 4),
                    MakeFault(0, 0, 32767, 16383, 4), MakeFault(0, 0, 16383, 16384, 4)}) {
      for (int i = 0; i < 64; ++i) pairs.push_back({unit(gen), f.TanB});
    }
    ExpectFilterMatches(pairs, height, "height " + std::to_string(height));
  }
}

// Slopes whose scaled arc tangent lies within about 1e-9 of an integer, on both
// sides of it: the bound must send these to RowOffset.
TEST(FastFieldFilter, MatchesRowOffsetNextToEveryKindOfInteger) {
  for (std::int32_t height : {160, 161, 4096}) {
    const float YRangeDivPI = SetScaleValues(height).YRangeDivPI;
    std::vector<Pair> pairs;
    const std::int32_t top = height / 2 - 1;
    for (std::int32_t k : {1, 2, 3, top / 3, top / 2, top - 1, top}) {
      for (long double tiny : {-1e-9L, -1e-12L, 0.0L, 1e-12L, 1e-9L, 1e-6L, -1e-6L}) {
        for (int sign : {1, -1}) {
          for (float tan_start : {1.0f, 1234.5f, 0.77f}) {
            Pair p = NearScaledAngle(sign * (k + tiny), YRangeDivPI, tan_start, 1 << 13);
            if (p.sine != 0.0f) pairs.push_back(p);
          }
        }
      }
    }
    ASSERT_GT(pairs.size(), 200u);
    ExpectFilterMatches(pairs, height, "height " + std::to_string(height));
  }
}

// The AVX2 filter against the portable one, pair by pair, on slopes of every
// magnitude; an odd count leaves a tail that both do the portable way.
TEST(FastFieldFilter, Avx2FilterEqualsThePortableOne) {
  if (!FaultKernelUsesAvx2()) {
    GTEST_SKIP() << "this processor has no AVX2, so only the portable filter can run here";
  }
  std::mt19937 gen(777);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<double> exponent(-8.0, 13.6);
  for (std::int32_t height : {161, 4096, 65535}) {
    std::vector<float> sines, tans;
    for (int i = 0; i < 40001; ++i) {
      sines.push_back(unit(gen));
      tans.push_back(static_cast<float>((gen() & 1 ? 1 : -1) * std::pow(10.0, exponent(gen))));
    }
    const auto count = static_cast<std::int64_t>(sines.size());
    std::vector<std::int32_t> avx2(sines.size()), portable(sines.size());
    RowOffsets(sines.data(), tans.data(), count, avx2.data(), height, FaultKernel::kBest);
    RowOffsets(sines.data(), tans.data(), count, portable.data(), height, FaultKernel::kPortable);
    EXPECT_EQ(avx2, portable) << "height " << height;
  }
}

// The polynomial's claimed bound, checked as the error argument in fault_filter.h
// states it: on a grid of step h in long double, plus the most the error can
// grow between grid points given its second derivative.
TEST(FastFieldFilter, AtanPolynomialBound) {
  const AtanPolynomial poly = FilterAtanPolynomial();
  long double sum_abs = 0, m2 = 0.4L;  // |f''| <= 2/5 on y >= 0
  for (int k = 0; k < poly.count; ++k) {
    sum_abs += fabsl(poly.coefficients[k]);
    m2 += static_cast<long double>(k) * (k - 1) * fabsl(poly.coefficients[k]);
  }
  EXPECT_LT(sum_abs, 1.86L) << "the rounding argument for Estrin's scheme assumes this";
  constexpr int kSteps = 1 << 20;
  const long double h = 1.0L / kSteps;
  long double worst = 0, steepest = 0;
  for (int i = 0; i <= kSteps + 1; ++i) {
    const long double y = i * h;
    long double p = 0, slope = 0;
    for (int k = poly.count - 1; k >= 0; --k) {
      slope = slope * y + p;
      p = p * y + poly.coefficients[k];
    }
    steepest = std::max(steepest, fabsl(slope));
    const long double f = i == 0 ? 1.0L : atanl(sqrtl(y)) / sqrtl(y);
    worst = std::max(worst, fabsl(p - f));
  }
  EXPECT_LE(worst + m2 * h * h / 8, poly.error);
  EXPECT_LT(steepest, 0.34L) << "the rounding of y = x * x assumes this";
  EXPECT_GT(worst, poly.error / 2) << "the bound is far looser than it needs to be";
}

}  // namespace
}  // namespace faultmap
