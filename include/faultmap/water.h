// Water that runs off a planet's land: the depressions filled, every cell given
// its way down, the area upstream of each cell, lakes and rivers. Asked for
// with MakeOptions::water; the planet then keeps the layers below and its
// Figures::rivers, and its views can draw the lakes and rivers.
#pragma once

#include <cstdint>

namespace faultmap {

/// The colour indices of the water that runs off the land, after the palette's
/// 49: a lake's surface and a river.
inline constexpr int kLakeIndex = 49;
inline constexpr int kRiverIndex = 50;
/// Colours of the map with lakes and rivers: the palette's and these two.
inline constexpr int kWaterPaletteColours = 51;

/// The defaults of WaterOptions, each a share of the sphere's surface.
inline constexpr double kDefaultRiverShare = 2e-5;
inline constexpr double kDefaultLakeShare = 1e-4;

/// How the water is made.
struct WaterOptions {
  /// Drain the land: fill its depressions, route the flow, find lakes and
  /// rivers. Costs about 15 bytes a cell kept, and more while it works.
  bool enabled = false;
  /// A land cell is river when the area upstream of it, itself included, is
  /// more than this share of the sphere's surface: 0 < rivers < 1.
  double rivers = kDefaultRiverShare;
  /// A filled depression becomes a lake when its area is more than this share
  /// of the sphere's surface: 0 <= lake_min < 1.
  double lake_min = kDefaultLakeShare;
};

/// What the water shows.
struct RiverFigures {
  std::int64_t river_cells = 0;     ///< cells of river
  std::int64_t mouths = 0;          ///< river cells draining straight into the map's water
  double longest_degrees = 0.0;     ///< the longest river along the sphere, from a source
                                    ///< or a lake it leaves down to the water or a lake, in
                                    ///< degrees of arc: great circles between its cells'
                                    ///< centres (0 when there is no river)
  double longest_pixels = 0.0;      ///< the same river in cells: a step counts 1, a
                                    ///< diagonal one the square root of 2, across the seam
                                    ///< or a pole alike; of rivers as long, the most cells
  std::int64_t lakes = 0;           ///< lakes
  double lake_share_of_land = 0.0;  ///< the lakes' area over the land's (lakes included);
                                    ///< 0 when there is no land
};

}  // namespace faultmap
