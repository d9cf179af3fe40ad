#include "gif/lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gif/test_gif.h"

namespace faultmap {
namespace {

// The code stream of `pixels` as the literal coder writes it, by a fresh coder
// unless one is given.
Bytes CompressLiteral(std::vector<int> pixels, int init_bits = 9,
                      LzwCoderLiteral* coder = nullptr) {
  TestPixels source(std::move(pixels));
  MemoryStream out;
  EXPECT_TRUE(coder != nullptr ? coder->compress(init_bits, out.get(), source.Source())
                               : LzwCoderLiteral().compress(init_bits, out.get(), source.Source()));
  EXPECT_EQ(source.end_calls(), 1) << "the coder asks for pixels until the first -1 and no further";
  return out.Close();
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

// The code stream of `pixels` (each 0 to 255) as the fast coder writes it, by a
// fresh coder unless one is given.
Bytes Compress(const std::vector<int>& pixels, int init_bits = 9,
               std::vector<std::size_t> sizes = {4096}, LzwCoder* coder = nullptr) {
  TestSpans source(pixels, std::move(sizes));
  MemoryStream out;
  EXPECT_TRUE(coder != nullptr ? coder->compress(init_bits, out.get(), source.Source())
                               : LzwCoder().compress(init_bits, out.get(), source.Source()));
  EXPECT_EQ(source.empty_calls(), 1)
      << "the coder asks for spans until the first empty one and no further";
  return out.Close();
}

// Pixels 1 to 48 as the program's maps have them: runs of a value drifting by a
// shade or two, now and then a jump.
std::vector<int> MapLike(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> p;
  int value = 1 + static_cast<int>(rng() % 48);
  while (p.size() < n) {
    const std::size_t run = 1 + rng() % 40;
    for (std::size_t i = 0; i < run && p.size() < n; ++i) p.push_back(value);
    const int move = static_cast<int>(rng() % 5) - 2;
    value = rng() % 50 == 0 ? 1 + static_cast<int>(rng() % 48) : std::clamp(value + move, 1, 48);
  }
  return p;
}

// `pixels` with the values at `at` and after it set to 0 0.
std::vector<int> WithZeroPair(std::vector<int> pixels, std::size_t at) {
  pixels[at] = 0;
  pixels[at + 1] = 0;
  return pixels;
}

// Random values below `values`, with about `zero_percent` per cent of extra zeros.
std::vector<int> SprinkledZeros(std::size_t n, int values, int zero_percent, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> p(n);
  for (int& v : p) {
    v = static_cast<int>(rng() % 100) < zero_percent
            ? 0
            : static_cast<int>(rng() % static_cast<std::uint32_t>(values));
  }
  return p;
}

// An LZW stream by the same rules (clear first, widths, clear when 4096 codes are
// taken, 254-byte sub-blocks) but with a plain dictionary that never loses a
// string: what the coders write wherever the literal table's key 0 plays no part.
Bytes PlainLzw(const std::vector<int>& pixels, int init_bits = 9) {
  const int clear = 1 << (init_bits - 1);
  std::vector<std::array<int, 256>> dict(4096);
  int width = init_bits, max_code = (1 << width) - 1, free_code = clear + 2;
  std::uint64_t acc = 0;
  int bits = 0;
  Bytes out, block;
  const auto put = [&](int code) {
    acc |= static_cast<std::uint64_t>(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8) block.push_back(acc & 0xFF);
    if (free_code > max_code) {
      ++width;
      max_code = width == 12 ? 4096 : (1 << width) - 1;
    }
  };
  const auto reset = [&] {
    for (auto& row : dict) row.fill(0);
    free_code = clear + 2;
  };
  reset();
  put(clear);
  if (!pixels.empty()) {
    int ent = pixels[0] & (clear - 1);
    for (std::size_t i = 1; i < pixels.size(); ++i) {
      const int c = pixels[i] & (clear - 1);
      if (dict[ent][c] != 0) {
        ent = dict[ent][c];
        continue;
      }
      put(ent);
      if (free_code < 4096) {
        dict[ent][c] = free_code++;
      } else {
        reset();
        put(clear);
        width = init_bits;
        max_code = (1 << width) - 1;
      }
      ent = c;
    }
    put(ent);
  }
  put(clear + 1);
  if (bits > 0) block.push_back(acc & 0xFF);
  for (std::size_t at = 0; at < block.size(); at += 254) {
    const std::size_t n = std::min<std::size_t>(254, block.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
               block.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

bool HasZeroPair(const std::vector<int>& pixels, int init_bits = 9) {
  const int mask = (1 << (init_bits - 1)) - 1;
  for (std::size_t i = 1; i < pixels.size(); ++i)
    if ((pixels[i - 1] & mask) == 0 && (pixels[i] & mask) == 0) return true;
  return false;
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
  for (const Case& c : cases) {
    EXPECT_EQ(CompressLiteral(c.pixels), c.stream) << c.name;
    EXPECT_EQ(Compress(c.pixels), c.stream) << c.name << ", fast";
  }
}

TEST(Lzw, FastCoderWritesTheLiteralBytes) {
  struct Case {
    const char* name;
    std::vector<int> pixels;
  };
  std::vector<Case> cases = {
      {"map-like, 1 to 48", MapLike(2'000'000, 1)},
      {"random over 1 to 48",
       [] {
         std::vector<int> p = RandomOver(300'000, 48, 2);
         for (int& v : p) ++v;
         return p;
       }()},
      {"random over 0 to 255", RandomOver(300'000, 256, 3)},
      {"random over 0 and 1", RandomOver(100'000, 2, 4)},
      {"random over 0 to 3", RandomOver(100'000, 4, 5)},
      {"only zeros", Uniform(100'000, 0)},
      {"only 255", Uniform(100'000, 255)},
      {"one value past several dictionaries", Uniform(20'000'000, 7)},
      {"long runs over 0 to 255", LongRuns(1'000'000, 6)},
      {"zero pair first", WithZeroPair(MapLike(50'000, 7), 0)},
      {"zero pair last", WithZeroPair(MapLike(50'000, 8), 49'998)},
      {"zero pair within", WithZeroPair(MapLike(500'000, 9), 123'457)},
      {"lone zeros",
       [] {
         std::vector<int> p = MapLike(200'000, 10);
         for (std::size_t i = 5; i < p.size(); i += 997) p[i] = 0;
         return p;
       }()},
  };
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 17, 253, 254, 255, 256, 509})
    cases.push_back({"short random", RandomOver(n, 256, static_cast<std::uint32_t>(100 + n))});
  for (std::uint32_t seed = 0; seed < 8; ++seed) {
    // A few zeros among 48 values: the literal table loses strings here.
    cases.push_back({"zeros sprinkled over 48 values", SprinkledZeros(100'000, 48, 2, seed)});
    cases.push_back({"zeros sprinkled over 256 values", SprinkledZeros(100'000, 256, 5, seed)});
  }
  int losing = 0;
  for (const Case& c : cases) {
    const Bytes literal = CompressLiteral(c.pixels);
    ASSERT_EQ(Compress(c.pixels), literal) << c.name << ", " << c.pixels.size() << " pixels";
    const bool plain = PlainLzw(c.pixels) == literal;
    // The literal table can lose a string only once it holds key 0.
    if (!HasZeroPair(c.pixels)) {
      EXPECT_TRUE(plain) << c.name;
    }
    losing += !plain;
  }
  EXPECT_GE(losing, 8) << "too few cases where the literal table loses strings";
}

// Where the fast coder finds a run's string in one step: runs of every length
// around the 8 and 16 bytes it compares at a time, runs longer than the
// dictionary's strings of them, runs through a clear, runs cut by a span's end,
// and runs whose bytes agree only below the mask. Each against the literal bytes.
TEST(Lzw, FastCoderOnRunsOfEveryLength) {
  struct Case {
    const char* name;
    std::vector<int> pixels;
    int init_bits;
  };
  const auto runs = [](std::initializer_list<int> values, int from, int to) {
    std::vector<int> p;
    for (int round = 0; round < 3; ++round)
      for (int length = from; length <= to; ++length)
        for (int v : values) p.insert(p.end(), static_cast<std::size_t>(length), v);
    return p;
  };
  std::vector<Case> cases = {
      {"runs of 1 to 40 of two values", runs({3, 4}, 1, 40), 9},
      {"runs of 1 to 300 of three values", runs({9, 200, 9}, 1, 300), 9},
      {"runs of 1 to 2000 of one value then another", runs({5, 6}, 1, 2000), 9},
      {"one run through many clears", Uniform(3'000'000, 77), 9},
      {"runs of 0 among runs", runs({0, 1, 0}, 1, 60), 9},
      {"runs whose high bits differ",
       [&runs] {
         std::vector<int> p = runs({2, 3}, 1, 50);
         for (std::size_t i = 0; i < p.size(); i += 3) p[i] += 8;  // the same below mask 7
         return p;
       }(),
       4},
      {"runs of every value at the first width", runs({0, 1, 2, 3}, 1, 30), 3},
  };
  for (std::uint32_t seed = 0; seed < 4; ++seed)
    cases.push_back({"map-like", MapLike(300'000, 60 + seed), 9});
  for (const Case& c : cases) {
    const Bytes literal = CompressLiteral(c.pixels, c.init_bits);
    for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{
             {4096}, {c.pixels.size() + 1}, {1}, {15, 16, 17}, {9, 100, 1, 33}}) {
      ASSERT_EQ(Compress(c.pixels, c.init_bits, sizes), literal)
          << c.name << ", spans of " << sizes.front() << " first";
    }
  }
}

TEST(Lzw, FastCoderTakesSpansOfAnySize) {
  const std::vector<int> pixels = WithZeroPair(MapLike(300'000, 11), 200'001);
  const Bytes literal = CompressLiteral(pixels);
  const std::vector<std::vector<std::size_t>> schedules = {
      {1}, {2}, {7}, {254}, {4096}, {pixels.size()}, {1, 1000, 3, 65536, 17}};
  for (const auto& sizes : schedules)
    EXPECT_EQ(Compress(pixels, 9, sizes), literal) << "spans of " << sizes.front() << " first";
}

TEST(Lzw, FastCoderAtEveryStreamLength) {
  // Every length up to a few sub-blocks: the last block's size, the final bits
  // and a full last block all come round.
  const std::vector<int> pool = RandomOver(2000, 256, 12);
  for (std::size_t n = 0; n <= pool.size(); ++n) {
    const std::vector<int> pixels(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(Compress(pixels, 9, {n % 300 + 1}), CompressLiteral(pixels)) << n << " pixels";
  }
}

TEST(Lzw, FastCoderAtEveryCodeSize) {
  for (int init_bits = 3; init_bits <= 9; ++init_bits) {
    const int values = 1 << (init_bits - 1);
    for (const std::vector<int>& pixels :
         {RandomOver(100'000, values, 20 + init_bits), RandomOver(100'000, 256, 30 + init_bits),
          LongRuns(100'000, 40 + init_bits),
          SprinkledZeros(100'000, values, 3, 50 + static_cast<std::uint32_t>(init_bits))}) {
      const Bytes literal = CompressLiteral(pixels, init_bits);
      ASSERT_EQ(Compress(pixels, init_bits, {999}), literal) << "first width " << init_bits;
      if (!HasZeroPair(pixels, init_bits)) {
        EXPECT_EQ(PlainLzw(pixels, init_bits), literal) << "first width " << init_bits;
      }
    }
  }
}

// Every value 0 to 255 once, in a shuffled order: at a small first width most
// must lose their high bits, and none may reach the dictionary as it stands.
std::vector<int> EveryValueShuffled(std::uint32_t seed) {
  std::vector<int> p(256);
  for (int v = 0; v < 256; ++v) p[static_cast<std::size_t>(v)] = v;
  std::shuffle(p.begin(), p.end(), std::mt19937(seed));
  return p;
}

// A few values for most of the stream, past several clears, then every value.
std::vector<int> LateValues(std::size_t n, std::uint32_t seed) {
  std::vector<int> p = RandomOver(n, 3, seed);
  for (int& v : p) v += 40;
  std::vector<int> late = RandomOver(n / 4, 256, seed + 1);
  p.insert(p.end(), late.begin(), late.end());
  return p;
}

TEST(Lzw, FastCoderOnEveryAlphabetAndWidth) {
  struct Case {
    const char* name;
    std::vector<int> pixels;
  };
  const std::vector<int> every = EveryValueShuffled(60);
  std::vector<int> every_repeated;
  for (int k = 0; k < 400; ++k)
    every_repeated.insert(every_repeated.end(), every.begin(), every.end());
  const std::vector<Case> cases = {
      {"every value once", every},
      {"every value, 400 times over", every_repeated},
      {"random over 0 to 255, several clears", RandomOver(250'000, 256, 61)},
      {"three values, then every value", LateValues(300'000, 62)},
      {"long runs over 0 to 255", LongRuns(400'000, 63)},
      {"map-like, then every value",
       [] {
         std::vector<int> p = MapLike(300'000, 64);
         const std::vector<int> tail = RandomOver(50'000, 256, 65);
         p.insert(p.end(), tail.begin(), tail.end());
         return p;
       }()},
  };
  // One coder for every stream, widths going up and down: nothing of one
  // stream's alphabet may leak into the next.
  LzwCoder coder;
  for (const int init_bits : {9, 3, 4, 5, 6, 7, 8, 9, 3}) {
    for (const Case& c : cases) {
      const Bytes literal = CompressLiteral(c.pixels, init_bits);
      ASSERT_EQ(Compress(c.pixels, init_bits, {1000, 1, 8191}, &coder), literal)
          << c.name << ", first width " << init_bits;
      ASSERT_EQ(Compress(c.pixels, init_bits), literal) << c.name << ", first width " << init_bits;
    }
  }
}

TEST(Lzw, DefaultMapOfOneValueFillsWholeSubBlocks) {
  const Bytes stream = CompressLiteral(Uniform(std::size_t{320} * 160, 1));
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
      {"uniform", 1000, 700, Uniform(std::size_t{1000} * 700, 1)},
      // A run this long fills the dictionary with ever longer strings of one value.
      {"uniform past one dictionary", 4000, 2000, Uniform(std::size_t{4000} * 2000, 200)},
      {"random over 49 values", 1000, 700, RandomOver(std::size_t{1000} * 700, 49, 1)},
      {"random over 256 values", 1000, 700, RandomOver(std::size_t{1000} * 700, 256, 2)},
      {"long runs", 1000, 700, LongRuns(std::size_t{1000} * 700, 3)},
      {"zeros and ones", 999, 701, RandomOver(std::size_t{999} * 701, 2, 4)},
      {"only zeros", 640, 480, Uniform(std::size_t{640} * 480, 0)},
  };
  for (const Case& c : cases) {
    const DecodedGif d = DecodeGif(WrapInGif(CompressLiteral(c.pixels), c.width, c.height, 8));
    ASSERT_EQ(d.error, 0) << c.name;
    ASSERT_EQ(d.pixels.size(), c.pixels.size()) << c.name;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < c.pixels.size(); ++i) mismatches += d.pixels[i] != c.pixels[i];
    EXPECT_EQ(mismatches, 0u) << c.name;
  }
}

TEST(Lzw, EveryCodeSizeDecodesWithGiflib) {
  for (int code_size = 2; code_size <= 8; ++code_size) {
    const std::vector<int> pixels =
        RandomOver(std::size_t{300} * 200, 1 << code_size, 10 + code_size);
    const DecodedGif d =
        DecodeGif(WrapInGif(CompressLiteral(pixels, code_size + 1), 300, 200, code_size));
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
  const Bytes stream = CompressLiteral(RandomOver(200000, 256, 7));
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

TEST(Lzw, FastCoderAroundTheFirstClear) {
  // Random bytes miss almost every time: the first clear comes after about 3840
  // codes. Streams ending near it, and a hand-over near it (a zero pair at each
  // place), must all agree.
  std::vector<int> pool = RandomOver(9000, 255, 13);
  for (int& v : pool) ++v;
  const auto generations = [&](std::size_t n) {
    const std::vector<int> head(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
    return ReadGenerations(SplitSubBlocks(CompressLiteral(head)).payload).size();
  };
  ASSERT_EQ(generations(3700), 1u);
  ASSERT_EQ(generations(4400), 2u) << "the first clear lies within the lengths tried";
  for (std::size_t n = 3700; n <= 4400; ++n) {
    const std::vector<int> head(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(Compress(head), CompressLiteral(head)) << n << " pixels";
    const std::vector<int> paired = WithZeroPair(pool, n);
    ASSERT_EQ(Compress(paired), CompressLiteral(paired)) << "zero pair at " << n;
  }
}

TEST(Lzw, ByteTotalThatIsAMultipleOf254EndsWithAFullBlock) {
  // Find streams whose bytes just fill their last block; every byte total is
  // reached by some count of random pixels.
  const std::vector<int> pool = RandomOver(5000, 256, 11);
  int found = 0;
  for (std::size_t n = 1; n <= pool.size() && found < 3; ++n) {
    const Bytes stream = CompressLiteral(
        std::vector<int>(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n)));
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
  const DecodedGif d = DecodeGif(WrapInGif(CompressLiteral(pixels), 6, 1, 8));
  ASSERT_EQ(d.error, 0);
  EXPECT_EQ(d.pixels, Bytes(expected.begin(), expected.end()));
  EXPECT_EQ(CompressLiteral({4 + 1, 2}, 3), CompressLiteral({1, 2}, 3));
}

TEST(Lzw, FirstWidthOutsideTheGifRangeWritesNothing) {
  for (int init_bits : {-1, 0, 1, 2, 10, 12, 13, 32}) {
    TestPixels pixels({1, 2, 3});
    MemoryStream out;
    EXPECT_FALSE(LzwCoderLiteral().compress(init_bits, out.get(), pixels.Source())) << init_bits;
    EXPECT_TRUE(out.Close().empty()) << init_bits;
    EXPECT_EQ(pixels.handed_out(), 0u) << "no pixel is asked for";
    EXPECT_EQ(pixels.end_calls(), 0) << "no pixel is asked for";

    TestSpans spans({1, 2, 3}, {1});
    MemoryStream fast_out;
    EXPECT_FALSE(LzwCoder().compress(init_bits, fast_out.get(), spans.Source())) << init_bits;
    EXPECT_TRUE(fast_out.Close().empty()) << init_bits;
    EXPECT_EQ(spans.handed_out(), 0u) << "no pixel is asked for";
    EXPECT_EQ(spans.empty_calls(), 0) << "no pixel is asked for";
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
    TestPixels pixels(c.pixels);
    bool ok = true;
    const std::string err =
        CaptureStderr([&] { ok = LzwCoderLiteral().compress(9, full, pixels.Source()); });
    std::fclose(full);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(err, "error writing output file") << c.name;
  }

  // A stream that fails partway: what arrived is the stream's start, and the
  // message still comes once.
  const std::vector<int> pixels = RandomOver(300000, 256, 5);
  const Bytes whole = CompressLiteral(pixels);
  LimitedStream limited(20000);
  TestPixels source(pixels);
  bool ok = true;
  const std::string err =
      CaptureStderr([&] { ok = LzwCoderLiteral().compress(9, limited.get(), source.Source()); });
  std::fclose(limited.get());
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "error writing output file");
  ASSERT_GT(limited.written().size(), 0u);
  ASSERT_LE(limited.written().size(), 20000u);
  EXPECT_EQ(
      limited.written(),
      Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(limited.written().size())));
}

// What one coder does on a stream that takes `limit` bytes and fails after them.
struct LimitedRun {
  bool ok;
  std::string err;
  Bytes written;
};

enum class Coder { kFast, kLiteral };

LimitedRun CompressLimited(Coder coder, const std::vector<int>& pixels, std::size_t limit) {
  LimitedStream limited(limit);
  LimitedRun run{true, "", {}};
  if (coder == Coder::kFast) {
    TestSpans spans(pixels, {4096});
    run.err =
        CaptureStderr([&] { run.ok = LzwCoder().compress(9, limited.get(), spans.Source()); });
  } else {
    TestPixels source(pixels);
    run.err = CaptureStderr(
        [&] { run.ok = LzwCoderLiteral().compress(9, limited.get(), source.Source()); });
  }
  std::fclose(limited.get());
  run.written = limited.written();
  return run;
}

// The fast coder writes what the literal one writes up to the failure and gives
// the same result, but leaves the message to its caller.
TEST(Lzw, FastCoderFailsAsTheLiteralOneDoesWithoutAMessage) {
  struct Case {
    const char* name;
    std::vector<int> pixels;
  };
  const Case cases[] = {
      {"map-like", MapLike(400'000, 14)},
      {"zero pair within", WithZeroPair(MapLike(400'000, 15), 100'000)},
  };
  for (const Case& c : cases) {
    const std::size_t total = CompressLiteral(c.pixels).size();
    std::vector<std::size_t> limits = {0, 1, 254, 255, 256, 4095, 4096, 4097, total - 1, total};
    for (std::size_t limit = 3; limit < total; limit += 4999) limits.push_back(limit);
    for (std::size_t limit : limits) {
      const LimitedRun literal = CompressLimited(Coder::kLiteral, c.pixels, limit);
      const LimitedRun fast = CompressLimited(Coder::kFast, c.pixels, limit);
      const std::string name = std::string(c.name) + ", limit " + std::to_string(limit);
      EXPECT_EQ(literal.ok, limit >= total) << name;
      EXPECT_EQ(literal.err, literal.ok ? "" : "error writing output file") << name;
      EXPECT_EQ(fast.ok, literal.ok) << name;
      EXPECT_EQ(fast.err, "") << name;
      EXPECT_EQ(fast.written, literal.written) << name;
    }
  }
  for (const char* device : {"/dev/full", "/dev/null"}) {
    // /dev/null opened for reading: every write fails, and the indicator is set
    // before the coder starts.
    const bool full = std::string(device) == "/dev/full";
    std::FILE* fp = std::fopen(device, full ? "wb" : "rb");
    ASSERT_NE(fp, nullptr);
    if (!full) std::fputc('G', fp);
    TestSpans spans(MapLike(300'000, 16), {4096});
    bool ok = true;
    const std::string err = CaptureStderr([&] { ok = LzwCoder().compress(9, fp, spans.Source()); });
    std::fclose(fp);
    EXPECT_FALSE(ok) << device;
    EXPECT_EQ(err, "") << device;
  }
}

TEST(Lzw, AnEarlierFailedWriteOnTheStreamIsReportedToo) {
  // A stream open only for reading fails every write; the indicator is already set
  // before the coder starts, as after a failed header.
  std::FILE* read_only = std::fopen("/dev/null", "rb");
  ASSERT_NE(read_only, nullptr);
  std::fputc('G', read_only);
  TestPixels pixels({9, 9, 9});
  bool ok = true;
  const std::string err =
      CaptureStderr([&] { ok = LzwCoderLiteral().compress(9, read_only, pixels.Source()); });
  std::fclose(read_only);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "error writing output file");
}

TEST(Lzw, ACleanStreamPrintsNothing) {
  TestPixels pixels(RandomOver(100000, 49, 6));
  MemoryStream out;
  bool ok = false;
  const std::string err =
      CaptureStderr([&] { ok = LzwCoderLiteral().compress(9, out.get(), pixels.Source()); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
}

// Thrown by a pixel source part way through a stream.
struct SourceGaveUp {};

TEST(Lzw, OneCoderWritesStreamAfterStreamAsFreshOnesDo) {
  // A stream that stops on an exception must leave nothing behind either: the
  // fast one leaves its dense table full of the generation's strings.
  struct Case {
    const char* name;
    std::vector<int> pixels;
    int init_bits;
    std::size_t throw_after;  // pixels handed out before the source throws; 0 for never
  };
  const std::vector<int> map = MapLike(300'000, 17);
  const Case cases[] = {
      {"map-like", map, 9, 0},
      {"map-like, given up after a clear", map, 9, 250'000},
      {"map-like again", map, 9, 0},
      {"zero pair, given up after the hand-over", WithZeroPair(map, 100'000), 9, 200'000},
      {"zero pair", WithZeroPair(map, 100'000), 9, 0},
      {"map-like, given up within the first generation", map, 9, 5'000},
      {"map-like at first width 7", map, 7, 0},
      {"no pixels", {}, 9, 0},
      {"random over 0 to 3", RandomOver(100'000, 4, 18), 3, 0},
      {"map-like after all that", map, 9, 0},
  };
  const auto generations = [](const std::vector<int>& pixels, std::size_t n) {
    const std::vector<int> head(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n));
    return ReadGenerations(SplitSubBlocks(CompressLiteral(head)).payload).size();
  };
  ASSERT_EQ(generations(map, 5'000), 1u);
  ASSERT_GE(generations(map, 250'000), 2u) << "no clear before the source gives up";
  LzwCoder fast;
  LzwCoderLiteral literal;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + ", round " + std::to_string(round);
      if (c.throw_after == 0) {
        const Bytes alone = CompressLiteral(c.pixels, c.init_bits);
        EXPECT_EQ(CompressLiteral(c.pixels, c.init_bits, &literal), alone) << name;
        EXPECT_EQ(Compress(c.pixels, c.init_bits, {4096}, &fast), alone) << name;
        continue;
      }
      TestSpans spans(c.pixels, {1000});
      TestPixels pixels(c.pixels);
      MemoryStream fast_out, literal_out;
      EXPECT_THROW(fast.compress(c.init_bits, fast_out.get(),
                                 [&] {
                                   if (spans.handed_out() >= c.throw_after) throw SourceGaveUp{};
                                   return spans.Next();
                                 }),
                   SourceGaveUp)
          << name;
      EXPECT_THROW(literal.compress(c.init_bits, literal_out.get(),
                                    [&] {
                                      if (pixels.handed_out() >= c.throw_after) {
                                        throw SourceGaveUp{};
                                      }
                                      return pixels.Next();
                                    }),
                   SourceGaveUp)
          << name;
    }
  }
}

TEST(Lzw, AnEmptySourceThrowsBeforeAByteIsWritten) {
  const std::vector<int> pixels = MapLike(50'000, 21);
  LzwCoder fast;
  LzwCoderLiteral literal;
  MemoryStream fast_out, literal_out;
  EXPECT_THROW(fast.compress(9, fast_out.get(), PixelSpanSource()), std::bad_function_call);
  EXPECT_THROW(literal.compress(9, literal_out.get(), PixelSource()), std::bad_function_call);
  EXPECT_TRUE(fast_out.Close().empty());
  EXPECT_TRUE(literal_out.Close().empty());
  EXPECT_EQ(Compress(pixels, 9, {4096}, &fast), CompressLiteral(pixels));
  EXPECT_EQ(CompressLiteral(pixels, 9, &literal), CompressLiteral(pixels));
}

// A coder whose source runs another coder's whole stream at every call: were
// any state shared, the two streams would mix.
TEST(Lzw, ACoderRunWithinAnotherCodersSourceLeavesItsStreamAlone) {
  const std::vector<int> outer_pixels = WithZeroPair(MapLike(200'000, 19), 150'000);
  const std::vector<int> inner_pixels = WithZeroPair(RandomOver(3'000, 256, 20), 2'000);
  const Bytes outer_alone = CompressLiteral(outer_pixels);
  const Bytes inner_alone = CompressLiteral(inner_pixels, 9);
  const Bytes inner_alone_7 = CompressLiteral(inner_pixels, 7);
  for (const Coder outer : {Coder::kFast, Coder::kLiteral}) {
    for (const Coder inner : {Coder::kFast, Coder::kLiteral}) {
      const std::string name = std::string(outer == Coder::kFast ? "fast" : "literal") +
                               " around " + (inner == Coder::kFast ? "fast" : "literal");
      LzwCoder inner_fast;
      LzwCoderLiteral inner_literal;
      int inner_streams = 0;
      // Every so many pulls run a whole inner stream, at the outer one's width or
      // another: about 200 of them in all.
      const auto run_inner = [&](std::size_t pulled, std::size_t every) {
        if (pulled % every != 0) return;
        const int bits = inner_streams++ % 2 == 0 ? 9 : 7;
        const Bytes written = inner == Coder::kFast
                                  ? Compress(inner_pixels, bits, {333}, &inner_fast)
                                  : CompressLiteral(inner_pixels, bits, &inner_literal);
        EXPECT_EQ(written, bits == 9 ? inner_alone : inner_alone_7) << name;
      };
      MemoryStream out;
      if (outer == Coder::kFast) {
        TestSpans spans(outer_pixels, {97});
        std::size_t pulls = 0;
        EXPECT_TRUE(LzwCoder().compress(9, out.get(), [&] {
          run_inner(pulls++, 10);
          return spans.Next();
        }));
      } else {
        TestPixels pixels(outer_pixels);
        std::size_t pulls = 0;
        EXPECT_TRUE(LzwCoderLiteral().compress(9, out.get(), [&] {
          run_inner(pulls++, 997);
          return pixels.Next();
        }));
      }
      EXPECT_EQ(out.Close(), outer_alone) << name;
      EXPECT_GE(inner_streams, 150) << name;
    }
  }
}

}  // namespace
}  // namespace faultmap
