#include "classify/palette.h"

namespace faultmap {

// Each array in index order, one line per band: 0 black; 1-15 water, deep to
// shallow; 16-31 land, coast to peaks; 32 ice over water and 33-48 ice over
// land 16-31, greys of 415 - 5 i.

// clang-format off
const std::int32_t Red[kPaletteSize] = {
    0,
    0, 0, 0, 0, 0, 0, 0, 34, 68, 102, 119, 136, 153, 170, 187,
    0, 34, 34, 119, 187, 255, 238, 221, 204, 187, 170, 153, 136, 119, 85, 68,
    255, 250, 245, 240, 235, 230, 225, 220, 215, 210, 205, 200, 195, 190, 185, 180, 175,
};

const std::int32_t Green[kPaletteSize] = {
    0,
    0, 17, 51, 85, 119, 153, 204, 221, 238, 255, 255, 255, 255, 255, 255,
    68, 102, 136, 170, 221, 187, 170, 136, 136, 102, 85, 85, 68, 51, 51, 34,
    255, 250, 245, 240, 235, 230, 225, 220, 215, 210, 205, 200, 195, 190, 185, 180, 175,
};

const std::int32_t Blue[kPaletteSize] = {
    0,
    68, 102, 136, 170, 187, 221, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    0, 0, 0, 0, 0, 34, 34, 34, 34, 34, 34, 34, 34, 34, 17, 0,
    255, 250, 245, 240, 235, 230, 225, 220, 215, 210, 205, 200, 195, 190, 185, 180, 175,
};
// clang-format on

}  // namespace faultmap
