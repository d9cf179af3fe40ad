// Arbitrary pixel sequences through both LZW coders: the literal one's stream,
// wrapped in a minimal GIF and decoded by giflib, must give back every pixel as it
// went in, and the fast one must write the same bytes from the same pixels.
//
// Input: byte 0 chooses how the rest is read; the other bytes are pixels.
//   bits 0-2  the GIF code size, 2 + (bits % 7): 2 to 8
//   bit 3     the pixels come in pairs (value, n) that stand for a run of
//             1 + 16 n pixels, so that short inputs reach long streams of long
//             strings and fill the dictionary again and again
//   bit 4     pixels reach the coder as the bytes stand, even where they are
//             wider than the code size: the coder must keep their low bits
//   bits 5-7  the fast coder takes its pixels in spans of 1 + 997 k pixels
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "gif/lzw.h"
#include "gif/test_gif.h"

namespace {

using faultmap::Bytes;
using faultmap::TestPixels;
using faultmap::TestSpans;
using faultmap::WrapInGif;

constexpr std::size_t kMaxPixels = std::size_t{1} << 18;
// A single row holds at most 65535 pixels; longer streams become rows of this width.
constexpr std::size_t kWideRow = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0];
  const int code_size = 2 + (mode & 7) % 7;
  const bool runs = (mode & 8) != 0;
  const bool raw = (mode & 16) != 0;
  const int mask = (1 << code_size) - 1;

  std::vector<int> pixels;
  if (runs) {
    for (std::size_t i = 1; i + 1 < size && pixels.size() < kMaxPixels; i += 2) {
      const std::size_t n = 1 + 16 * std::size_t{data[i + 1]};
      pixels.insert(pixels.end(), n, data[i]);
    }
    if (pixels.size() > kMaxPixels) pixels.resize(kMaxPixels);
  } else {
    pixels.assign(data + 1, data + size);
  }
  std::size_t width = pixels.size(), height = 1;
  if (width > 65535) {
    width = kWideRow;
    height = pixels.size() / kWideRow;
    pixels.resize(width * height);
  }
  std::vector<int> expected = pixels;
  for (int& p : expected) p &= mask;
  if (!raw) pixels = expected;

  // The fast coder's pixels come span_size at a time.
  const std::size_t span_size = 1 + 997 * std::size_t(mode >> 5);
  TestSpans spans(pixels, {span_size});
  TestPixels literal_pixels(std::move(pixels));
  faultmap::MemoryStream out;
  FUZZ_CHECK(
      faultmap::LzwCoderLiteral().compress(code_size + 1, out.get(), literal_pixels.Source()));
  FUZZ_CHECK(literal_pixels.end_calls() == 1);
  const Bytes stream = out.Close();
  faultmap::MemoryStream fast_out;
  FUZZ_CHECK(faultmap::LzwCoder().compress(code_size + 1, fast_out.get(), spans.Source()));
  FUZZ_CHECK(spans.empty_calls() == 1);
  FUZZ_CHECK(fast_out.Close() == stream);

  // Every data sub-block but the last is full at 254 bytes; none is empty.
  const faultmap::SubBlocks blocks = faultmap::SplitSubBlocks(stream);
  FUZZ_CHECK(blocks.complete);
  FUZZ_CHECK(!blocks.sizes.empty());
  for (std::size_t i = 0; i + 1 < blocks.sizes.size(); ++i) FUZZ_CHECK(blocks.sizes[i] == 254);

  if (expected.empty()) {
    // No image to decode: the stream is a clear code and the end code, nothing else.
    const int clear = 1 << code_size;
    const std::uint32_t codes = static_cast<std::uint32_t>(clear | (clear + 1) << (code_size + 1));
    Bytes only = {static_cast<std::uint8_t>((2 * (code_size + 1) + 7) / 8)};
    for (int b = 0; b < only[0]; ++b) only.push_back(static_cast<std::uint8_t>(codes >> (8 * b)));
    FUZZ_CHECK(stream == only);
    return 0;
  }

  const faultmap::DecodedGif gif = faultmap::DecodeGif(
      WrapInGif(stream, static_cast<int>(width), static_cast<int>(height), code_size));
  FUZZ_CHECK(gif.error == 0);
  FUZZ_CHECK(gif.pixels.size() == expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) FUZZ_CHECK(gif.pixels[i] == expected[i]);
  return 0;
}
