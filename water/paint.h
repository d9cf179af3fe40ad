// Lakes and rivers drawn into the map's colour indices, with the two colours
// they add to the palette.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "faultmap/water.h"
#include "water/drainage.h"
#include "water/network.h"

namespace faultmap {

/// The palette's 49 colours, then a lake's (kLakeIndex) and a river's
/// (kRiverIndex), each channel 0-255.
struct WaterPaletteTable {
  std::int32_t Red[kWaterPaletteColours], Green[kWaterPaletteColours], Blue[kWaterPaletteColours];
};
extern const WaterPaletteTable kWaterPalette;

/// How wide, in cells, a river of `flow` (more than `threshold`, the rivers'
/// share) is drawn: 1 below ten times the threshold, 2 below a hundred times,
/// 3 from there.
int RiverWidth(double flow, double threshold);

/// `classes` (X * Y colour indices, row by row, ice already added) with every
/// lake cell of unfrozen land made kLakeIndex and every river drawn over the
/// unfrozen land that is not lake in kRiverIndex, RiverWidth cells wide: a
/// square of that side whose top-left quarter is the river's cell (so width 2
/// reaches one cell east and one south, width 3 one cell all round), wrapping
/// at the seam and stopping at the poles. The sea and the ice stay as they are.
std::vector<std::uint8_t> PaintWater(std::span<const std::uint8_t> classes,
                                     const Drainage& drainage, const RiverNetwork& network,
                                     double threshold);

}  // namespace faultmap
