// Ice caps: regions of one colour index turned to ice, grown inward from the top
// row and from the bottom row until each cap exceeds the ice budget.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/progress.h"
#include "core/raster.h"

namespace faultmap {

/// How AddIceCaps grows the caps: by regions (labelled over the cores, then
/// the sweeps replayed on them), by the span fill, or (kChoose) whichever the
/// map's budget and the thread count make cheaper. Every way leaves the same
/// map and counts.
enum class IceMethod { kChoose, kRegions, kSpans };

/// Knobs of AddIceCaps, for tests and benchmarks; the defaults suit a run.
struct IceTuning {
  IceMethod Method = IceMethod::kChoose;
  /// Most spans of cells that the span fill keeps waiting in its list (at least
  /// 1 is used). Beyond it the fill marks the spans in the map and finds them
  /// again by a scan, so that its memory stays bounded on any map.
  std::int64_t FillSpanLimit = std::int64_t{1} << 15;
  /// Most runs of equal cells below row 0 (a run ends where the index changes
  /// along a row) that are labelled into regions; on a map of more runs the
  /// caps grow span by span.
  std::int64_t RegionRunLimit = std::numeric_limits<std::int64_t>::max();
};

/// The cells each cap turned to ice: the FilledPixels of the north (top row)
/// sweep and of the south sweep.
struct IceCaps {
  std::int64_t North = 0, South = 0;
  bool operator==(const IceCaps&) const = default;
};

/// Grows the two ice caps over raster.IndexMap (one byte a cell, row by row;
/// indices 1-31 on entry, 1-48 on exit): water becomes 32, land k becomes
/// k + 17. The budget is PercentIce per cent of the cells; a budget of 0 or
/// less, or above the number of cells, leaves the map without ice and returns
/// {0, 0}. Any PercentIce. Does nothing, and returns {0, 0}, while IndexMap is
/// null. The map and the counts end as AddIceCapsLiteral leaves the same cells
/// in WorldMapArray, whatever context.ThreadCount. By regions it keeps its
/// tables (13 bytes a run of equal cells below row 0, 8 a row) in the free
/// bytes of the raster's block, beyond it 4 bytes a column, 4 a region joined
/// across the edge of a band of rows (at most 4 a run of those rows), 16 each
/// 2^16 runs, 24 a band (two bands a thread) and, on a map too small for its
/// tables, up to 4 MiB; by spans, the list bounded by
/// tuning.FillSpanLimit (768 KiB by default) and a count per 2^20 cells. A
/// sweep that cannot exceed the budget freezes its cells over the threads.
/// Progress (Stage::kIce: each cap's share of its budget, the north cap first,
/// 2 * budget in all) reaches the listener from the calling thread only; a stop
/// throws Cancelled there, with the map half frozen.
IceCaps AddIceCaps(Raster& raster, std::int32_t PercentIce, const RunContext& context,
                   const IceTuning& tuning = {});

/// AddIceCaps as the program states it, the reference: the same caps, grown
/// with FloodFill4 over WorldMapArray (indices 1-31 on entry, 1-48 on exit).
/// Any PercentIce. One thread, no progress.
IceCaps AddIceCapsLiteral(Raster& raster, std::int32_t PercentIce);

/// One sweep of the reference over a raster's 32-bit cells: FloodFill4 and the
/// cells it has converted since the sweep began. The list of pending work keeps
/// its room from one fill to the next, so that the many small fills of a sweep
/// do not allocate.
class IceSweep {
 public:
  explicit IceSweep(Raster& raster) : raster_(raster) {}

  /// Cells converted since the sweep began; FloodFill4 adds the cells it converts.
  std::int64_t FilledPixels = 0;

  /// Turns to ice the region of cells of WorldMapArray holding OldColor that is
  /// reachable from (x, y) by the moves up (never into row 0), down, left and
  /// right (columns wrapping), and adds its size to FilledPixels. Does nothing
  /// when cell (x, y) does not hold OldColor, when OldColor is already ice (32
  /// or more) or when (x, y) lies outside the raster. Needs no stack depth
  /// beyond its own frame; its list of pending work may grow with the region.
  void FloodFill4(int x, int y, int OldColor);

 private:
  struct WorkItem {
    std::int32_t x, y;
  };
  // Queues the first row of every stretch of OldColor within rows top..bottom of
  // column x: each stretch belongs to the region through its lateral neighbours.
  void QueueStretches(std::int32_t x, std::int32_t top, std::int32_t bottom, std::int32_t OldColor);

  Raster& raster_;
  std::vector<WorkItem> WorkList;
};

}  // namespace faultmap
