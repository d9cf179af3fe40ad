#include "samples/sample_writer.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace faultmap {

namespace {

enum class ByteOrder { kBigEndian, kLittleEndian };

bool CommentFits(std::string_view text) {
  return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// Rows of host-order samples, to the stream in `order`; swapped through a buffer
// of one row when the host's order differs.
ResultCode WriteSamples(std::FILE* fp, std::int32_t width, std::int32_t height,
                        const RowSource& rows, ByteOrder order) {
  const bool host_big = std::endian::native == std::endian::big;
  const bool swap = host_big != (order == ByteOrder::kBigEndian);
  const auto row_bytes = static_cast<std::size_t>(width) * 2;
  std::vector<std::uint8_t> swapped(swap ? row_bytes : 0);
  bool row_missing = false;
  for (std::int32_t y = 0; y < height && !std::ferror(fp); ++y) {
    const std::uint8_t* row = rows(y);
    if (row == nullptr) {
      row_missing = true;
      break;
    }
    if (swap) {
      for (std::size_t i = 0; i < row_bytes; i += 2) {
        swapped[i] = row[i + 1];
        swapped[i + 1] = row[i];
      }
      row = swapped.data();
    }
    std::fwrite(row, 1, row_bytes, fp);
  }
  const bool written = std::fflush(fp) == 0 && !std::ferror(fp);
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

}  // namespace faultmap
