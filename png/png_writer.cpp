#include "png/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <bit>
#include <vector>

namespace faultmap {

// The run-length strategy finds the map's long runs of one index at next to no
// cost (its level makes no difference), and without a filter each row goes to
// zlib as it stands. At 8192 x 4096 this writes in about 1.4 times the GIF
// writer's time, where libpng's defaults take 6 to 9 times as long; the sub or up
// filter would make the file a sixth smaller (below the GIF's) for a fifth more
// time. bench/png_bench.cpp measures them all.
const PngTuning kPngTuning = {1, Z_RLE, PNG_FILTER_NONE, std::size_t{1} << 16};
// Smooth heights differ little from their left neighbours: at 8192 x 4096 the sub
// filter halves the file (62 to 30 MB) for 7 per cent more time.
const PngTuning kHeightmapPngTuning = {1, Z_RLE, PNG_FILTER_SUB, std::size_t{1} << 16};
// -1 and 0 leave a setting to libpng (which picks the strategy from the filters).
const PngTuning kLibpngDefaultTuning = {Z_DEFAULT_COMPRESSION, -1, 0, 0};

namespace {

// Everything one file needs, prepared before libpng starts: once it runs, an
// error leaves by longjmp, past any destructor, so nothing it touches owns memory.
struct PngJob {
  std::FILE* fp = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int colour_type = 0;
  int bit_depth = 8;
  std::vector<png_color> palette;
  std::vector<png_text> text;
  const RowSource* rows = nullptr;
  const PngTuning* tuning = nullptr;
  bool swap_samples = false;  // 16-bit host-order samples on a little-endian host
  bool row_missing = false;
};

// libpng's errors end the write through the jump buffer; nothing is printed.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

bool KeyFits(const std::string& key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (!((c >= 32 && c <= 126) || c >= 161)) return false;
    if (c == ' ' && key[i + 1] == ' ') return false;
  }
  return true;
}

bool TextFits(std::span<const TextEntry> text) {
  for (const TextEntry& t : text) {
    if (!KeyFits(t.key) || t.value.find('\0') != std::string::npos) return false;
  }
  return true;
}

bool SidesFit(std::int32_t width, std::int32_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPngSide && height <= kMaxPngSide;
}

// libpng only reads the text it is given: the casts lose nothing.
std::vector<png_text> TextChunks(std::span<const TextEntry> text) {
  std::vector<png_text> chunks(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[i].key = const_cast<png_charp>(text[i].key.c_str());
    chunks[i].text = const_cast<png_charp>(text[i].value.c_str());
    chunks[i].text_length = text[i].value.size();
  }
  return chunks;
}

// The libpng calls, from the header to the end chunk. False when libpng raised an
// error (a failed write among them) or a row was missing.
bool WriteWithLibpng(png_structp png, png_infop info, PngJob& job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, job.fp);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height),
               job.bit_depth, job.colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!job.palette.empty())
    png_set_PLTE(png, info, job.palette.data(), static_cast<int>(job.palette.size()));
  if (!job.text.empty())
    png_set_text(png, info, job.text.data(), static_cast<int>(job.text.size()));
  const PngTuning& t = *job.tuning;
  png_set_compression_level(png, t.level);
  if (t.strategy >= 0) png_set_compression_strategy(png, t.strategy);
  if (t.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, t.filters);
  if (t.idat_bytes != 0) png_set_compression_buffer_size(png, t.idat_bytes);
  png_write_info(png, info);
  // libpng swaps a copy of each row, never the caller's bytes.
  if (job.swap_samples) png_set_swap(png);
  for (std::int32_t y = 0; y < job.height; ++y) {
    const std::uint8_t* row = (*job.rows)(y);
    if (row == nullptr) {
      job.row_missing = true;
      png_error(png, "missing row");
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

ResultCode WritePng(PngJob& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool written = info != nullptr && WriteWithLibpng(png, info, job);
  if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  written = written && std::fflush(job.fp) == 0 && !std::ferror(job.fp);
  const bool closed = std::fclose(job.fp) == 0;
  if (job.row_missing) return ResultCode::kRowMissing;
  return written && closed ? ResultCode::kOk : ResultCode::kWriteError;
}

// The checks every writer shares; closes `fp` when they fail.
bool ArgumentsFit(std::FILE* fp, std::int32_t width, std::int32_t height,
                  std::span<const TextEntry> text, const RowSource& rows, bool palette_fits) {
  if (fp == nullptr) return false;
  if (SidesFit(width, height) && TextFits(text) && rows && palette_fits) return true;
  std::fclose(fp);
  return false;
}

PngJob JobOf(std::FILE* fp, std::int32_t width, std::int32_t height,
             std::span<const TextEntry> text, const RowSource& rows, const PngTuning& tuning) {
  PngJob job;
  job.fp = fp;
  job.width = width;
  job.height = height;
  job.text = TextChunks(text);
  job.rows = &rows;
  job.tuning = &tuning;
  return job;
}

}  // namespace

bool PngTextFits(std::span<const TextEntry> text) { return TextFits(text); }

ResultCode WriteIndexedPng(std::FILE* fp, std::int32_t width, std::int32_t height,
                           std::span<const std::int32_t> Red, std::span<const std::int32_t> Green,
                           std::span<const std::int32_t> Blue, std::span<const TextEntry> text,
                           const RowSource& rows, const PngTuning& tuning) {
  const bool palette_fits =
      !Red.empty() && Red.size() <= 256 && Green.size() == Red.size() && Blue.size() == Red.size();
  if (!ArgumentsFit(fp, width, height, text, rows, palette_fits))
    return ResultCode::kInvalidArgument;
  PngJob job = JobOf(fp, width, height, text, rows, tuning);
  job.colour_type = PNG_COLOR_TYPE_PALETTE;
  for (std::size_t i = 0; i < Red.size(); ++i) {
    job.palette.push_back({static_cast<png_byte>(Red[i] & 0xFF),
                           static_cast<png_byte>(Green[i] & 0xFF),
                           static_cast<png_byte>(Blue[i] & 0xFF)});
  }
  return WritePng(job);
}

ResultCode WriteRgbPng(std::FILE* fp, std::int32_t width, std::int32_t height,
                       std::span<const TextEntry> text, const RowSource& rows,
                       const PngTuning& tuning) {
  if (!ArgumentsFit(fp, width, height, text, rows, true)) return ResultCode::kInvalidArgument;
  PngJob job = JobOf(fp, width, height, text, rows, tuning);
  job.colour_type = PNG_COLOR_TYPE_RGB;
  return WritePng(job);
}

ResultCode WriteGreyPng16(std::FILE* fp, std::int32_t width, std::int32_t height,
                          std::span<const TextEntry> text, const RowSource& rows,
                          const PngTuning& tuning) {
  if (!ArgumentsFit(fp, width, height, text, rows, true)) return ResultCode::kInvalidArgument;
  PngJob job = JobOf(fp, width, height, text, rows, tuning);
  job.colour_type = PNG_COLOR_TYPE_GRAY;
  job.bit_depth = 16;
  job.swap_samples = std::endian::native == std::endian::little;
  return WritePng(job);
}

}  // namespace faultmap
