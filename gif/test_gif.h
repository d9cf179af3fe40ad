// Test support for the GIF output: a column-major raster and its rows, pixels for
// the coders, the data sub-blocks of a code stream, and a decode by giflib, the
// independent decoder the output is checked against. The streams are
// image/test_streams.h's.
#pragma once

#include <gif_lib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gif/lzw.h"
#include "image/image.h"
#include "image/test_streams.h"

namespace faultmap {

// A column-major int raster as the literal writer reads it (column x, row y =
// cells[x * height + y]), and the rows the fast writer takes, built from it in the
// test: the low 8 bits of each cell, row by row.
class ColumnRaster {
 public:
  ColumnRaster(int width, int height)
      : width_(width),
        height_(height),
        cells_(static_cast<std::size_t>(std::int64_t{width} * height)) {}

  std::int32_t& at(std::int64_t x, std::int64_t y) {
    return cells_[static_cast<std::size_t>(x * height_ + y)];
  }
  std::vector<std::int32_t>& cells() { return cells_; }
  int width() const { return width_; }
  int height() const { return height_; }

  /// The rows of the first `width` columns and `height` rows, for GIFEncode; they
  /// reflect the cells as they are when this is called. A negative side counts as 0.
  RowSource Rows(int width, int height) {
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
    rows_.assign(static_cast<std::size_t>(std::int64_t{width} * height), 0);
    for (std::int64_t y = 0; y < height; ++y)
      for (std::int64_t x = 0; x < width; ++x)
        rows_[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(at(x, y));
    return [this, width](std::int32_t y) { return rows_.data() + std::int64_t{y} * width; };
  }

 private:
  int width_, height_;
  std::vector<std::int32_t> cells_;
  std::vector<std::uint8_t> rows_;
};

// The data sub-blocks of a code stream: their lengths and their joined contents.
// `complete` says the blocks cover the bytes exactly, with no zero-length block.
struct SubBlocks {
  std::vector<int> sizes;
  Bytes payload;
  bool complete = false;
};

inline SubBlocks SplitSubBlocks(const Bytes& stream) {
  SubBlocks blocks;
  std::size_t at = 0;
  while (at < stream.size()) {
    const int n = stream[at++];
    if (n == 0 || at + n > stream.size()) return blocks;
    blocks.sizes.push_back(n);
    blocks.payload.insert(blocks.payload.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                          stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  blocks.complete = true;
  return blocks;
}

// Pixels for the literal coder's one-pixel seam, handed out in order; end_calls()
// counts the calls answered with -1.
class TestPixels {
 public:
  explicit TestPixels(std::vector<int> pixels) : pixels_(std::move(pixels)) {}

  /// The source a coder pulls from; it reads this object, which must outlive it.
  PixelSource Source() {
    return [this] { return Next(); };
  }
  int Next() {
    if (next_ < pixels_.size()) return pixels_[next_++];
    ++end_calls_;
    return -1;
  }
  std::size_t handed_out() const { return next_; }
  int end_calls() const { return end_calls_; }

 private:
  std::vector<int> pixels_;
  std::size_t next_ = 0;
  int end_calls_ = 0;
};

// Pixels for the fast coder, handed out in spans whose sizes follow `sizes` round
// and round (each at least 1); empty_calls() counts the calls answered with an
// empty span.
class TestSpans {
 public:
  TestSpans(const std::vector<int>& pixels, std::vector<std::size_t> sizes)
      : pixels_(pixels.begin(), pixels.end()), sizes_(std::move(sizes)) {}

  /// The source a coder pulls from; it reads this object, which must outlive it.
  PixelSpanSource Source() {
    return [this] { return Next(); };
  }
  std::span<const std::uint8_t> Next() {
    if (at_ == pixels_.size()) {
      ++empty_calls_;
      return {};
    }
    std::size_t n = sizes_[turn_++ % sizes_.size()];
    if (n > pixels_.size() - at_) n = pixels_.size() - at_;
    const std::span<const std::uint8_t> out(pixels_.data() + at_, n);
    at_ += n;
    return out;
  }
  std::size_t handed_out() const { return at_; }
  int empty_calls() const { return empty_calls_; }

 private:
  std::vector<std::uint8_t> pixels_;
  std::vector<std::size_t> sizes_;
  std::size_t at_ = 0;
  std::size_t turn_ = 0;
  int empty_calls_ = 0;
};

inline void Put16(Bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A minimal GIF87a file around a code stream: just enough for a decoder.
inline Bytes WrapInGif(const Bytes& stream, int width, int height, int code_size) {
  Bytes f = {'G', 'I', 'F', '8', '7', 'a'};
  Put16(f, width);   // screen width
  Put16(f, height);  // screen height
  f.push_back(static_cast<std::uint8_t>(0x80 | (code_size - 1) << 4 | (code_size - 1)));
  f.push_back(0);                                     // background index
  f.push_back(0);                                     // reserved
  f.insert(f.end(), std::size_t{3} << code_size, 0);  // global colour table, all black
  f.push_back(0x2C);                                  // image separator
  Put16(f, 0);                                        // left
  Put16(f, 0);                                        // top
  Put16(f, width);
  Put16(f, height);
  f.push_back(0x00);                                  // not interlaced, no local table
  f.push_back(static_cast<std::uint8_t>(code_size));  // LZW code size
  f.insert(f.end(), stream.begin(), stream.end());    // data sub-blocks
  f.push_back(0x00);                                  // block terminator
  f.push_back(0x3B);                                  // trailer
  return f;
}

// What giflib makes of a file with one image.
struct DecodedGif {
  int error = 0;  // giflib's error code; 0 when the file decoded
  int screen_width = 0, screen_height = 0;
  int image_count = 0;
  int width = 0, height = 0;
  bool interlaced = false;
  std::vector<std::array<int, 3>> colours;  // the global colour table
  Bytes pixels;                             // row by row, deinterlaced
};

/// A GIF in memory as giflib reads it: DGifOpen(&reader, GifMemoryReader::Read,
/// &error), the reader outliving the decoder.
struct GifMemoryReader {
  const Bytes* file;
  std::size_t at = 0;
  static int Read(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifMemoryReader*>(gif->UserData);
    const std::size_t left = r->file->size() - r->at;
    const std::size_t take =
        static_cast<std::size_t>(n) < left ? static_cast<std::size_t>(n) : left;
    std::memcpy(out, r->file->data() + r->at, take);
    r->at += take;
    return static_cast<int>(take);
  }
};

inline DecodedGif DecodeGif(const Bytes& file) {
  GifMemoryReader reader{&file};
  DecodedGif d;
  GifFileType* gif = DGifOpen(&reader, GifMemoryReader::Read, &d.error);
  if (gif == nullptr) return d;
  if (DGifSlurp(gif) != GIF_OK) {
    d.error = gif->Error;
  } else {
    d.screen_width = gif->SWidth;
    d.screen_height = gif->SHeight;
    d.image_count = gif->ImageCount;
    if (gif->SColorMap != nullptr) {
      for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
        const GifColorType& c = gif->SColorMap->Colors[i];
        d.colours.push_back({c.Red, c.Green, c.Blue});
      }
    }
    if (gif->ImageCount >= 1) {
      const SavedImage& image = gif->SavedImages[0];
      d.width = image.ImageDesc.Width;
      d.height = image.ImageDesc.Height;
      d.interlaced = image.ImageDesc.Interlace;
      d.pixels.assign(image.RasterBits,
                      image.RasterBits + static_cast<std::size_t>(d.width) * d.height);
    }
  }
  int close_error = 0;
  DGifCloseFile(gif, &close_error);
  return d;
}

}  // namespace faultmap
