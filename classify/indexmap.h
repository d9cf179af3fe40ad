// The finished map as one byte a cell, row by row, for the ice caps and the
// writers: the colour indices move out of the 32-bit column-major raster into
// IndexMap, inside the raster's own block.
#pragma once

#include <cstdint>

namespace faultmap {

/// Packs WorldMapArray's colour indices (1-31, or any values of which the low
/// byte is kept) into IndexMap: the cell of column x and row y becomes
/// IndexMap[y * XRange + x]. IndexMap is set to WorldMapArray's block plus
/// XRange * YRange bytes, and the raster's contents are spent: afterwards only
/// IndexMap holds the map, and the rest of the block is free. Needs the block of
/// 4 * XRange * YRange bytes that WorldMapArray points to; works in place,
/// in bands over the cores.
void PackIndexMap();

/// PackIndexMap as plainly as it can be written, the reference: one cell at a
/// time, the same bytes in the same place.
void PackIndexMapLiteral();

}  // namespace faultmap
