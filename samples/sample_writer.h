// The heightmap's bare files: the 16-bit samples of an image, one a pixel, as a
// netpbm PGM or as raw samples. (Its PNG is png_writer.h's WriteGreyPng16.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include "faultmap/types.h"
#include "image/image.h"

namespace faultmap {

/// Writes a netpbm P5 file of width x height pixels (1 to 2^31 - 1 each), maxval
/// 65535, samples big-endian, and closes `fp`. Each entry of `comments` becomes a
/// line "# key value" between the magic number and the sizes; neither part may
/// hold a line end or a NUL byte. `rows` gives row y (0 at the top) as `width`
/// unsigned 16-bit samples in the host's byte order, each row asked for once,
/// from the top down. Results as WriteIndexedPng's; nothing is printed.
ResultCode WritePgm16(std::FILE* fp, std::int32_t width, std::int32_t height,
                      std::span<const TextEntry> comments, const RowSource& rows);

/// Writes a portable float map (greyscale, "Pf") of width x height heights, and
/// closes `fp`: the header "Pf\nWIDTH HEIGHT\n-1.0\n" (a negative scale: the
/// floats are little-endian), then the rows from the bottom one up, as the
/// format orders them. `rows` gives row y (0 at the top) as `width` floats in
/// the host's order, each row asked for once, from the bottom up. Results as
/// WritePgm16's.
ResultCode WritePfm(std::FILE* fp, std::int32_t width, std::int32_t height, const RowSource& rows);
/// Writes the samples alone, row after row, each unsigned 16-bit little-endian,
/// and closes `fp`: 2 * width * height bytes. Rows and results as WritePgm16's.
ResultCode WriteRaw16(std::FILE* fp, std::int32_t width, std::int32_t height,
                      const RowSource& rows);

}  // namespace faultmap
