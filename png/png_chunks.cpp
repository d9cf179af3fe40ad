#include "png/png_chunks.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace faultmap {

namespace {

// PNG stores every number big-endian.
void PutBe32(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

bool Put(std::FILE* fp, const void* bytes, std::size_t n) {
  return n == 0 || std::fwrite(bytes, 1, n, fp) == n;
}

}  // namespace

bool WritePngSignature(std::FILE* fp) {
  static constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  return Put(fp, kSignature, sizeof kSignature);
}

bool WritePngChunk(std::FILE* fp, const char* type, std::span<const std::uint8_t> data) {
  // length, type; the CRC covers the type and the data, not the length.
  std::uint8_t head[8];
  PutBe32(head, static_cast<std::uint32_t>(data.size()));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0L, head + 4, 4);
  // crc32 takes a 32-bit length: a chunk's data never reaches it. A null
  // buffer would restart the CRC, so an empty chunk (IEND) adds nothing.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  std::uint8_t tail[4];
  PutBe32(tail, static_cast<std::uint32_t>(crc));
  return Put(fp, head, sizeof head) && Put(fp, data.data(), data.size()) &&
         Put(fp, tail, sizeof tail);
}

bool WritePngHeader(std::FILE* fp, std::int32_t width, std::int32_t height, int bit_depth,
                    int colour_type) {
  // IHDR: width, height, bit depth, colour type, compression 0 (deflate),
  // filter method 0 (adaptive), interlace 0 (none).
  std::array<std::uint8_t, 13> ihdr{};
  PutBe32(ihdr.data(), static_cast<std::uint32_t>(width));
  PutBe32(ihdr.data() + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = static_cast<std::uint8_t>(bit_depth);
  ihdr[9] = static_cast<std::uint8_t>(colour_type);
  return WritePngChunk(fp, "IHDR", ihdr);
}

bool WritePngText(std::FILE* fp, std::span<const TextEntry> text) {
  std::vector<std::uint8_t> data;
  for (const TextEntry& t : text) {
    data.assign(t.key.begin(), t.key.end());
    data.push_back(0);
    data.insert(data.end(), t.value.begin(), t.value.end());
    if (!WritePngChunk(fp, "tEXt", data)) return false;
  }
  return true;
}

IdatWriter::IdatWriter(std::FILE* fp) : fp_(fp) { chunk_.reserve(kIdatChunkBytes); }

bool IdatWriter::Append(std::span<const std::uint8_t> bytes) {
  while (ok_ && !bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kIdatChunkBytes - chunk_.size());
    chunk_.insert(chunk_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (chunk_.size() == kIdatChunkBytes) {
      ok_ = WritePngChunk(fp_, "IDAT", chunk_);
      chunk_.clear();
    }
  }
  return ok_;
}

bool IdatWriter::Finish() {
  if (ok_ && !chunk_.empty()) ok_ = WritePngChunk(fp_, "IDAT", chunk_);
  chunk_.clear();
  return ok_;
}

}  // namespace faultmap
