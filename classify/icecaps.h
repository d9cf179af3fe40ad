// Ice caps: regions of one colour index turned to ice, grown inward from the top
// row and from the bottom row until each cap exceeds the ice budget.
#pragma once

#include <cstdint>

namespace faultmap {

/// Cells converted since the current sweep began (each sweep of AddIceCaps or
/// AddIceCapsLiteral restarts it at 0); FloodFill4 adds the cells it converts.
extern std::int64_t FilledPixels;

/// Most spans of cells that AddIceCaps' fill keeps waiting in its list (at
/// least 1 is used). Beyond it the fill marks the spans in the map and finds
/// them again by a scan, so that its memory stays bounded on any map. Only
/// tests change it.
extern std::int64_t FillSpanLimit;

/// Most runs of equal cells below row 0 (a run ends where the index changes
/// along a row) that AddIceCaps labels into regions; on a map of more runs it
/// fills span by span. Only tests change it.
extern std::int64_t RegionRunLimit;

/// How AddIceCaps grows the caps: by regions (labelled over the cores, then
/// the sweeps replayed on them), by the span fill, or (kChoose) whichever the
/// map's budget and ThreadCount make cheaper. Every way leaves the same map
/// and FilledPixels. Only tests change it.
enum class IceMethod { kChoose, kRegions, kSpans };
extern IceMethod IceCapsMethod;

/// Grows the two ice caps over IndexMap (one byte a cell, row by row; indices
/// 1-31 on entry, 1-48 on exit): water becomes 32, land k becomes k + 17. The
/// budget is PercentIce per cent of the cells; a budget of 0 or less, or above
/// the number of cells, leaves the map without ice. Any PercentIce. Does
/// nothing while IndexMap is null. The map and FilledPixels end as
/// AddIceCapsLiteral leaves the same cells in WorldMapArray, whatever
/// ThreadCount. By regions it keeps its tables (13 bytes a run of equal cells
/// below row 0, 8 a row) in the free bytes of WorldMapArray's block, beyond it
/// 4 bytes a column, 4 a region joined across the edge of a band of rows (at
/// most 4 a run of those rows) and, on a map too small for its tables, up to
/// 4 MiB; by spans, the list bounded by FillSpanLimit (768 KiB) and a count
/// per 2^20 cells. A sweep that cannot exceed the budget freezes its cells over
/// ThreadCount threads.
void AddIceCaps(std::int32_t PercentIce);

/// AddIceCaps as the program states it, the reference: the same caps, grown
/// with FloodFill4 over WorldMapArray (indices 1-31 on entry, 1-48 on exit).
/// Any PercentIce.
void AddIceCapsLiteral(std::int32_t PercentIce);

/// Turns to ice the region of cells of WorldMapArray holding OldColor that is
/// reachable from (x, y) by the moves up (never into row 0), down, left and
/// right (columns wrapping), and adds its size to FilledPixels. Does nothing
/// when cell (x, y) does not hold OldColor, when OldColor is already ice (32 or
/// more) or when (x, y) lies outside the raster. Needs no stack depth beyond
/// its own frame; its list of pending work may grow with the region.
void FloodFill4(int x, int y, int OldColor);

}  // namespace faultmap
