// The order in which a GIF image's pixels leave for the coder: rows from the top,
// or in the four passes of interlacing, each row from column 0 on.
//
// Two walks hand out the same pixels. The row walk, the one the writer runs,
// takes whole rows from a RowSource and hands each to the coder as one span. The
// literal walk, the reference, reads a column-major int raster one pixel per call.
#pragma once

#include <cstdint>
#include <span>

#include "image/image.h"

namespace faultmap {

/// Starts a fresh literal walk over the first GWidth columns and GHeight rows of
/// a column-major raster: column x, row y is raster[x * column_stride + y].
/// GInterlace non-zero walks the rows interlaced. The caller makes sure the
/// raster holds every cell walked; a null raster or a side of 0 or less gives an
/// empty walk.
void StartPixelWalk(const std::int32_t* raster, std::int64_t column_stride, int GWidth, int GHeight,
                    int GInterlace);

/// The next pixel of the literal walk: the low 8 bits of its raster cell; -1 once
/// every pixel has been handed out, and on every later call.
int GIFNextPixel();

/// Starts a fresh row walk over a GWidth x GHeight image whose rows come from
/// `rows` (GWidth bytes each, one a pixel), in the literal walk's order. `rows`
/// must outlive the walk; a null one or a side of 0 or less gives an empty walk.
void StartRowWalk(const RowSource* rows, int GWidth, int GHeight, int GInterlace);

/// The next row of the row walk, all GWidth of its bytes, valid until the next
/// call; empty once every row has been handed out, and on every later call. A
/// null row from the source ends the walk there: RowWalkFailed() tells so.
std::span<const std::uint8_t> NextPixelSpan();

/// Whether the current row walk ended early on a null row from its source.
bool RowWalkFailed();

}  // namespace faultmap
