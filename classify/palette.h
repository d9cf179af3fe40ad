// The fixed 49-colour palette that gives each colour index its colour, and the
// boundaries between the kinds of index, which every stage after the heights
// shares.
#pragma once

#include <cstdint>

#include "faultmap/types.h"

namespace faultmap {

/// The first land index: water is 1 to kFirstLand - 1 (15), land kFirstLand to 31.
constexpr std::int32_t kFirstLand = 16;
/// The first ice index: 32 is ice over water, and every index from it up is ice.
constexpr std::int32_t kFirstIce = 32;
/// What ice adds to a land index: land k (16-31) becomes k + 17 (33-48).
constexpr std::int32_t kLandToIce = 17;

/// The ice index of a colour index v below kFirstIce: kFirstIce for water, v + kLandToIce for land.
constexpr std::int32_t Frozen(std::int32_t v) {
  return v < kFirstLand ? kFirstIce : v + kLandToIce;
}

/// Red, green and blue intensity (0-255) of each colour index: 0 black,
/// 1-15 water from deep to shallow, 16-31 land from the coast to the peaks,
/// 32 ice over water, 33-48 ice over land (greys).
struct Palette {
  std::int32_t Red[kPaletteSize], Green[kPaletteSize], Blue[kPaletteSize];
};

/// The one palette every map is drawn in; constant, so any thread may read it.
extern const Palette kPalette;

}  // namespace faultmap
