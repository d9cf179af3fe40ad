// The LZW code stream of a GIF image: variable-width codes, packed least
// significant bit first, cut into data sub-blocks. The coder knows nothing of the
// container around it; pixels reach it through a PixelSource, one at a time, or
// through a PixelSpanSource, many at a time.
//
// Two coders write the same bytes: `compress`, the one the program runs, looks
// strings up in a dense table and takes its pixels in spans; `compress_literal`,
// the reference, has a hashed dictionary and takes one pixel per call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

namespace faultmap {

/// A code of the LZW dictionary: 0 to 4095.
using code_int = std::int32_t;
/// A dictionary key, pixel * 4096 + prefix code (never negative); -1 marks a free slot.
using count_int = std::int32_t;
/// One byte of a data sub-block.
using char_type = unsigned char;

/// Returns the next pixel value in storage order, or -1 once every pixel has been
/// handed out (and on every later call). Any negative value ends the pixels.
using PixelSource = int (*)();

/// Writes the whole code stream of one image to `outfile` as data sub-blocks of at
/// most 254 bytes, without the zero-length block that ends the image data, then
/// flushes the stream. `init_bits` is the first code width, the GIF code-size byte
/// plus one (3 to 9; outside that range nothing is written and the result is
/// false). Pixels are pulled from `next_pixel` until it returns a negative value;
/// a pixel at or above 2^(init_bits - 1) keeps only its low init_bits - 1 bits.
/// Returns true when the stream's error indicator is clear at the end; when it is
/// set (by a failed write of this stream or of anything earlier on it) prints
/// "error writing output file" on stderr, once and without a line end, and returns
/// false. The stream stays open either way.
bool compress_literal(int init_bits, std::FILE* outfile, PixelSource next_pixel);

/// Hands out the next pixels in storage order, one per byte, in a span that stays
/// valid until the next call; an empty span once every pixel has been handed out
/// (and on every later call).
using PixelSpanSource = std::span<const std::uint8_t> (*)();

/// Writes exactly what `compress_literal` writes for the same pixels: the same
/// bytes through the same stream operations and the same result, for any pixel
/// values and any `init_bits` (outside 3 to 9 nothing is written and the result is
/// false), but prints nothing: a false result is the caller's to report. Spans are
/// pulled from `next_pixels` until the first empty one.
bool compress(int init_bits, std::FILE* outfile, PixelSpanSource next_pixels);

}  // namespace faultmap
