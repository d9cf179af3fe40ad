// The GIF87a file of the finished map: header, screen descriptor, global colour
// table, one image descriptor, the LZW raster data and the trailer, with the pixel
// walk that feeds the coder from the shared raster in interlaced row order.
//
// The walk and the writer come in two forms that write the same bytes: the
// literal ones (GIFEncodeLiteral, GIFNextPixel) hand the coder one pixel per call,
// the reference; the fast ones (GIFEncode, NextPixelSpan) gather batches of rows
// of a pass, reading the column-major raster down its columns.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace faultmap {

/// How a GIFEncode call ended. The stream is closed in every case but a null one.
enum class GifResult {
  kWritten,             ///< Every byte written and the stream closed cleanly.
  kWriteErrorReported,  ///< A write failed before the end of the code stream;
                        ///< "error writing output file" is already on stderr.
  kCloseFailed,         ///< Only the block terminator, the trailer or the close
                        ///< failed; nothing has been printed.
  kInvalidArguments,    ///< Nothing written (see GIFEncode); nothing printed.
};

/// Writes the whole GIF87a file of a GWidth x GHeight image taken from the shared
/// raster (column x, row y = WorldMapArray[x * YRange + y]) and closes `fp`.
/// GWidth and GHeight are 0 to 65535 and, when the image has pixels, no larger than
/// XRange and YRange; GInterlace non-zero stores the rows interlaced; Background is
/// the background colour index (low 8 bits written); BitsPerPixel is 1 to 8 and
/// sets a colour table of 2^BitsPerPixel entries, entry i being the low 8 bits of
/// Red[i], Green[i], Blue[i], or 0 where a span is shorter. Any argument outside
/// those ranges, or a raster that is missing, gives kInvalidArguments before a byte
/// is written (the stream is still closed); a null `fp` gives it too.
GifResult GIFEncode(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                    int BitsPerPixel, std::span<const std::int32_t> Red,
                    std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue);

/// GIFEncode as the literal writer does it: the same arguments, bytes, stream
/// operations, message and result, through GIFNextPixel and the literal coder.
GifResult GIFEncodeLiteral(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                           int BitsPerPixel, std::span<const std::int32_t> Red,
                           std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue);

/// Starts a fresh pixel walk over the first GWidth columns and GHeight rows of the
/// shared raster, interlaced when GInterlace is non-zero. GIFEncode calls it; the
/// sides must lie within 0..XRange and 0..YRange, with the raster allocated when
/// both are positive; otherwise the walk is empty.
void StartPixelWalk(int GWidth, int GHeight, int GInterlace);

/// The next pixel of the walk: the low 8 bits of its raster cell, rows in walk
/// order and each row from column 0 on; -1 once every pixel has been handed out,
/// and on every later call.
int GIFNextPixel();

/// Starts a fresh walk for NextPixelSpan over the same pixels as StartPixelWalk,
/// with the same preconditions; outside them the walk is empty.
void StartRowWalk(int GWidth, int GHeight, int GInterlace);

/// The next pixels of the walk, never past the end of a row: the low 8 bits of
/// their cells, one byte per pixel, in GIFNextPixel's order. The span stays valid
/// until the next call or the next StartRowWalk; it is empty once every pixel has
/// been handed out, and on every later call.
std::span<const std::uint8_t> NextPixelSpan();

}  // namespace faultmap
