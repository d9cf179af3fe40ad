// PNG files whose image data is deflated on several threads, with bytes that do
// not depend on how many: the filtered rows (a filter byte and the row's bytes,
// row after row) are cut into pieces of kPngPieceBytes, a constant of the
// format; each piece is deflated on its own, with the 32 KiB before it as a
// preset dictionary (the data alone decides it), and ends on a byte boundary
// with an empty stored block (a sync flush), the last with the final block. The
// pieces joined after a zlib header, with the Adler-32 of the whole combined from
// theirs, are one zlib stream, cut into IDAT chunks of kIdatChunkBytes. The
// chunks around it come from png_chunks.h, in the order libpng writes them
// (IHDR, PLTE, the tEXt chunks in order, IDAT, IEND), so these files differ from
// png_writer.h's only in their image data; the pixels are the same.
//
// Memory, a thread: zlib's state (about 270 KiB), a 64 KiB chunk of filtered
// bytes and a row, and the deflated pieces of two rounds (one deflated while
// the other is written): two pieces at most, each as large as it deflates to
// (at worst a little over 1 MiB). A RowSource's rows are gathered into two
// windows of a round's pieces besides (about 2 MiB a thread); SharedRows need
// none.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "faultmap/types.h"
#include "image/image.h"

namespace faultmap {

/// The bytes of the filtered image data that one piece deflates (the last piece
/// holds the rest). Part of the format: another size gives other bytes.
constexpr std::int64_t kPngPieceBytes = std::int64_t{1} << 20;

/// The filter every row of an image gets (PNG's filter type numbers).
enum class PngRowFilter : std::uint8_t { kNone = 0, kSub = 1 };

/// How one kind of image is deflated: its rows' filter and zlib's level and
/// strategy for every piece.
struct PieceTuning {
  PngRowFilter filter;
  int level;
  int strategy;
};

/// The map's indices: the sub filter turns its runs into runs of zeros, which
/// zlib's run-length strategy at level 1 finds at next to no cost (at 8192 x
/// 4096 a file 1 % smaller than libpng's defaults give, and a sixth smaller
/// than png_writer.h's kPngTuning). Measured in bench/png_bench.cpp.
extern const PieceTuning kIndexedPieceTuning;
/// Shaded truecolour: no filter and level 1 (the shade makes every filter
/// worse here: a file a sixth smaller than libpng's defaults, where the sub
/// filter or libpng's choice per row gives a third more).
extern const PieceTuning kRgbPieceTuning;
/// 16-bit heights: the sub filter (5-10 % smaller than up, and smaller than a
/// choice per row) at level 4 (within 5 % of libpng's defaults, and faster than
/// level 3 there).
extern const PieceTuning kGrey16PieceTuning;

/// As WriteIndexedPng (png_writer.h): the same arguments, checks, results and
/// chunks, with the image data deflated in pieces on up to `threads` threads
/// (below 1 counts as 1). Rows are asked for once each, from the top down, all
/// from the calling thread. A failed allocation gives kNoMemory; the stream is
/// closed in every case but a null `fp`. Nothing is printed.
ResultCode WriteIndexedPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                   std::span<const std::int32_t> Red,
                                   std::span<const std::int32_t> Green,
                                   std::span<const std::int32_t> Blue,
                                   std::span<const TextEntry> text, const RowSource& rows,
                                   int threads, const PieceTuning& tuning = kIndexedPieceTuning);

/// The same, with rows that every thread fills (image.h's SharedRows): the
/// gathering of rows is spread over the threads too. Rows missing (a fill
/// returning false) give kRowMissing.
ResultCode WriteIndexedPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                   std::span<const std::int32_t> Red,
                                   std::span<const std::int32_t> Green,
                                   std::span<const std::int32_t> Blue,
                                   std::span<const TextEntry> text, const SharedRows& rows,
                                   int threads, const PieceTuning& tuning = kIndexedPieceTuning);

/// As WriteRgbPng, in pieces as WriteIndexedPngInPieces.
ResultCode WriteRgbPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                               std::span<const TextEntry> text, const RowSource& rows, int threads,
                               const PieceTuning& tuning = kRgbPieceTuning);
ResultCode WriteRgbPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                               std::span<const TextEntry> text, const SharedRows& rows, int threads,
                               const PieceTuning& tuning = kRgbPieceTuning);

/// As WriteGreyPng16 (host-order samples in, big-endian in the file), in pieces
/// as WriteIndexedPngInPieces.
ResultCode WriteGreyPng16InPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                  std::span<const TextEntry> text, const RowSource& rows,
                                  int threads, const PieceTuning& tuning = kGrey16PieceTuning);
ResultCode WriteGreyPng16InPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                  std::span<const TextEntry> text, const SharedRows& rows,
                                  int threads, const PieceTuning& tuning = kGrey16PieceTuning);

}  // namespace faultmap
