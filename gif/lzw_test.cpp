#include "gif/lzw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gif/test_gif.h"

namespace faultmap {
namespace {

// The coder pulls pixels through a plain function pointer, so the test's pixels
// sit in module state too. end_calls counts the calls answered with -1.
std::vector<int> test_pixels;
std::size_t next_index = 0;
int end_calls = 0;

int NextTestPixel() {
  if (next_index < test_pixels.size()) return test_pixels[next_index++];
  ++end_calls;
  return -1;
}

void LoadPixels(std::vector<int> pixels) {
  test_pixels = std::move(pixels);
  next_index = 0;
  end_calls = 0;
}

// The code stream of `pixels` as the coder writes it.
Bytes Compress(std::vector<int> pixels, int init_bits = 9) {
  LoadPixels(std::move(pixels));
  MemoryStream out;
  EXPECT_TRUE(compress(init_bits, out.get(), NextTestPixel));
  EXPECT_EQ(end_calls, 1) << "the coder asks for pixels until the first -1 and no further";
  return out.Close();
}

void Put16(Bytes& b, int v) {
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A minimal GIF87a file around a code stream: just enough for a decoder.
Bytes WrapInGif(const Bytes& stream, int width, int height, int code_size) {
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

std::vector<int> Uniform(std::size_t n, int value) { return std::vector<int>(n, value); }

std::vector<int> RandomOver(std::size_t n, int values, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> p(n);
  for (int& v : p) v = static_cast<int>(rng() % static_cast<std::uint32_t>(values));
  return p;
}

std::vector<int> LongRuns(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> p;
  while (p.size() < n) {
    const int value = static_cast<int>(rng() % 256);
    const std::size_t run = 1 + rng() % 3000;
    for (std::size_t i = 0; i < run && p.size() < n; ++i) p.push_back(value);
  }
  return p;
}

TEST(Lzw, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<int> pixels;
    Bytes stream;
  };
  const Case cases[] = {
      // codes 256, 5, 257 at 9 bits
      {"one pixel of 5", {5}, {0x04, 0x00, 0x0B, 0x04, 0x04}},
      // codes 256, 7, 258 (7 7), 259 (7 7 7), 257 at 9 bits
      {"six pixels of 7", Uniform(6, 7), {0x06, 0x00, 0x0F, 0x08, 0x1C, 0x18, 0x10}},
      // codes 256, 257
      {"no pixels", {}, {0x03, 0x00, 0x03, 0x02}},
  };
  for (const Case& c : cases) EXPECT_EQ(Compress(c.pixels), c.stream) << c.name;
}

TEST(Lzw, DefaultMapOfOneValueFillsWholeSubBlocks) {
  const Bytes stream = Compress(Uniform(320 * 160, 1));
  const Bytes start = {0xFE, 0x00, 0x03, 0x08, 0x1C, 0x48, 0xB0, 0xA0, 0xC1, 0x83, 0x08, 0x13};
  ASSERT_GE(stream.size(), start.size());
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(start.size())),
            start);

  const SubBlocks blocks = SplitSubBlocks(stream);
  ASSERT_TRUE(blocks.complete);
  ASSERT_GE(blocks.sizes.size(), 2u);
  for (std::size_t i = 0; i + 1 < blocks.sizes.size(); ++i) EXPECT_EQ(blocks.sizes[i], 254) << i;
  EXPECT_GE(blocks.sizes.back(), 1);
  EXPECT_LE(blocks.sizes.back(), 254);
}

TEST(Lzw, LongStreamsDecodeWithGiflib) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<int> pixels;
  };
  const Case cases[] = {
      {"uniform", 1000, 700, Uniform(1000 * 700, 1)},
      // A run this long fills the dictionary with ever longer strings of one value.
      {"uniform past one dictionary", 4000, 2000, Uniform(4000 * 2000, 200)},
      {"random over 49 values", 1000, 700, RandomOver(1000 * 700, 49, 1)},
      {"random over 256 values", 1000, 700, RandomOver(1000 * 700, 256, 2)},
      {"long runs", 1000, 700, LongRuns(1000 * 700, 3)},
      {"zeros and ones", 999, 701, RandomOver(999 * 701, 2, 4)},
      {"only zeros", 640, 480, Uniform(640 * 480, 0)},
  };
  for (const Case& c : cases) {
    const DecodedGif d = DecodeGif(WrapInGif(Compress(c.pixels), c.width, c.height, 8));
    ASSERT_EQ(d.error, 0) << c.name;
    ASSERT_EQ(d.pixels.size(), c.pixels.size()) << c.name;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < c.pixels.size(); ++i) mismatches += d.pixels[i] != c.pixels[i];
    EXPECT_EQ(mismatches, 0u) << c.name;
  }
}

TEST(Lzw, EveryCodeSizeDecodesWithGiflib) {
  for (int code_size = 2; code_size <= 8; ++code_size) {
    const std::vector<int> pixels = RandomOver(300 * 200, 1 << code_size, 10 + code_size);
    const DecodedGif d = DecodeGif(WrapInGif(Compress(pixels, code_size + 1), 300, 200, code_size));
    ASSERT_EQ(d.error, 0) << "code size " << code_size;
    EXPECT_EQ(d.pixels, Bytes(pixels.begin(), pixels.end())) << "code size " << code_size;
  }
}

// Reads the codes of a stream the way a GIF decoder does, on its own: the width
// grows when the next free code reaches 2^width (up to 12 bits) and falls back to
// 9 at a clear code. Each generation is recorded as runs of (width, codes) up to
// the width of the code that ends it.
struct Generation {
  std::vector<std::pair<int, int>> runs;
  int end_code = -1;
  int end_width = 0;
};

std::vector<Generation> ReadGenerations(const Bytes& payload) {
  std::vector<Generation> generations;
  std::size_t bit = 0;
  auto read = [&](int width) {
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit) {
      if (bit / 8 >= payload.size()) return -1;
      code |= ((payload[bit / 8] >> (bit % 8)) & 1) << k;
    }
    return code;
  };

  if (read(9) != 256) return generations;  // the stream opens with a clear code
  int width = 9;
  int next_free = 258;
  bool first = true;
  Generation g;
  for (;;) {
    const int code = read(width);
    if (code < 0 || code == 256 || code == 257) {
      g.end_code = code;
      g.end_width = width;
      generations.push_back(g);
      if (code != 256) return generations;
      g = Generation{};
      width = 9;
      next_free = 258;
      first = true;
      continue;
    }
    EXPECT_LT(code, 4096);
    if (first) {
      EXPECT_LT(code, 256) << "a generation begins with a pixel";
      first = false;
    } else {
      EXPECT_LE(code, next_free) << "a code beyond the decoder's dictionary";
      if (next_free < 4096) ++next_free;
    }
    if (g.runs.empty() || g.runs.back().first != width) g.runs.push_back({width, 0});
    ++g.runs.back().second;
    if (next_free == (1 << width) && width < 12) ++width;
  }
}

TEST(Lzw, CodeWidthsGrowFrom9To12AfterEveryClear) {
  const Bytes stream = Compress(RandomOver(200000, 256, 7));
  const SubBlocks blocks = SplitSubBlocks(stream);
  ASSERT_TRUE(blocks.complete);
  const std::vector<Generation> generations = ReadGenerations(blocks.payload);
  ASSERT_GE(generations.size(), 3u);

  const std::vector<std::pair<int, int>> full = {{9, 255}, {10, 512}, {11, 1024}, {12, 2048}};
  for (std::size_t i = 0; i + 1 < generations.size(); ++i) {
    EXPECT_EQ(generations[i].runs, full) << "generation " << i;
    EXPECT_EQ(generations[i].end_code, 256) << "generation " << i;
    EXPECT_EQ(generations[i].end_width, 12) << "generation " << i;
  }
  const Generation& last = generations.back();
  EXPECT_EQ(last.end_code, 257);
  ASSERT_FALSE(last.runs.empty());
  for (std::size_t k = 0; k < last.runs.size(); ++k) {
    EXPECT_EQ(last.runs[k].first, full[k].first);
    EXPECT_LE(last.runs[k].second, full[k].second);
  }
}

TEST(Lzw, ByteTotalThatIsAMultipleOf254EndsWithAFullBlock) {
  // Find streams whose bytes just fill their last block; every byte total is
  // reached by some count of random pixels.
  const std::vector<int> pool = RandomOver(5000, 256, 11);
  int found = 0;
  for (std::size_t n = 1; n <= pool.size() && found < 3; ++n) {
    const Bytes stream =
        Compress(std::vector<int>(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n)));
    const SubBlocks blocks = SplitSubBlocks(stream);
    ASSERT_TRUE(blocks.complete) << n << " pixels";
    if (blocks.payload.size() % 254 != 0) continue;
    ++found;
    EXPECT_EQ(blocks.sizes.size(), blocks.payload.size() / 254) << n << " pixels";
    EXPECT_EQ(blocks.sizes.back(), 254) << n << " pixels";
    EXPECT_EQ(stream.size(), blocks.payload.size() / 254 * 255) << n << " pixels";
  }
  EXPECT_EQ(found, 3);
}

TEST(Lzw, PixelsAboveTheClearCodeKeepTheirLowBits) {
  // Out-of-range pixels must never reach the hash table as they stand.
  const std::vector<int> pixels = {256 + 5, 511, 4096 + 7, 0x7FFFFFFF, 1000, 5};
  const std::vector<int> expected = {5, 255, 7, 255, 1000 & 255, 5};
  const DecodedGif d = DecodeGif(WrapInGif(Compress(pixels), 6, 1, 8));
  ASSERT_EQ(d.error, 0);
  EXPECT_EQ(d.pixels, Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(Compress({4 + 1, 2}, 3), Compress({1, 2}, 3));
}

TEST(Lzw, FirstWidthOutsideTheGifRangeWritesNothing) {
  for (int init_bits : {-1, 0, 1, 2, 10, 12, 13, 32}) {
    LoadPixels({1, 2, 3});
    MemoryStream out;
    EXPECT_FALSE(compress(init_bits, out.get(), NextTestPixel)) << init_bits;
    EXPECT_TRUE(out.Close().empty()) << init_bits;
  }
}

TEST(Lzw, AWriteErrorIsReportedOnceAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<int> pixels;
  };
  const Case cases[] = {
      {"short stream", {1, 2, 3}},
      // Much longer than a stream buffer, so writes fail long before the end.
      {"long stream", RandomOver(300000, 256, 5)},
  };
  for (const Case& c : cases) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    LoadPixels(c.pixels);
    bool ok = true;
    const std::string err = CaptureStderr([&] { ok = compress(9, full, NextTestPixel); });
    std::fclose(full);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(err, "error writing output file") << c.name;
  }

  // A stream that fails partway: what arrived is the stream's start, and the
  // message still comes once.
  const std::vector<int> pixels = RandomOver(300000, 256, 5);
  const Bytes whole = Compress(pixels);
  LimitedStream limited(20000);
  LoadPixels(pixels);
  bool ok = true;
  const std::string err = CaptureStderr([&] { ok = compress(9, limited.get(), NextTestPixel); });
  std::fclose(limited.get());
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "error writing output file");
  ASSERT_GT(limited.written().size(), 0u);
  ASSERT_LE(limited.written().size(), 20000u);
  EXPECT_EQ(
      limited.written(),
      Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(limited.written().size())));
}

TEST(Lzw, AnEarlierFailedWriteOnTheStreamIsReportedToo) {
  // A stream open only for reading fails every write; the indicator is already set
  // before the coder starts, as after a failed header.
  std::FILE* read_only = std::fopen("/dev/null", "rb");
  ASSERT_NE(read_only, nullptr);
  std::fputc('G', read_only);
  LoadPixels({9, 9, 9});
  bool ok = true;
  const std::string err = CaptureStderr([&] { ok = compress(9, read_only, NextTestPixel); });
  std::fclose(read_only);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "error writing output file");
}

TEST(Lzw, ACleanStreamPrintsNothing) {
  LoadPixels(RandomOver(100000, 49, 6));
  MemoryStream out;
  bool ok = false;
  const std::string err = CaptureStderr([&] { ok = compress(9, out.get(), NextTestPixel); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace faultmap
