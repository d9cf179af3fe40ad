#include "gif/animation.h"

#include <stdio.h>  // open_memstream

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "gif/lzw.h"

namespace faultmap {

namespace {

// Each side, the delay and the loop count are 16-bit fields, low byte first.
void Put16(int w, std::FILE* fp) {
  std::fputc(w & 0xFF, fp);
  std::fputc((w >> 8) & 0xFF, fp);
}

int Entry(std::span<const std::int32_t> component, int i) {
  return static_cast<std::size_t>(i) < component.size() ? component[i] & 0xFF : 0;
}

// Signature: "GIF89a", for the extensions below.
void WriteSignature(std::FILE* fp) { std::fwrite("GIF89a", 1, 6, fp); }

// Logical screen descriptor: the screen is every frame, with a global colour table.
void WriteScreenDescriptor(std::FILE* fp, const AnimationLayout& layout) {
  Put16(layout.width, fp);
  Put16(layout.height, fp);
  std::fputc(0x80 | ((layout.BitsPerPixel - 1) << 4) | (layout.BitsPerPixel - 1), fp);
  std::fputc(0, fp);  // background colour index
  std::fputc(0, fp);  // no aspect ratio
}

// Global colour table: 2^BitsPerPixel entries of red, green, blue.
void WriteColorTable(std::FILE* fp, int BitsPerPixel, std::span<const std::int32_t> Red,
                     std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue) {
  for (int i = 0; i < (1 << BitsPerPixel); ++i) {
    std::fputc(Entry(Red, i), fp);
    std::fputc(Entry(Green, i), fp);
    std::fputc(Entry(Blue, i), fp);
  }
}

// Application extension "NETSCAPE2.0": its sub-block 1 holds the loop count, 0
// for ever.
void WriteLoopExtension(std::FILE* fp) {
  std::fputc(0x21, fp);
  std::fputc(0xFF, fp);
  std::fputc(11, fp);
  std::fwrite("NETSCAPE2.0", 1, 11, fp);
  std::fputc(3, fp);
  std::fputc(1, fp);
  Put16(0, fp);
  std::fputc(0, fp);
}

// Graphic control extension: the frame stays when the next is drawn over it
// (disposal 1), no transparency, its delay in hundredths of a second.
void WriteGraphicControl(std::FILE* fp, int delay_cs) {
  std::fputc(0x21, fp);
  std::fputc(0xF9, fp);
  std::fputc(4, fp);
  std::fputc(1 << 2, fp);
  Put16(delay_cs, fp);
  std::fputc(0, fp);  // transparent colour index, unused
  std::fputc(0, fp);
}

// Image descriptor: the frame covers the whole screen, not interlaced, no
// local colour table; then the code size the data starts from.
void WriteImageDescriptor(std::FILE* fp, const AnimationLayout& layout, int InitCodeSize) {
  std::fputc(0x2C, fp);
  Put16(0, fp);
  Put16(0, fp);
  Put16(layout.width, fp);
  Put16(layout.height, fp);
  std::fputc(0x00, fp);
  std::fputc(InitCodeSize, fp);
}

// The image data's block terminator.
void WriteBlockTerminator(std::FILE* fp) { std::fputc(0x00, fp); }

// The trailer.
void WriteTrailer(std::FILE* fp) { std::fputc(0x3B, fp); }

// A memory stream's bytes, freed with it.
struct CodedFrame {
  char* bytes = nullptr;
  std::size_t size = 0;
  bool ok = false;
  CodedFrame() = default;
  CodedFrame(const CodedFrame&) = delete;
  CodedFrame& operator=(const CodedFrame&) = delete;
  ~CodedFrame() { std::free(bytes); }
  void Reset() {
    std::free(bytes);
    bytes = nullptr;
    size = 0;
    ok = false;
  }
};

// The LZW data sub-blocks of one frame, coded into memory.
void CodeFrame(LzwCoder& coder, const std::uint8_t* pixels, const AnimationLayout& layout,
               int InitCodeSize, CodedFrame& out) {
  out.Reset();
  std::FILE* memory = open_memstream(&out.bytes, &out.size);
  if (memory == nullptr) throw std::bad_alloc();
  std::int64_t row = 0;
  const std::int64_t width = layout.width;
  const bool coded = coder.compress(InitCodeSize + 1, memory, [&]() {
    if (row == layout.height) return std::span<const std::uint8_t>();
    return std::span<const std::uint8_t>(pixels + width * row++, static_cast<std::size_t>(width));
  });
  out.ok = std::fclose(memory) == 0 && coded;
  if (!out.ok) throw std::bad_alloc();
}

}  // namespace

ResultCode WriteAnimatedGif(std::FILE* fp, const AnimationLayout& layout,
                            std::span<const std::int32_t> Red, std::span<const std::int32_t> Green,
                            std::span<const std::int32_t> Blue, const FrameSource& draw,
                            int ThreadCount, const std::function<void(std::int32_t)>& progress,
                            const std::atomic<bool>* cancel) {
  if (fp == nullptr) return ResultCode::kInvalidArgument;
  if (layout.width < 1 || layout.width > kMaxSide || layout.height < 1 ||
      layout.height > kMaxSide || layout.frames < 1 || layout.frames > kMaxSide ||
      layout.delay_cs < 0 || layout.delay_cs > 0xFFFF || layout.BitsPerPixel < 1 ||
      layout.BitsPerPixel > 8 || !draw) {
    std::fclose(fp);
    return ResultCode::kInvalidArgument;
  }
  // The GIF standard has no code size below 2.
  const int InitCodeSize = layout.BitsPerPixel <= 1 ? 2 : layout.BitsPerPixel;
  const int workers = WorkersFor(ThreadCount, layout.frames);
  const auto pixels = static_cast<std::size_t>(std::int64_t{layout.width} * layout.height);
  const int low_bits = (1 << layout.BitsPerPixel) - 1;
  // Everything a batch needs is taken before the first byte is written.
  std::vector<std::unique_ptr<LzwCoder>> coders;
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<CodedFrame> coded;
  try {
    for (int w = 0; w < workers; ++w) {
      coders.push_back(std::make_unique<LzwCoder>());
      images.emplace_back(pixels);
    }
    coded = std::vector<CodedFrame>(static_cast<std::size_t>(workers));
  } catch (...) {
    std::fclose(fp);
    throw;
  }

  WriteSignature(fp);
  WriteScreenDescriptor(fp, layout);
  WriteColorTable(fp, layout.BitsPerPixel, Red, Green, Blue);
  WriteLoopExtension(fp);
  for (std::int32_t first = 0; first < layout.frames; first += workers) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      std::fclose(fp);
      return ResultCode::kCancelled;
    }
    const std::int32_t batch = std::min<std::int32_t>(workers, layout.frames - first);
    try {
      ParallelFor(ThreadCount, batch, [&](std::int64_t tile, int worker) {
        std::uint8_t* image = images[static_cast<std::size_t>(worker)].data();
        draw(static_cast<std::int32_t>(first + tile), image);
        if (low_bits != 0xFF) {
          for (std::size_t p = 0; p < pixels; ++p) image[p] &= static_cast<std::uint8_t>(low_bits);
        }
        CodeFrame(*coders[static_cast<std::size_t>(worker)], image, layout, InitCodeSize,
                  coded[static_cast<std::size_t>(tile)]);
      });
    } catch (...) {
      std::fclose(fp);
      throw;
    }
    for (std::int32_t k = 0; k < batch; ++k) {
      const CodedFrame& frame = coded[static_cast<std::size_t>(k)];
      WriteGraphicControl(fp, layout.delay_cs);
      WriteImageDescriptor(fp, layout, InitCodeSize);
      std::fwrite(frame.bytes, 1, frame.size, fp);
      WriteBlockTerminator(fp);
      if (progress) progress(first + k + 1);
    }
    if (std::ferror(fp)) {
      const int e = errno;
      std::fclose(fp);
      errno = e;
      return ResultCode::kWriteError;
    }
  }
  WriteTrailer(fp);
  const bool written = !std::ferror(fp);
  const bool closed = std::fclose(fp) == 0;
  return written && closed ? ResultCode::kOk : ResultCode::kWriteError;
}

}  // namespace faultmap
