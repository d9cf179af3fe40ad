// Ice caps: regions of one colour index turned to ice, grown inward from the top
// row and from the bottom row until each cap exceeds the ice budget.
#pragma once

#include <cstdint>

namespace faultmap {

/// Cells that FloodFill4 has converted since the current sweep began (each sweep
/// of AddIceCaps restarts it at 0).
extern std::int64_t FilledPixels;

/// Grows the two ice caps over WorldMapArray (indices 1-31 on entry, 1-48 on
/// exit): water becomes 32, land k becomes k + 17. The budget is PercentIce per
/// cent of the cells; a budget of 0 or less, or above the number of cells, leaves
/// the map without ice. Any PercentIce.
void AddIceCaps(std::int32_t PercentIce);

/// Turns to ice the region of cells holding OldColor that is reachable from
/// (x, y) by the moves up (never into row 0), down, left and right (columns
/// wrapping), and adds its size to FilledPixels. Does nothing when cell (x, y)
/// does not hold OldColor, when OldColor is already ice (32 or more) or when
/// (x, y) lies outside the raster. Needs no stack depth beyond its own frame.
void FloodFill4(int x, int y, int OldColor);

}  // namespace faultmap
