/*
 * Turns rows of samples into PGM, raw or PFM output on a stdio stream. The three public functions
 * check their arguments, write a header if the format has one, and pass the stream to
 * WriteSamples, which pulls one row at a time from the RowSource. Each return for a non-null
 * stream closes it once, on refusal too, so the caller must not touch it afterwards. A failed
 * header write is not tested on the spot: the stream's error flag stays set and WriteSamples
 * reports it.
 */
#include "samples/sample_writer.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace faultmap {

namespace {

enum class ByteOrder { kBigEndian, kLittleEndian };

bool CommentFits(std::string_view text) {
  // The explicit length 3 keeps the NUL in the searched set, which a plain literal would lose. A
  // line end here would finish the "#" line early and let the rest be read as header.
  return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// The order the rows go out in: from the top, or (as a PFM has them) from the bottom.
enum class RowOrder { kTopDown, kBottomUp };

// Rows of host-order samples of `sample_bytes` each, to the stream in `order`;
// each sample byte-reversed through a buffer of one row when the host's order
// differs.
ResultCode WriteSamples(std::FILE* fp, std::int32_t width, std::int32_t height,
                        const RowSource& rows, ByteOrder order, std::size_t sample_bytes = 2,
                        RowOrder row_order = RowOrder::kTopDown) {
  const bool host_big = std::endian::native == std::endian::big;
  // On a little-endian host, kBigEndian gives false != true, so the samples are swapped, and
  // kLittleEndian gives false != false, so they go out as they are.
  const bool swap = host_big != (order == ByteOrder::kBigEndian);
  const auto row_bytes = static_cast<std::size_t>(width) * sample_bytes;
  std::vector<std::uint8_t> swapped(swap ? row_bytes : 0);
  bool row_missing = false;
  // Testing the error flag before each row stops asking for rows once the header or an earlier row
  // has failed.
  for (std::int32_t k = 0; k < height && !std::ferror(fp); ++k) {
    const std::int32_t y = row_order == RowOrder::kTopDown ? k : height - 1 - k;
    const std::uint8_t* row = rows(y);
    if (row == nullptr) {
      row_missing = true;
      break;
    }
    if (swap) {
      for (std::size_t i = 0; i < row_bytes; i += sample_bytes) {
        for (std::size_t b = 0; b < sample_bytes; ++b) {
          // With 4-byte samples and i = 4, output bytes 4, 5, 6, 7 come from row bytes 7, 6, 5, 4.
          swapped[i + b] = row[i + sample_bytes - 1 - b];
        }
      }
      row = swapped.data();
    }
    std::fwrite(row, 1, row_bytes, fp);
  }
  // Buffered bytes may fail only when flushed, so the flush is part of the result.
  const bool written = std::fflush(fp) == 0 && !std::ferror(fp);
  // Closing in a statement of its own keeps a failed flush from short-circuiting past it.
  const bool closed = std::fclose(fp) == 0;
  if (row_missing) return ResultCode::kRowMissing;
  return written && closed ? ResultCode::kOk : ResultCode::kWriteError;
}

bool SidesFit(std::int32_t width, std::int32_t height) { return width >= 1 && height >= 1; }

}  // namespace

ResultCode WritePgm16(std::FILE* fp, std::int32_t width, std::int32_t height,
                      std::span<const TextEntry> comments, const RowSource& rows) {
  if (fp == nullptr) return ResultCode::kInvalidArgument;
  bool fits = SidesFit(width, height) && rows;
  for (const TextEntry& c : comments) fits = fits && CommentFits(c.key) && CommentFits(c.value);
  if (!fits) {
    std::fclose(fp);
    return ResultCode::kInvalidArgument;
  }
  std::string header = "P5\n";
  for (const TextEntry& c : comments) header += "# " + c.key + " " + c.value + "\n";
  header += std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  std::fwrite(header.data(), 1, header.size(), fp);
  return WriteSamples(fp, width, height, rows, ByteOrder::kBigEndian);
}

ResultCode WriteRaw16(std::FILE* fp, std::int32_t width, std::int32_t height,
                      const RowSource& rows) {
  if (fp == nullptr) return ResultCode::kInvalidArgument;
  if (!SidesFit(width, height) || !rows) {
    std::fclose(fp);
    return ResultCode::kInvalidArgument;
  }
  return WriteSamples(fp, width, height, rows, ByteOrder::kLittleEndian);
}

ResultCode WritePfm(std::FILE* fp, std::int32_t width, std::int32_t height, const RowSource& rows) {
  if (fp == nullptr) return ResultCode::kInvalidArgument;
  if (!SidesFit(width, height) || !rows) {
    std::fclose(fp);
    return ResultCode::kInvalidArgument;
  }
  // WritePfm sends the rows' bytes without converting them, so the host's float must already have
  // the format's 4-byte layout.
  static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
  const std::string header =
      "Pf\n" + std::to_string(width) + " " + std::to_string(height) + "\n-1.0\n";
  std::fwrite(header.data(), 1, header.size(), fp);
  return WriteSamples(fp, width, height, rows, ByteOrder::kLittleEndian, sizeof(float),
                      RowOrder::kBottomUp);
}

}  // namespace faultmap
