// The chunks of a PNG file, written one at a time for the writers that make
// their own image data (parallel_png.h): the signature, IHDR, PLTE, tEXt, the
// image data cut into IDAT chunks of one fixed size, and IEND. Each chunk's
// CRC-32 comes from zlib's crc32. Nothing here knows how the data was made.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "faultmap/types.h"

namespace faultmap {

/// The most bytes of data an IDAT chunk of IdatWriter holds; every chunk but the
/// last holds exactly this many.
constexpr std::size_t kIdatChunkBytes = std::size_t{1} << 16;

/// Writes the 8-byte PNG signature. False when the stream fails.
bool WritePngSignature(std::FILE* fp);

/// Writes one chunk: its length (data.size(), below 2^31), the 4-letter `type`,
/// the data and the CRC-32 of type and data. False when the stream fails.
bool WritePngChunk(std::FILE* fp, const char* type, std::span<const std::uint8_t> data);

/// Writes IHDR for a width x height image (1 to 2^31 - 1 each) of `bit_depth`
/// and `colour_type` (PNG's numbers), deflate, adaptive filters, not interlaced.
bool WritePngHeader(std::FILE* fp, std::int32_t width, std::int32_t height, int bit_depth,
                    int colour_type);

/// Writes one tEXt chunk per entry, in order: key, a NUL, the value, as they
/// stand. The caller checks them first (PngTextFits).
bool WritePngText(std::FILE* fp, std::span<const TextEntry> text);

/// Collects a zlib stream in order and writes it as IDAT chunks of
/// kIdatChunkBytes, the last one shorter (never empty, always at least one).
class IdatWriter {
 public:
  explicit IdatWriter(std::FILE* fp);
  /// Adds bytes of the stream; full chunks are written as they fill. False once
  /// the stream has failed (and from then on).
  bool Append(std::span<const std::uint8_t> bytes);
  /// Writes what is left as the last IDAT chunk. False when the stream fails.
  bool Finish();

 private:
  std::FILE* fp_;
  std::vector<std::uint8_t> chunk_;
  bool ok_ = true;
};

}  // namespace faultmap
