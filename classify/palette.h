// The fixed 49-colour palette that gives each colour index its colour.
#pragma once

#include <cstdint>

namespace faultmap {

/// Number of colour indices the palette defines: 0 (black) to 48.
constexpr int kPaletteSize = 49;

/// Red, green and blue intensity (0-255) of each colour index: 0 black,
/// 1-15 water from deep to shallow, 16-31 land from the coast to the peaks,
/// 32 ice over water, 33-48 ice over land (greys).
extern const std::int32_t Red[kPaletteSize], Green[kPaletteSize], Blue[kPaletteSize];

}  // namespace faultmap
