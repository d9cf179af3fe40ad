// The height field built fast: the same raster, height range and draws as
// BuildHeightFieldLiteral, from the same faults, in a fraction of the time.
//
// Three things make it fast. A fault's steps commute, so the faults are made first
// (in fault order, from the same draws) and then applied one column at a time,
// with the column held in cache while every fault of the batch lands in it; the
// mirror, the integration and the height range follow while it is still there.
// And a row offset rarely needs the arc tangent itself: a cheap approximation
// with a proven error bound decides it, unless the scaled angle lies so close to
// an integer that the bound cannot; then the literal expression (RowOffset) does.
// And the tiles of columns are shared among the run's threads, each tile with
// its own counts; the faults are made before, in order, on the calling thread.
// A map with fewer tiles than threads shares the faults too: the threads take
// runs of consecutive faults, each drawing its own run from where the sequential
// draw would be (the source skipped ahead), and add their counts into the
// raster; integer sums, so the order in which the runs land does not matter.
#pragma once

#include <cstdint>
#include <vector>

#include "core/progress.h"
#include "core/raster.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"

namespace faultmap {

/// Which row-offset kernel the fast field uses. kBest takes the AVX2 one when the
/// processor has AVX2 and the portable one otherwise; both give identical results.
enum class FaultKernel { kBest, kPortable };

/// Knobs of the fast field, for tests and benchmarks; the defaults suit a run.
struct HeightFieldTuning {
  /// Faults made and applied together, 1 to 32767 (values outside are clamped);
  /// their scratch is 17 bytes each.
  std::int64_t MaxBatchFaults = 32767;
  FaultKernel Kernel = FaultKernel::kBest;
  /// Columns of a tile, the unit of work of one thread, rounded up to a multiple
  /// of 4 and at most the default; 0 or less for the default (tiles of about 128 KiB).
  std::int32_t TileColumns = 0;
  /// Rasters of at least this many bytes have their pages touched by the other
  /// threads while one draws the first batch (0: every raster, with any number
  /// of faults).
  std::int64_t TouchFromBytes = std::int64_t{16} << 20;
};

/// Cells per height of a finished field, counted by the fault stage while each
/// tile is still in cache, so that the sea level's histogram needs no pass of its
/// own over the raster: Counts[k] cells have height MinZ + k, over the whole
/// returned range. Empty when they were not counted: the range spans more than
/// kMaxCountedHeights heights, the map has 2^32 cells or more, the build uses
/// more than kMaxCountingThreads threads, or their memory could not be had.
struct HeightCounts {
  std::int32_t MinZ = 0;
  std::vector<std::int64_t> Counts;
};

/// The widest range counted per height. Each thread counts into its own 2^15
/// 32-bit counters (128 KiB, indexed by the height's low 15 bits, of which it
/// touches only the pages its heights reach) and, while its heights span few
/// values, 8 interleaved sets of 4096 (128 KiB): small enough to stay in the
/// second-level cache beside its tile, and for 16 threads' to stay within 4 MiB
/// in all, touched or not. A wider range (a small map with many faults) would
/// also cost more to merge than the cells of most such maps are to count.
constexpr std::int64_t kMaxCountedHeights = std::int64_t{1} << 15;
/// The most threads that count heights in the fault stage (their counters'
/// 4 MiB budget).
constexpr int kMaxCountingThreads = 16;

/// Same result as BuildHeightFieldLiteral (every cell, the range, and 4 draws from
/// `random` per fault in fault order; none when NumberOfFaults <= 0), at any
/// thread count. Needs a raster (sides >= 1) and the filled table of its XRange.
/// Uses up to context.ThreadCount threads (sharing the columns, fewer on maps
/// taller than about 16000 rows, to keep the tiles within 2 MiB in all); where
/// the columns make fewer tiles than that, the threads share the faults as well. The listener is
/// only ever called from the calling thread, and a stop there throws Cancelled with the raster half
/// built. Its scratch is 24 bytes per column and, sharing the columns only, at most about 0.6 MiB
/// for the faults and 2 MiB of tiles (at most 0.51 MiB a thread, each tile followed by as much
/// address space that is never touched); sharing the faults too, for each thread a batch of at most
/// 32767 faults (17 bytes each, 0.54 MiB) and one tile laid out as above. If that allocation fails
/// it throws std::bad_alloc before the raster or the draws are touched, and a table of another
/// width std::invalid_argument. With `counts`, fills it as HeightCounts says (cleared
/// first; the threads' counters are taken without throwing, and left out when they
/// cannot be had).
HeightRange BuildHeightField(Raster& raster, const SineTable& table, Random& random,
                             std::int32_t NumberOfFaults, const RunContext& context,
                             const HeightFieldTuning& tuning = {}, HeightRange from = {},
                             HeightCounts* counts = nullptr);

/// The same build from faults already made (by MakeFault for the raster's XRange,
/// in fault order) instead of from a random source: equal to InitialiseRaster,
/// ApplyFault of each, MirrorLeftHalf, IntegrateSteps and FindHeightRange from
/// `from`. Draws nothing. Failure and `counts` as for BuildHeightField.
HeightRange BuildHeightFieldFromFaults(Raster& raster, const SineTable& table, const Fault* faults,
                                       std::int64_t count, const RunContext& context,
                                       const HeightFieldTuning& tuning = {}, HeightRange from = {},
                                       HeightCounts* counts = nullptr);

/// The fast fault loop alone: NumberOfFaults faults from `random` recorded as
/// step counts in the left-half columns, 0 where no step fell (no empty markers);
/// other columns are not touched. Threads as BuildHeightField. For benchmarks and
/// tests; the literal loop is GenerateWorldMap, with markers.
void AccumulateFaults(Raster& raster, const SineTable& table, Random& random,
                      std::int32_t NumberOfFaults, const RunContext& context,
                      const HeightFieldTuning& tuning = {});

/// Mirror, integration and height range in one pass, from step counts in the
/// left-half columns (the empty marker counts as 0): afterwards the raster and
/// the range (`range` widened) equal what MirrorLeftHalf, IntegrateSteps and
/// FindHeightRange give. Columns from 2 * (XRange / 2) on become 0. One thread.
HeightRange FinishHeightField(Raster& raster, HeightRange range = {});

/// The reference for FinishHeightField: MirrorLeftHalf, IntegrateSteps and
/// FindHeightRange. Equal to it on a raster that InitialiseRaster prepared.
HeightRange FinishHeightFieldLiteral(Raster& raster, HeightRange range = {});

/// offsets[i] = RowOffset(sines[i], tans[i], YRangeDivPI of a map YRange rows
/// high) for 0 <= i < count, through the approximate filter and the exact
/// fallback; for testing the filter. sines[i] in [-1, 1], tans[i] finite. Its
/// reference is RowOffset itself, pair by pair.
void RowOffsets(const float* sines, const float* tans, std::int64_t count, std::int32_t* offsets,
                std::int32_t YRange, FaultKernel kernel = FaultKernel::kBest);

/// The filter's approximation atan(x) ~ x * P(x^2), x in [0, 1]: `count`
/// coefficients c_0.. of P and the bound on |P(y) - atan(sqrt y) / sqrt y| for y
/// in [0, 1 + 2^-20] that the filter's error argument rests on.
struct AtanPolynomial {
  const double* coefficients;
  int count;
  double error;
};
/// The polynomial the filter uses, so that a test can check its bound.
AtanPolynomial FilterAtanPolynomial();

/// True when kBest means the AVX2 kernel on this processor.
bool FaultKernelUsesAvx2();

}  // namespace faultmap
