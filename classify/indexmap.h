// The finished map as one byte a cell, row by row, for the ice caps and the
// writers: the colour indices move out of the 32-bit column-major raster into
// its IndexMap, inside the raster's own block.
#pragma once

#include <cstdint>

#include "core/raster.h"

namespace faultmap {

/// Packs the raster's colour indices (1-31, or any values of which the low byte
/// is kept) into the block: the cell of column x and row y becomes
/// IndexMap[y * XRange + x]. Sets raster.IndexMap to the block plus
/// XRange * YRange bytes and returns it, and the cells are spent: afterwards
/// only IndexMap holds the map, and the rest of the block is free. Works in
/// place, in bands over up to ThreadCount threads. An empty raster gets a null
/// IndexMap.
std::uint8_t* PackIndexMap(Raster& raster, int ThreadCount);

/// PackIndexMap as plainly as it can be written, the reference: one cell at a
/// time, the same bytes in the same place.
std::uint8_t* PackIndexMapLiteral(Raster& raster);

}  // namespace faultmap
