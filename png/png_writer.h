// PNG files of an image, written by libpng: the map as an indexed-colour image,
// a shaded view as RGB, a heightmap as 16-bit greyscale. Nothing is ever interlaced
// and nothing changes from run to run: no time stamp, fixed compression settings,
// so the same rows and text give the same bytes with the same zlib.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "faultmap/types.h"
#include "image/image.h"

namespace faultmap {

/// How the image data is compressed: a zlib level (0 to 9, or -1 for zlib's
/// default), a zlib strategy (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...), the
/// libpng filter mask (PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_ALL_FILTERS, ...; 0 for
/// libpng's default) and the most bytes of one IDAT chunk.
struct PngTuning {
  int level;
  int strategy;
  int filters;
  std::size_t idat_bytes;
};

/// What the program writes with: level 1, Z_RLE, no filter, 64 KiB IDAT chunks,
/// chosen for speed at large sizes (measured in bench/png_bench.cpp).
extern const PngTuning kPngTuning;
/// What the program writes 16-bit heightmaps with: as kPngTuning but with the sub
/// filter, which halves the file of smooth heights for a few per cent more time.
extern const PngTuning kHeightmapPngTuning;
/// libpng's and zlib's own defaults, the yardstick in the benchmarks.
extern const PngTuning kLibpngDefaultTuning;

/// The widest and highest image libpng writes without a limit of its own being raised.
constexpr std::int32_t kMaxPngSide = 1000000;

/// True when every entry can be a tEXt chunk as it stands: a key of 1 to 79
/// Latin-1 printable characters without leading, trailing or double spaces, and
/// a value without NUL. Every PNG writer here refuses other text.
bool PngTextFits(std::span<const TextEntry> text);

/// Writes an indexed-colour PNG (colour type 3, 8 bits a pixel) of width x height
/// pixels (1 to kMaxPngSide each) and closes `fp`. The palette has Red.size()
/// entries (1 to 256; Green and Blue as many), entry i the low 8 bits of Red[i],
/// Green[i], Blue[i]. `rows` gives row y (0 at the top) as `width` bytes, one
/// palette index a pixel, each row asked for once, from the top down. `text`
/// becomes tEXt chunks, in order, before the image data. Bad arguments give
/// kInvalidArgument before a byte is written; a null row gives kRowMissing; a
/// failed write, flush or close, or any error libpng raises, gives kWriteError.
/// The stream is closed in every case but a null `fp` (kInvalidArgument).
/// Nothing is printed.
ResultCode WriteIndexedPng(std::FILE* fp, std::int32_t width, std::int32_t height,
                           std::span<const std::int32_t> Red, std::span<const std::int32_t> Green,
                           std::span<const std::int32_t> Blue, std::span<const TextEntry> text,
                           const RowSource& rows, const PngTuning& tuning = kPngTuning);

/// As WriteIndexedPng, for a truecolour PNG (colour type 2, 8 bits a sample): row y
/// is 3 * width bytes, red, green and blue of each pixel in turn.
ResultCode WriteRgbPng(std::FILE* fp, std::int32_t width, std::int32_t height,
                       std::span<const TextEntry> text, const RowSource& rows,
                       const PngTuning& tuning = kPngTuning);

/// As WriteIndexedPng, for a 16-bit greyscale PNG (colour type 0): row y is
/// `width` unsigned 16-bit samples in the host's byte order (2 * width bytes, at
/// any alignment); the file stores them big-endian, as PNG does.
ResultCode WriteGreyPng16(std::FILE* fp, std::int32_t width, std::int32_t height,
                          std::span<const TextEntry> text, const RowSource& rows,
                          const PngTuning& tuning = kHeightmapPngTuning);

}  // namespace faultmap
