// The GIF87a file of an indexed image: header, screen descriptor, global colour
// table, one image descriptor, the LZW raster data and the trailer.
//
// Two writers write the same bytes. GIFEncode, the one the program runs, takes
// the image's rows from a RowSource and hands them whole to the fast coder; it
// prints nothing. GIFEncodeLiteral, the reference, walks a column-major int
// raster one pixel per call through the literal coder, which reports a failed
// write itself. Each call makes a coder and a walk of its own: calls on different
// streams may run at once on different threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "image/image.h"

namespace faultmap {

/// Writes the whole GIF87a file of a GWidth x GHeight image and closes `fp`.
/// GWidth and GHeight are 0 to 65535; `rows` gives row y (0 to GHeight - 1) as
/// GWidth bytes, one colour index a pixel, each row asked for once, in
/// interlaced order when GInterlace is non-zero. Background is the background
/// colour index (low 8 bits written); BitsPerPixel is 1 to 8 and sets a colour
/// table of 2^BitsPerPixel entries, entry i being the low 8 bits of Red[i],
/// Green[i], Blue[i], or 0 where a span is shorter; an index keeps its low
/// BitsPerPixel bits. An argument outside those ranges, or an empty `rows` when
/// the image has pixels, gives kInvalidArgument before a byte is written; a null
/// row stops the write with kRowMissing; any failed write, flush or close gives
/// kWriteError. The coder's 4 MiB of tables are allocated after the arguments
/// are checked and before a byte is written: when that fails, the stream is
/// closed with nothing written and std::bad_alloc is thrown. The stream is
/// closed in every case but a null `fp` (kInvalidArgument). Nothing is printed.
ResultCode GIFEncode(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                     int BitsPerPixel, std::span<const std::int32_t> Red,
                     std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue,
                     const RowSource& rows);

/// How a GIFEncodeLiteral call ended. The stream is closed in every case but a null one.
enum class GifResult {
  kWritten,             ///< Every byte written and the stream closed cleanly.
  kWriteErrorReported,  ///< A write failed before the end of the code stream;
                        ///< "error writing output file" is already on stderr.
  kCloseFailed,         ///< Only the block terminator, the trailer or the close
                        ///< failed; nothing has been printed.
  kInvalidArguments,    ///< Nothing written; nothing printed.
};

/// The literal writer: the bytes GIFEncode writes for the same image, taken from
/// the low 8 bits of a column-major raster (column x, row y =
/// raster[x * column_stride + y]) through PixelWalkLiteral and LzwCoderLiteral,
/// which prints "error writing output file" (without a line end) when the code
/// stream fails. The arguments are GIFEncode's, but a raster that does not hold
/// every cell of the image (column_stride below GHeight, or fewer than
/// (GWidth - 1) * column_stride + GHeight cells) gives kInvalidArguments too. The
/// coder's 30 KB of tables are allocated as GIFEncode's are, with the same
/// std::bad_alloc when that fails.
GifResult GIFEncodeLiteral(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                           int BitsPerPixel, std::span<const std::int32_t> Red,
                           std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue,
                           std::span<const std::int32_t> raster, std::int64_t column_stride);

}  // namespace faultmap
