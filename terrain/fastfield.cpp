#include "terrain/fastfield.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "core/block.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "terrain/fault_filter.h"
#include "terrain/fault_kernel.h"
#include "terrain/random.h"

namespace faultmap {

namespace fault_kernel {

void AccumulateTilePortable(const ColumnSines& sines, const FaultBatch& batch, TileCounts& tile,
                            std::int32_t c0, std::int32_t ncols,
                            const fault_filter::FilterScales& k) {
  const std::int32_t equator_row = k.equator_row;
  for (std::int64_t f = 0; f < batch.count; ++f) {
    const double* s = sines.sine.data() + batch.first[f] + c0;
    const double* inv_s = sines.inv_sine.data() + batch.first[f] + c0;
    const double T = batch.tan[f];
    const double inv_T = batch.inv_tan[f];
    const std::int32_t sign = batch.sign[f];
    std::int16_t* column = tile.cells.data();
    for (std::int32_t c = 0; c < ncols; ++c, column += tile.stride) {
      std::int32_t offset;
      if (!fault_filter::FilterRowOffset(s[c], inv_s[c], T, inv_T, k, offset)) {
        offset = RowOffset(static_cast<float>(s[c]), batch.tan[f], k.YRangeDivPI);
      }
      AddStep(column[equator_row + offset], sign);
    }
  }
}

}  // namespace fault_kernel

namespace {

using fault_filter::FilterScales;
using fault_filter::MakeFilterScales;
using fault_kernel::ColumnSines;
using fault_kernel::FaultBatch;
using fault_kernel::TileCounts;

ColumnSines ReversedSines(const SineTable& table, std::int32_t half) {
  const std::int32_t XRange = table.XRange;
  const float* const SinIterPhi = table.SinIterPhi.get();
  ColumnSines t;
  const std::int64_t used = half > 0 ? std::int64_t{XRange} + half - 1 : 0;
  t.sine.assign(static_cast<std::size_t>(used + fault_kernel::kSinePad), 0.0);
  t.inv_sine.assign(t.sine.size(), 0.0);
  for (std::int64_t j = 0; j < used; ++j) {
    const double s = SinIterPhi[2 * std::int64_t{XRange} - 1 - j];
    t.sine[j] = s;
    // A zero sine gives slope 0, which never takes the reciprocal branch.
    t.inv_sine[j] = s != 0.0 ? 1.0 / s : 0.0;
  }
  return t;
}

// Batches and tiles. A batch's counts fit 16 bits (see TileCounts). A thread's
// tile aims at 132 KiB: small enough for the second-level cache, and for the
// tiles of 15 threads to fit in 2 MiB, yet with room for 8 columns of an
// 8192-row map (4 columns there cost a quarter more time, the work per fault
// and tile being so short). It has at least four columns, which a 65535-row map
// stretches to 512 KiB. All threads' tiles together stay within 2 MiB: tall
// maps use fewer threads for this stage rather than more memory.
constexpr std::int64_t kMaxBatchFaults = 32767;
constexpr std::int64_t kTileBytes = std::int64_t{132} << 10;
constexpr std::int64_t kAllTilesBytes = std::int64_t{2} << 20;

struct TileShape {
  std::int64_t stride;   // elements from one column to the next
  std::int32_t columns;  // a multiple of 4
  std::int64_t Bytes() const {
    return columns * stride * std::int64_t{sizeof(std::int16_t)} +
           columns * std::int64_t{sizeof(std::int32_t)};
  }
};

TileShape MakeTileShape(std::int32_t YRange, std::int32_t half, std::int32_t wanted_columns) {
  constexpr std::int64_t kLine = 64 / sizeof(std::int16_t);
  std::int64_t lines = (std::int64_t{YRange} + kLine - 1) / kLine;
  if (lines % 2 == 0) ++lines;
  const std::int64_t stride = lines * kLine;
  std::int64_t fit = kTileBytes / (stride * std::int64_t{sizeof(std::int16_t)}) / 4 * 4;
  if (wanted_columns > 0) fit = std::min(fit, (std::int64_t{wanted_columns} + 3) / 4 * 4);
  const std::int64_t needed = (std::int64_t{half} + 3) / 4 * 4;
  return {stride, static_cast<std::int32_t>(std::max<std::int64_t>(4, std::min(fit, needed)))};
}

// A thread's tile is followed by untouched address space of its own size. With
// the threads' tiles back to back in memory, a thread whose tile followed
// another's ran at a third of its speed on the machine this was tuned on (the
// cause stayed hidden: no cache line is shared, and the tiles' places alone do
// not slow a single thread); with the gaps, 8 and 15 threads ran the fault loop
// in 22 and 17 ms instead of 35 and 25-30 ms. The gap's pages are never touched,
// so they take no memory.
TileCounts MakeTileCounts(const TileShape& shape) {
  TileCounts t;
  t.stride = shape.stride;
  t.columns = shape.columns;
  const auto cells = static_cast<std::size_t>(shape.columns * shape.stride);
  t.cells.Assign(cells, cells);
  t.targets.Assign(static_cast<std::size_t>(shape.columns));
  return t;
}

bool UseAvx2(FaultKernel kernel) {
  return kernel == FaultKernel::kBest && fault_kernel::CpuHasAvx2();
}

// ---------------------------------------------------------------------------
// Mirror, integration and height range of left-half column j and its partner
// half a turn away, from the step counts step(0) .. step(YRange - 1).
//
// With H the left column's running sum, the mirrored column's height at row y
// >= 1 is the sum of the left steps on rows YRange - y .. YRange - 1, that is
// H[YRange - 1] - H[YRange - 1 - y], and its row 0 is 0. So its range is the
// left total minus the range of H over rows 0 .. YRange - 2, and it needs no
// scan of its own. Sums wrap like the 32-bit cells instead of overflowing; a
// column's steps number at most one per fault, so no real sum wraps.
template <class StepAt>
void FinishColumn(Raster& raster, std::int64_t j, StepAt step, std::int32_t& lo, std::int32_t& hi) {
  const std::int64_t Y = raster.YRange;
  std::int32_t* left = raster.WorldMapArray + j * Y;
  std::int32_t* right = raster.WorldMapArray + (j + raster.XRange / 2) * Y;
  auto Color = static_cast<std::uint32_t>(step(0));
  auto h = static_cast<std::int32_t>(Color);
  left[0] = h;
  std::int32_t col_lo = h, col_hi = h;  // over rows 0 .. Y - 2
  for (std::int64_t y = 1; y < Y; ++y) {
    col_lo = std::min(col_lo, h);
    col_hi = std::max(col_hi, h);
    Color += static_cast<std::uint32_t>(step(y));
    h = static_cast<std::int32_t>(Color);
    left[y] = h;
  }
  const std::int32_t total = h;
  const auto utotal = static_cast<std::uint32_t>(total);
  lo = std::min(lo, total);
  hi = std::max(hi, total);
  if (Y > 1) {
    lo = std::min(
        {lo, col_lo, static_cast<std::int32_t>(utotal - static_cast<std::uint32_t>(col_hi))});
    hi = std::max(
        {hi, col_hi, static_cast<std::int32_t>(utotal - static_cast<std::uint32_t>(col_lo))});
  }
  right[0] = 0;
  for (std::int64_t y = 1; y < Y; ++y) {
    right[y] = static_cast<std::int32_t>(utotal - static_cast<std::uint32_t>(left[Y - 1 - y]));
  }
}

// ---------------------------------------------------------------------------
// The heights counted per value as each column pair is finished, while it is
// still in the first-level cache. A thread counts into counters of its own,
// indexed by a height's low bits: as long as the heights it has seen span no
// more values than there are counters, no two of them share one, and the
// merge reads each back as the height of the thread's range that it stands
// for. Neighbouring cells mostly share a height, and an increment of a counter
// waits for the one before it: so while a thread's heights span at most
// kNarrowHeights values (a real map's few hundred) it counts into
// kNarrowSets interleaved sets of as many counters, each set a cache line
// further on than a whole number of pages so that a height's counters do not
// fall into one cache set. Once its heights span more it folds those into one
// set of kMaxCountedHeights counters and goes on there; past that it gives up,
// and with it the whole count. 32 bits suffice while the map has fewer than
// 2^32 cells, which is when the counters are taken.
constexpr std::uint32_t kWideMask = static_cast<std::uint32_t>(kMaxCountedHeights - 1);
constexpr std::int64_t kNarrowHeights = 4096;
constexpr std::uint32_t kNarrowMask = static_cast<std::uint32_t>(kNarrowHeights - 1);
constexpr int kNarrowSets = 8;
constexpr std::int64_t kNarrowStride = kNarrowHeights + 16;
constexpr std::int64_t kLaneCounters = kMaxCountedHeights + kNarrowSets * kNarrowStride;
static_assert(kLaneCounters * sizeof(std::uint32_t) < (std::size_t{2} << 20),
              "a thread's counters must hold no huge page");
// All threads' counters together, at most: about 4 MiB, so that with the tiles
// (2 MiB) and the faults' scratch the stage stays within the run's 8 MiB beyond
// the raster even if every counter were touched. More threads than
// kMaxCountingThreads leave the count to the classification.
static_assert(kMaxCountingThreads * kLaneCounters * sizeof(std::uint32_t) <=
                  (std::size_t{4} << 20) + (std::size_t{16} << 10),
              "the counters' budget");

struct alignas(64) LaneHeights {
  // Zeroed by the system, in 4 KiB pages (a block under 2 MiB holds no huge
  // page), each first touched by its own thread and only where its heights
  // reach: zeroed allocations from the heap were cleared on the calling
  // thread, 15 of them costing the fault stage a millisecond. The wide set
  // comes first, then the narrow sets.
  Block<std::uint32_t> counters;
  std::int32_t lo = std::numeric_limits<std::int32_t>::max();
  std::int32_t hi = std::numeric_limits<std::int32_t>::min();
  bool narrow = true;
  bool spilled = false;
};

// One set of counters for each thread that may finish tiles, or none when the
// heights are not wanted, the map is too large for 32-bit counts or the memory
// cannot be had.
std::vector<LaneHeights> MakeLaneHeights(const Raster& raster, int workers, bool wanted) {
  std::vector<LaneHeights> lanes;
  if (!wanted || raster.CellCount() >= (std::int64_t{1} << 32) || workers > kMaxCountingThreads)
    return lanes;
  try {
    lanes.resize(static_cast<std::size_t>(workers));
  } catch (const std::bad_alloc&) {
    return {};
  }
  for (LaneHeights& lane : lanes) {
    lane.counters = Block<std::uint32_t>(static_cast<std::size_t>(kLaneCounters));
    if (!lane.counters) return {};
  }
  return lanes;
}

// The lane's count of height h.
std::uint64_t LaneCount(const LaneHeights& lane, std::int32_t h) {
  const auto u = static_cast<std::uint32_t>(h);
  if (!lane.narrow) return lane.counters[u & kWideMask];
  const std::uint32_t* const sets = lane.counters.data() + kMaxCountedHeights;
  std::uint64_t sum = 0;
  for (int k = 0; k < kNarrowSets; ++k) sum += sets[k * kNarrowStride + (u & kNarrowMask)];
  return sum;
}

// Counts the cells of the finished left-half column j and its partner, whose
// heights lie in lo..hi.
void CountColumnHeights(const Raster& raster, std::int64_t j, std::int32_t lo, std::int32_t hi,
                        LaneHeights* lane) {
  if (lane == nullptr || lane->spilled) return;
  const std::int32_t new_lo = std::min(lane->lo, lo), new_hi = std::max(lane->hi, hi);
  const std::int64_t span = std::int64_t{new_hi} - new_lo + 1;
  if (span > kMaxCountedHeights) {
    lane->spilled = true;
    return;
  }
  std::uint32_t* const wide = lane->counters.data();
  if (lane->narrow && span > kNarrowHeights) {
    // The wide set is still zero: each height of the old range takes its sum.
    for (std::int64_t h = lane->lo; h <= lane->hi; ++h) {
      const auto sum = static_cast<std::uint32_t>(LaneCount(*lane, static_cast<std::int32_t>(h)));
      wide[static_cast<std::uint32_t>(h) & kWideMask] = sum;
    }
    lane->narrow = false;
  }
  lane->lo = new_lo;
  lane->hi = new_hi;
  const std::int64_t Y = raster.YRange;
  for (const std::int64_t column : {j, j + raster.XRange / 2}) {
    const std::int32_t* cell = raster.WorldMapArray + column * Y;
    if (!lane->narrow) {
      for (std::int64_t y = 0; y < Y; ++y) ++wide[static_cast<std::uint32_t>(cell[y]) & kWideMask];
      continue;
    }
    std::uint32_t* const sets = wide + kMaxCountedHeights;
    std::int64_t y = 0;
    for (; y + kNarrowSets <= Y; y += kNarrowSets) {
      for (int k = 0; k < kNarrowSets; ++k)
        ++sets[k * kNarrowStride + (static_cast<std::uint32_t>(cell[y + k]) & kNarrowMask)];
    }
    for (; y < Y; ++y) ++sets[static_cast<std::uint32_t>(cell[y]) & kNarrowMask];
  }
}

// The threads' counts summed per height over `range`, with the heights of the
// unpaired column (all 0); left empty when any thread gave up or the range is
// too wide. No threads' counts at all stand for a map with no left-half column.
void MergeLaneHeights(const std::vector<LaneHeights>& lanes, const Raster& raster,
                      HeightRange range, HeightCounts& out) {
  const std::int64_t span = std::int64_t{range.MaxZ} - range.MinZ + 1;
  if (span > kMaxCountedHeights || range.MinZ > 0 || range.MaxZ < 0) return;
  for (const LaneHeights& lane : lanes) {
    if (lane.spilled) return;
  }
  try {
    out.Counts.assign(static_cast<std::size_t>(span), 0);
  } catch (const std::bad_alloc&) {
    return;
  }
  out.MinZ = range.MinZ;
  for (const LaneHeights& lane : lanes) {
    for (std::int64_t h = lane.lo; h <= lane.hi; ++h) {
      out.Counts[static_cast<std::size_t>(h - range.MinZ)] +=
          static_cast<std::int64_t>(LaneCount(lane, static_cast<std::int32_t>(h)));
    }
  }
  const std::int64_t unpaired = raster.XRange - 2 * std::int64_t{raster.XRange / 2};
  out.Counts[static_cast<std::size_t>(-std::int64_t{range.MinZ})] += unpaired * raster.YRange;
}

// The tile's counts, added to those that earlier batches left in the raster when
// `earlier` is set: finished into heights, or stored as counts for the next batch.
// The heights are counted into `lane` when there is one.
void FinishTile(Raster& raster, const TileCounts& tile, std::int32_t c0, std::int32_t ncols,
                bool earlier, std::int32_t& MinZ, std::int32_t& MaxZ, LaneHeights* lane) {
  for (std::int32_t c = 0; c < ncols; ++c) {
    const std::int16_t* counts = tile.cells.data() + c * tile.stride;
    const std::int32_t* column = raster.WorldMapArray + (std::int64_t{c0} + c) * raster.YRange;
    // Row 0 of every mirrored column is 0.
    std::int32_t lo = 0, hi = 0;
    if (earlier) {
      FinishColumn(
          raster, c0 + c, [&](std::int64_t y) { return column[y] + counts[y]; }, lo, hi);
    } else {
      FinishColumn(
          raster, c0 + c, [&](std::int64_t y) { return std::int32_t{counts[y]}; }, lo, hi);
    }
    MinZ = std::min(MinZ, lo);
    MaxZ = std::max(MaxZ, hi);
    CountColumnHeights(raster, c0 + c, lo, hi, lane);
  }
}

void StoreTile(Raster& raster, const TileCounts& tile, std::int32_t c0, std::int32_t ncols,
               bool earlier) {
  const std::int64_t Y = raster.YRange;
  for (std::int32_t c = 0; c < ncols; ++c) {
    const std::int16_t* counts = tile.cells.data() + c * tile.stride;
    std::int32_t* column = raster.WorldMapArray + (std::int64_t{c0} + c) * Y;
    for (std::int64_t y = 0; y < Y; ++y) column[y] = (earlier ? column[y] : 0) + counts[y];
  }
}

// Columns without a left-half partner are never crossed: all their heights are 0.
void ZeroUnpairedColumns(Raster& raster) {
  const std::int64_t from = 2 * std::int64_t{raster.XRange / 2};
  std::fill(raster.WorldMapArray + from * raster.YRange, raster.WorldMapArray + raster.CellCount(),
            0);
}

// Every map has a height of 0 whatever its faults: row 0 of each mirrored
// column, and every cell of a one-column map. The column scans above leave it
// out, so the range takes it here.
void WidenToZero(HeightRange& range) {
  range.MinZ = std::min(range.MinZ, 0);
  range.MaxZ = std::max(range.MaxZ, 0);
}

// ---------------------------------------------------------------------------
// Where the faults come from. Next() takes the next fault in fault order, for
// the build over the columns. The build over the faults too reads them through
// cursors: At(i) starts at fault i of those still to come, on any thread, and
// Skip(n) then moves the source past n faults, as n calls of Next() would.
// A drawn fault always takes 4 draws, so fault i starts 4 i draws on, and a
// cursor's source skips there at once (Random::discard).
class DrawnFaults {
 public:
  DrawnFaults(Random& random, std::int32_t XRange) : random_(random), XRange_(XRange) {}
  Fault Next() { return DrawFault(random_, XRange_); }

  class Cursor {
   public:
    Cursor(Random random, std::int32_t XRange) : random_(random), XRange_(XRange) {}
    Fault Next() { return DrawFault(random_, XRange_); }

   private:
    Random random_;
    std::int32_t XRange_;
  };
  Cursor At(std::int64_t i) const {
    Random from = random_;
    from.discard(4 * static_cast<std::uint64_t>(i));
    return {from, XRange_};
  }
  void Skip(std::int64_t n) { random_.discard(4 * static_cast<std::uint64_t>(n)); }

 private:
  Random& random_;
  std::int32_t XRange_;
};

class GivenFaults {
 public:
  explicit GivenFaults(const Fault* faults) : faults_(faults) {}
  Fault Next() { return faults_[next_++]; }

  class Cursor {
   public:
    explicit Cursor(const Fault* at) : at_(at) {}
    Fault Next() { return *at_++; }

   private:
    const Fault* at_;
  };
  Cursor At(std::int64_t i) const { return Cursor(faults_ + next_ + i); }
  void Skip(std::int64_t n) { next_ += n; }

 private:
  const Fault* faults_;
  std::int64_t next_ = 0;
};

// How far a build goes: to heights and their range, or only to the fault steps.
enum class BuildUpTo { kHeights, kStepCounts };

// The parts of a build that both ways of sharing it out use.
struct BuildSetup {
  std::int32_t YRange, half;
  FilterScales k;
  std::int64_t batch_limit;
  bool avx2;
  const ColumnSines* sines;
  TileShape shape;
  std::int64_t tiles;
  std::int64_t touch_from_bytes;
};

// A line each, as the tiles' buffers.
struct alignas(64) LaneRange {
  std::int32_t lo, hi;
};

// Every fault into one tile's counts, then the faults that only touch the equator row.
void AccumulateTile(const BuildSetup& b, const FaultBatch& batch, TileCounts& tile, std::int32_t c0,
                    std::int32_t ncols) {
  std::fill(tile.cells.data(), tile.cells.data() + ncols * tile.stride, std::int16_t{0});
  if (b.avx2) {
    fault_kernel::AccumulateTileAvx2(*b.sines, batch, tile, c0, ncols, b.k);
  } else {
    fault_kernel::AccumulateTilePortable(*b.sines, batch, tile, c0, ncols, b.k);
  }
  if (batch.equator != 0) {
    for (std::int64_t c = 0; c < ncols; ++c) {
      fault_kernel::AddStep(tile.cells.data()[c * tile.stride + b.YRange / 2], batch.equator);
    }
  }
}

// ---------------------------------------------------------------------------
// The batched build over tiles of columns: `count` faults, in batches of at
// most kMaxBatchFaults. Between batches the left-half columns of the raster
// hold step counts; the last batch finishes each tile of columns while it is
// in cache.
//
// A batch's faults are made first, on the calling thread and in fault order, so
// the draws are those of the literal build. Then the threads share the batch's
// tiles of columns: a tile's columns are written by one thread only, every
// thread reads the same batch, and the height range is the minimum and maximum
// of the threads' own ranges, so neither the thread count nor the order in which
// tiles finish changes a result.
// The faults of a batch are drawn on one thread (20000 of them took 5 ms at
// 8192 x 4096), while the raster's pages are still untouched: the kernel zeroes
// each page when it is first written, and in a new process that zeroing cost
// more than the whole fault kernel (at 8192 x 4096, 5 to 40 ms of 15 threads'
// time, depending on whether the machine's host still backs the memory). So
// while one thread draws, the others touch the pages, each writing back a cell
// of each page it already holds, so that the tiles then write to memory that is
// there. Nothing else touches the raster meanwhile, so the cells keep their
// values whatever they were; small maps and few faults are left alone.
constexpr std::int64_t kTouchFromFaults = 1000;
constexpr std::int64_t kTouchPageCells = 1024;    // a 4 KiB page
constexpr std::int64_t kTouchStretchPages = 512;  // a 2 MiB huge page

template <class Draw>
void DrawWhileTouching(const Raster& raster, int ThreadCount, std::int64_t faults,
                       std::int64_t from_bytes, const Draw& draw) {
  const int workers = WorkersFor(ThreadCount, std::int64_t{1} << 20);
  if (workers < 2 || (from_bytes > 0 && faults < kTouchFromFaults) ||
      static_cast<std::int64_t>(raster.bytes()) < from_bytes) {
    draw();
    return;
  }
  const std::int64_t cells = raster.CellCount();
  const std::int64_t pages = (cells + kTouchPageCells - 1) / kTouchPageCells;
  // The pages go out a huge page's worth at a time to whichever thread asks,
  // until the draw is done: then the threads stop, and the tiles' own first
  // writes fault in what is left, each thread its own, instead of every thread
  // waiting for the last of the touching (the kernel zeroes pages at uneven
  // speeds, its page lock contended: with a fixed share each, one thread went
  // on alone for 4 ms after the draw was done).
  const std::int64_t stretches = (pages + kTouchStretchPages - 1) / kTouchStretchPages;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> drawn{false};
  ParallelFor(workers, workers, [&](std::int64_t item, int) {
    if (item == 0) {
      draw();
      drawn.store(true, std::memory_order_relaxed);
      return;
    }
    volatile std::int32_t* const cell = raster.WorldMapArray;
    while (!drawn.load(std::memory_order_relaxed)) {
      const std::int64_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= stretches) return;
      const std::int64_t last = std::min(pages, (k + 1) * kTouchStretchPages);
      for (std::int64_t page = k * kTouchStretchPages; page < last; ++page) {
        const std::int64_t at = page * kTouchPageCells;
        cell[at] = cell[at];
      }
    }
  });
}

template <class Source>
HeightRange BuildOverColumns(Raster& raster, const BuildSetup& b, std::int64_t count,
                             Source& source, BuildUpTo up_to, HeightRange from,
                             const RunContext& context, std::vector<LaneHeights>& heights) {
  const std::int32_t half = b.half;
  const TileShape& shape = b.shape;
  const std::int64_t tiles = b.tiles;
  const int lanes = static_cast<int>(
      std::min<std::int64_t>(WorkersFor(context.ThreadCount, tiles),
                             std::max<std::int64_t>(1, kAllTilesBytes / shape.Bytes())));
  std::vector<TileCounts> scratch;
  scratch.reserve(static_cast<std::size_t>(lanes));
  for (int w = 0; w < lanes; ++w) scratch.push_back(MakeTileCounts(shape));
  std::vector<LaneRange> ranges(static_cast<std::size_t>(lanes), LaneRange{from.MinZ, from.MaxZ});
  FaultBatch batch(raster.XRange);
  batch.Reserve(b.batch_limit);

  std::int64_t done = 0;
  bool first_batch = true;
  bool last_batch = false;
  std::int64_t reported = -1;
  while (!last_batch) {
    batch.Clear();
    const std::int64_t n = std::min(b.batch_limit, count - done);
    const auto draw = [&] {
      for (std::int64_t i = 0; i < n; ++i) batch.Add(source.Next(), b.k.Yd);
    };
    if (first_batch) {
      DrawWhileTouching(raster, context.ThreadCount, n, b.touch_from_bytes, draw);
    } else {
      draw();
    }
    done += n;
    last_batch = done == count;
    const bool finishing = last_batch && up_to == BuildUpTo::kHeights;

    // Progress counts fault-column pairs. Only worker 0 reports while the
    // threads run, and the caller once they have all stopped, so the listener
    // is never called from two threads at once.
    const auto report = [&](std::int64_t columns_done) {
      const std::int64_t pairs = (done - n) * half + n * columns_done;
      if (pairs == reported) return;
      reported = pairs;
      context.Report(Stage::kFaults, pairs, count * half);
    };
    std::atomic<std::int64_t> next_tile{0}, columns_done{0};
    // One lane per thread, each taking tiles until none is left: the threads
    // start once per batch, and each keeps its own tile buffer.
    ParallelFor(context.ThreadCount, lanes, [&](std::int64_t, int worker) {
      TileCounts& tile = scratch[static_cast<std::size_t>(worker)];
      LaneRange& range = ranges[static_cast<std::size_t>(worker)];
      for (;;) {
        const std::int64_t t = next_tile.fetch_add(1, std::memory_order_relaxed);
        if (t >= tiles) return;
        const auto c0 = static_cast<std::int32_t>(t * shape.columns);
        const std::int32_t ncols = std::min(shape.columns, half - c0);
        AccumulateTile(b, batch, tile, c0, ncols);
        if (finishing) {
          FinishTile(raster, tile, c0, ncols, !first_batch, range.lo, range.hi,
                     heights.empty() ? nullptr : &heights[static_cast<std::size_t>(worker)]);
        } else {
          StoreTile(raster, tile, c0, ncols, !first_batch);
        }
        const std::int64_t columns =
            columns_done.fetch_add(ncols, std::memory_order_relaxed) + ncols;
        if (worker == 0) report(columns);
      }
    });
    report(half);
    first_batch = false;
  }
  HeightRange range = from;
  for (const LaneRange& r : ranges) {
    range.MinZ = std::min(range.MinZ, r.lo);
    range.MaxZ = std::max(range.MaxZ, r.hi);
  }
  return range;
}

// ---------------------------------------------------------------------------
// The build over the faults as well, for maps whose columns make fewer tiles
// than there are threads. The faults are cut into runs of consecutive faults,
// at most a batch each (so that a run's counts fit 16 bits), and the threads
// take the runs in turn, in four rounds of one call of ParallelFor each: a
// run's cursor starts at its first fault, so each thread makes its own faults
// from the same draws as the sequential loop, and within a round no thread
// waits for another. A run
// goes into every tile in turn, each tile's counts then added to the step
// counts in the raster's left-half columns, cell by cell, atomically. When
// every run is in, the tiles are finished from those counts. The sums are of
// integers, each fault adding the same steps whichever run holds it and in
// whichever order the runs are added, so neither the thread count nor the runs'
// order changes any result.
//
// Every thread has one batch and one tile's counts; the runs' number bounds
// nothing else.
constexpr std::int64_t kSplitRunFaults = 32767;
// The faults a run aims at where the floor allows: short enough that a
// round's last runs keep the threads waiting a fraction of a millisecond.
constexpr std::int64_t kSplitRunAimFaults = 4096;
// The rounds, each one call of ParallelFor (starting the threads costs a
// fraction of a millisecond) and a report: a listener hears, and a stop is
// seen, at the end of each whatever the threads' order.
constexpr std::int64_t kSplitRounds = 4;

// The fewest faults a run should take: each run clears and adds up every
// cell of the left-half columns once, so it takes at least four faults a row
// (and 64 on very short maps) for the faults' own work to outweigh that.
std::int64_t SplitRunFloor(std::int32_t YRange) {
  return std::max<std::int64_t>(64, 4 * std::int64_t{YRange});
}

// Whether to share the faults as well: when runs of at least the floor would
// keep at least twice as many threads busy as the tiles alone.
bool SplitFaults(const RunContext& context, std::int32_t YRange, std::int64_t tiles,
                 std::int64_t count) {
  const std::int64_t threads = std::max(context.ThreadCount, 1);
  const std::int64_t floor = SplitRunFloor(YRange);
  const std::int64_t runs = (count + floor - 1) / floor;
  return tiles >= 1 && tiles < threads && std::min(threads, runs) >= 2 * tiles;
}

// Adds one run's counts of a tile to the counts in the raster. Other threads
// add their runs' counts to the same cells at the same time.
void AddTileCounts(Raster& raster, const TileCounts& tile, std::int32_t c0, std::int32_t ncols) {
  for (std::int32_t c = 0; c < ncols; ++c) {
    const std::int16_t* counts = tile.cells.data() + c * tile.stride;
    std::int32_t* column = raster.WorldMapArray + (std::int64_t{c0} + c) * raster.YRange;
    for (std::int64_t y = 0; y < raster.YRange; ++y) {
      if (counts[y] != 0) {
        std::atomic_ref<std::int32_t>(column[y]).fetch_add(counts[y], std::memory_order_relaxed);
      }
    }
  }
}

template <class Source>
HeightRange BuildOverFaults(Raster& raster, const BuildSetup& b, std::int64_t count, Source& source,
                            BuildUpTo up_to, HeightRange from, const RunContext& context,
                            std::vector<LaneHeights>& heights) {
  const std::int32_t half = b.half;
  const TileShape& shape = b.shape;
  const std::int64_t tiles = b.tiles;
  // Runs short enough that the threads finish a round close together (four
  // runs a thread a round at the least), but none below the floor.
  const std::int64_t threads = std::max(context.ThreadCount, 1);
  const std::int64_t wanted =
      (count + kSplitRounds * 4 * threads - 1) / (kSplitRounds * 4 * threads);
  const std::int64_t run_limit =
      std::min({b.batch_limit, kSplitRunFaults,
                std::max(SplitRunFloor(b.YRange), std::min(kSplitRunAimFaults, wanted))});
  const std::int64_t runs = (count + run_limit - 1) / run_limit;
  const std::int64_t rounds = std::min(kSplitRounds, runs);
  const std::int64_t round_runs = (runs + rounds - 1) / rounds;
  const int lanes = WorkersFor(context.ThreadCount, round_runs);

  // Every allocation before the first draw or write. A line or more each: a
  // batch's count moves at every fault it takes.
  struct alignas(64) Lane {
    explicit Lane(std::int32_t XRange) : batch(XRange) {}
    FaultBatch batch;
    TileCounts tile;
  };
  std::vector<Lane> scratch;
  scratch.reserve(static_cast<std::size_t>(lanes));
  for (int w = 0; w < lanes; ++w) {
    scratch.emplace_back(raster.XRange);
    scratch.back().batch.Reserve(run_limit);
    scratch.back().tile = MakeTileCounts(shape);
  }
  std::vector<LaneRange> ranges(static_cast<std::size_t>(tiles), LaneRange{from.MinZ, from.MaxZ});

  std::fill(raster.WorldMapArray, raster.WorldMapArray + std::int64_t{half} * raster.YRange, 0);
  // Progress counts fault-column pairs, from the calling thread only: after
  // each round, and within a round whenever worker 0 (the calling thread)
  // finishes a run. The others look for a stop between runs.
  std::atomic<std::int64_t> faults_done{0};
  for (std::int64_t first_run = 0; first_run < runs; first_run += round_runs) {
    const std::int64_t in_round = std::min(round_runs, runs - first_run);
    ParallelFor(context.ThreadCount, in_round, [&](std::int64_t i, int worker) {
      if (worker != 0 && context.cancel != nullptr &&
          context.cancel->load(std::memory_order_relaxed))
        return;
      Lane& lane = scratch[static_cast<std::size_t>(worker)];
      const std::int64_t first = (first_run + i) * run_limit;
      const std::int64_t n = std::min(run_limit, count - first);
      auto cursor = source.At(first);
      lane.batch.Clear();
      for (std::int64_t f = 0; f < n; ++f) lane.batch.Add(cursor.Next(), b.k.Yd);
      for (std::int64_t t = 0; t < tiles; ++t) {
        const auto c0 = static_cast<std::int32_t>(t * shape.columns);
        const std::int32_t ncols = std::min(shape.columns, half - c0);
        AccumulateTile(b, lane.batch, lane.tile, c0, ncols);
        AddTileCounts(raster, lane.tile, c0, ncols);
      }
      const std::int64_t done = faults_done.fetch_add(n, std::memory_order_relaxed) + n;
      if (worker == 0 && done < count) context.Report(Stage::kFaults, done * half, count * half);
    });
    const std::int64_t done = std::min(count, (first_run + in_round) * run_limit);
    if (done < count) context.Report(Stage::kFaults, done * half, count * half);
  }
  source.Skip(count);
  context.Report(Stage::kFaults, count * half, count * half);

  if (up_to == BuildUpTo::kHeights) {
    ParallelFor(context.ThreadCount, tiles, [&](std::int64_t t, int worker) {
      const std::int64_t c0 = t * shape.columns;
      const std::int64_t c1 = std::min<std::int64_t>(c0 + shape.columns, half);
      LaneRange& range = ranges[static_cast<std::size_t>(t)];
      LaneHeights* const lane =
          heights.empty() ? nullptr : &heights[static_cast<std::size_t>(worker)];
      for (std::int64_t j = c0; j < c1; ++j) {
        const std::int32_t* column = raster.WorldMapArray + j * raster.YRange;
        // Row 0 of every mirrored column is 0.
        std::int32_t lo = 0, hi = 0;
        FinishColumn(
            raster, j, [&](std::int64_t y) { return column[y]; }, lo, hi);
        range.lo = std::min(range.lo, lo);
        range.hi = std::max(range.hi, hi);
        CountColumnHeights(raster, j, lo, hi, lane);
      }
    });
  }
  HeightRange range = from;
  for (const LaneRange& r : ranges) {
    range.MinZ = std::min(range.MinZ, r.lo);
    range.MaxZ = std::max(range.MaxZ, r.hi);
  }
  return range;
}

template <class Source>
HeightRange BuildFast(Raster& raster, const SineTable& table, std::int64_t count, Source& source,
                      BuildUpTo up_to, HeightRange from, const RunContext& context,
                      const HeightFieldTuning& tuning, HeightCounts* counts) {
  RequireTableOf(raster, table);
  const std::int32_t YRange = raster.YRange;
  const ScaleValues scale = SetScaleValues(YRange);
  count = std::max<std::int64_t>(count, 0);
  const std::int32_t half = raster.XRange / 2;

  // Every allocation before the first draw or write.
  const ColumnSines sines = ReversedSines(table, half);
  BuildSetup b{
      YRange,
      half,
      MakeFilterScales(scale, YRange),
      std::clamp<std::int64_t>(tuning.MaxBatchFaults, 1,
                               std::min(kMaxBatchFaults, std::max<std::int64_t>(count, 1))),
      UseAvx2(tuning.Kernel),
      &sines,
      MakeTileShape(YRange, half, tuning.TileColumns),
      0,
      tuning.TouchFromBytes};
  b.tiles = (std::int64_t{half} + b.shape.columns - 1) / b.shape.columns;
  std::vector<LaneHeights> heights =
      MakeLaneHeights(raster, WorkersFor(context.ThreadCount, b.tiles),
                      counts != nullptr && up_to == BuildUpTo::kHeights);
  HeightRange range =
      SplitFaults(context, YRange, b.tiles, count)
          ? BuildOverFaults(raster, b, count, source, up_to, from, context, heights)
          : BuildOverColumns(raster, b, count, source, up_to, from, context, heights);
  if (up_to == BuildUpTo::kHeights) {
    ZeroUnpairedColumns(raster);
    WidenToZero(range);
    if (counts != nullptr && !heights.empty()) MergeLaneHeights(heights, raster, range, *counts);
  } else {
    range = from;
  }
  return range;
}

}  // namespace

HeightRange BuildHeightField(Raster& raster, const SineTable& table, Random& random,
                             std::int32_t NumberOfFaults, const RunContext& context,
                             const HeightFieldTuning& tuning, HeightRange from,
                             HeightCounts* counts) {
  if (counts != nullptr) *counts = HeightCounts{};
  if (raster.XRange / 2 == 0) {
    // No left-half column: the faults change nothing but the random source.
    for (std::int32_t n = 0; n < NumberOfFaults; ++n) {
      for (int d = 0; d < 4; ++d) random.rand();
    }
    ZeroUnpairedColumns(raster);
    WidenToZero(from);
    // Every cell is 0: with no threads' counts the merge adds the unpaired
    // column's, here the whole map.
    if (counts != nullptr) MergeLaneHeights({}, raster, from, *counts);
    return from;
  }
  DrawnFaults source(random, raster.XRange);
  return BuildFast(raster, table, NumberOfFaults, source, BuildUpTo::kHeights, from, context,
                   tuning, counts);
}

HeightRange BuildHeightFieldFromFaults(Raster& raster, const SineTable& table, const Fault* faults,
                                       std::int64_t count, const RunContext& context,
                                       const HeightFieldTuning& tuning, HeightRange from,
                                       HeightCounts* counts) {
  if (counts != nullptr) *counts = HeightCounts{};
  GivenFaults source(faults);
  return BuildFast(raster, table, count, source, BuildUpTo::kHeights, from, context, tuning,
                   counts);
}

void AccumulateFaults(Raster& raster, const SineTable& table, Random& random,
                      std::int32_t NumberOfFaults, const RunContext& context,
                      const HeightFieldTuning& tuning) {
  DrawnFaults source(random, raster.XRange);
  BuildFast(raster, table, NumberOfFaults, source, BuildUpTo::kStepCounts, HeightRange{}, context,
            tuning, nullptr);
}

HeightRange FinishHeightField(Raster& raster, HeightRange range) {
  for (std::int64_t j = 0; j < raster.XRange / 2; ++j) {
    const std::int32_t* column = raster.WorldMapArray + j * raster.YRange;
    FinishColumn(
        raster, j, [&](std::int64_t y) { return column[y] == kEmptyMarker ? 0 : column[y]; },
        range.MinZ, range.MaxZ);
  }
  ZeroUnpairedColumns(raster);
  WidenToZero(range);
  return range;
}

HeightRange FinishHeightFieldLiteral(Raster& raster, HeightRange range) {
  MirrorLeftHalf(raster);
  IntegrateSteps(raster);
  return FindHeightRange(raster, range);
}

void RowOffsets(const float* sines, const float* tans, std::int64_t count, std::int32_t* offsets,
                std::int32_t YRange, FaultKernel kernel) {
  const FilterScales k = MakeFilterScales(SetScaleValues(YRange), YRange);
  std::int64_t i =
      UseAvx2(kernel) ? fault_kernel::RowOffsetsAvx2(sines, tans, count, offsets, k) : 0;
  for (; i < count; ++i) {
    const double s = sines[i], T = tans[i];
    if (!fault_filter::FilterRowOffset(s, 1.0 / s, T, 1.0 / T, k, offsets[i])) {
      offsets[i] = RowOffset(sines[i], tans[i], k.YRangeDivPI);
    }
  }
}

AtanPolynomial FilterAtanPolynomial() {
  return {fault_filter::kAtanCoefficients,
          static_cast<int>(std::size(fault_filter::kAtanCoefficients)),
          fault_filter::kAtanPolyError};
}

bool FaultKernelUsesAvx2() { return UseAvx2(FaultKernel::kBest); }

}  // namespace faultmap
