/*
 * Runs the indexed, RGB and 16-bit grey PNG writers on random images from fixed seeds and checks
 * that the files give back the pixels that went in. RandomImage makes an image, Write sends it
 * through one writer into a memory stream, and the bytes that come out are inspected directly,
 * decoded by Pillow or handed to pngcheck. Tests that need an outside program skip where it is
 * absent. The last tests turn to bad arguments, full streams and missing rows, and expect a
 * specific result code with nothing printed on stderr. An image has to outlive the write that
 * reads its rows.
 */
#include "png/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/test_palette.h"
#include "png/test_png.h"

namespace faultmap {
namespace {

// Packs the three component arrays into the byte order of a decoded palette: entry i lands at
// bytes 3i to 3i + 2. The loop follows Red's length, so Green and Blue must be at least as long.
Bytes PaletteBytes(const Palette& p) {
  Bytes b;
  for (std::size_t i = 0; i < p.Red.size(); ++i) {
    b.push_back(static_cast<std::uint8_t>(p.Red[i] & 0xFF));
    b.push_back(static_cast<std::uint8_t>(p.Green[i] & 0xFF));
    b.push_back(static_cast<std::uint8_t>(p.Blue[i] & 0xFF));
  }
  return b;
}

// A row-major image of `bytes_per_pixel` bytes a pixel, and its rows.
struct Image {
  std::int32_t width, height;
  int bytes_per_pixel;
  Bytes pixels;
  // The closure keeps a pointer to this image and copies no pixels, so the image must stay alive
  // and in place while a writer uses it.
  RowSource Rows() const {
    return [this](std::int32_t y) {
      // The cast comes first so that the whole product is computed in size_t rather than in 32
      // bits. Row 2 of an image 13 wide with 3 bytes a pixel starts at byte 2 * 13 * 3 = 78.
      return pixels.data() + static_cast<std::size_t>(y) * width * bytes_per_pixel;
    };
  }
};

// Bytes run from 0 to values - 1: 49 keeps them valid as indices into the 49-entry test palette,
// 256 covers the full byte. The standard fixes mt19937's output, so a seed gives the same image on
// any platform.
Image RandomImage(std::int32_t width, std::int32_t height, int bytes_per_pixel, int values,
                  std::uint32_t seed) {
  Image im{width, height, bytes_per_pixel, {}};
  std::mt19937 rng(seed);
  im.pixels.resize(static_cast<std::size_t>(width) * height * bytes_per_pixel);
  for (std::uint8_t& b : im.pixels) b = static_cast<std::uint8_t>(rng() % values);
  return im;
}

const std::vector<TextEntry> kText = {
    {"faultmap", "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10"},
    {"Software", "faultmap 1.0.0"},
};

enum class Kind { kIndexed, kRgb, kGrey16 };

struct Written {
  ResultCode result;
  Bytes file;
};

// Each writer with its own default tuning, or with `tuning` where one is given.
Written Write(Kind kind, const Image& im, const std::vector<TextEntry>& text = kText,
              const PngTuning* given = nullptr) {
  const PngTuning& tuning = given != nullptr        ? *given
                            : kind == Kind::kGrey16 ? kHeightmapPngTuning
                                                    : kPngTuning;
  const Palette p = TestPalette();
  MemoryStream out;
  // Starts as a failure, so a kind that no case handles could not pass for a successful write.
  ResultCode r = ResultCode::kInvalidArgument;
  switch (kind) {
    case Kind::kIndexed:
      r = WriteIndexedPng(out.get(), im.width, im.height, p.Red, p.Green, p.Blue, text, im.Rows(),
                          tuning);
      break;
    case Kind::kRgb:
      r = WriteRgbPng(out.get(), im.width, im.height, text, im.Rows(), tuning);
      break;
    case Kind::kGrey16:
      r = WriteGreyPng16(out.get(), im.width, im.height, text, im.Rows(), tuning);
      break;
  }
  // The bytes are returned after a failed write too, so callers look at `result` before they trust
  // the file.
  return {r, out.TakeAfterClose()};
}

// PNG stores its integers with the high byte first: 00 00 03 E9 reads as 1001. Each of the top
// bytes is widened to unsigned before its shift, because a byte of 0x80 or more shifted by 24
// would not fit an int. There is no bounds check; callers assert the file's size first.
std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Size {
  std::int32_t width, height;
};
// A single pixel, a single column and a single row are the degenerate shapes; the odd widths give
// rows whose byte length is not a multiple of four.
const Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {13, 7}, {2, 300}, {320, 160}, {1001, 333}};

TEST(PngWriter, IndexedMapDecodesWithPillowToTheSameIndices) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const ScratchDir dir;
  const Bytes palette = PaletteBytes(TestPalette());
  for (const Size s : kSizes) {
    const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
    const Image im = RandomImage(s.width, s.height, 1, 49, static_cast<std::uint32_t>(s.width));
    const Written w = Write(Kind::kIndexed, im);
    ASSERT_EQ(w.result, ResultCode::kOk) << name;
    // IHDR: width, height, bit depth 8, colour type 3, deflate, adaptive filters, no interlace
    ASSERT_GT(w.file.size(), 33u);
    // IHDR's data begins at byte 16, after the 8-byte signature, the 4-byte length and the 4-byte
    // type. Width is at 16, height at 20 and the five one-byte fields at 24 to 28; with its 4-byte
    // checksum the chunk ends at byte 33, hence the size check above.
    EXPECT_EQ(Be32(w.file, 16), static_cast<std::uint32_t>(s.width)) << name;
    EXPECT_EQ(Be32(w.file, 20), static_cast<std::uint32_t>(s.height)) << name;
    EXPECT_EQ(Bytes(w.file.begin() + 24, w.file.begin() + 29), (Bytes{8, 3, 0, 0, 0})) << name;

    const PillowImage d = DecodeWithPillow(dir, dir.Put(name + ".png", w.file));
    // When decoding fails, `mode` carries what the Python script printed, so the message shows the
    // cause.
    ASSERT_TRUE(d.ok) << name << ": " << d.mode;
    EXPECT_EQ(d.mode, "P") << name;
    EXPECT_EQ(d.width, s.width) << name;
    EXPECT_EQ(d.height, s.height) << name;
    EXPECT_EQ(d.interlace, 0) << name;
    // The decoder may hand back a longer palette than was written, so only the first 49 * 3 = 147
    // bytes are compared. The size is asserted first to keep that iterator range valid.
    ASSERT_GE(d.palette.size(), palette.size()) << name;
    EXPECT_EQ(Bytes(d.palette.begin(), d.palette.begin() + palette.size()), palette) << name;
    EXPECT_EQ(d.pixels, im.pixels) << name;
  }
}

TEST(PngWriter, RgbViewDecodesWithPillowToTheSamePixels) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const ScratchDir dir;
  for (const Size s : kSizes) {
    const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
    const Image im = RandomImage(s.width, s.height, 3, 256, static_cast<std::uint32_t>(s.height));
    const Written w = Write(Kind::kRgb, im);
    ASSERT_EQ(w.result, ResultCode::kOk) << name;
    ASSERT_GT(w.file.size(), 33u);
    // Colour type 2 is plain RGB, at 8 bits a component.
    EXPECT_EQ(Bytes(w.file.begin() + 24, w.file.begin() + 29), (Bytes{8, 2, 0, 0, 0})) << name;
    const PillowImage d = DecodeWithPillow(dir, dir.Put(name + ".png", w.file));
    ASSERT_TRUE(d.ok) << name << ": " << d.mode;
    EXPECT_EQ(d.mode, "RGB") << name;
    EXPECT_EQ(d.width, s.width) << name;
    EXPECT_EQ(d.height, s.height) << name;
    EXPECT_EQ(d.pixels, im.pixels) << name;
  }
}

TEST(PngWriter, Grey16DecodesWithPillowToTheSameSamples) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const ScratchDir dir;
  for (const Size s : kSizes) {
    const std::string name = std::to_string(s.width) + "x" + std::to_string(s.height);
    Image im = RandomImage(s.width, s.height, 2, 256, static_cast<std::uint32_t>(s.width + 5));
    // The extremes and a sample whose two bytes differ, in host order, at the start.
    std::vector<std::uint16_t> samples(im.pixels.size() / 2);
    // The writer takes samples in host order while a PNG stores them high byte first. Copying the
    // raw bytes into 16-bit values gives the host-order numbers that the decoded samples must
    // equal.
    std::memcpy(samples.data(), im.pixels.data(), im.pixels.size());
    // 0x0102 is 258, and with its bytes swapped it would come back as 513. The values 0 and 65535
    // read the same either way, so they test the range and not the order.
    const std::uint16_t first[] = {0x0102, 0, 65535};
    // The 1x1 image has a single sample, so the loop also stops at the end of the image.
    for (std::size_t i = 0; i < 3 && i < samples.size(); ++i) samples[i] = first[i];
    std::memcpy(im.pixels.data(), samples.data(), im.pixels.size());

    const Written w = Write(Kind::kGrey16, im);
    ASSERT_EQ(w.result, ResultCode::kOk) << name;
    ASSERT_GT(w.file.size(), 33u);
    EXPECT_EQ(Bytes(w.file.begin() + 24, w.file.begin() + 29), (Bytes{16, 0, 0, 0, 0})) << name;
    const PillowImage d = DecodeWithPillow(dir, dir.Put(name + ".png", w.file));
    ASSERT_TRUE(d.ok) << name << ": " << d.mode;
    // Pillow has more than one mode for 16-bit grey, "I" and "I;16" among them, so only the first
    // letter is checked. DecodeWithPillow fills `samples` instead of `pixels` by the same test.
    EXPECT_EQ(d.mode.rfind('I', 0), 0u) << name << ": " << d.mode;
    EXPECT_EQ(d.width, s.width) << name;
    EXPECT_EQ(d.height, s.height) << name;
    EXPECT_EQ(d.samples, samples) << name;
  }
}

TEST(PngWriter, TheTextChunksHoldWhatTheyPromise) {
  const Image im = RandomImage(7, 5, 1, 49, 1);
  // PNG's tEXt chunks are Latin-1, so bytes above 0x7F must survive in key and value alike. An
  // empty value and a newline inside a value are allowed as well.
  const std::vector<TextEntry> text = {
      {"faultmap", "-x 7 -y 5 -s 1 -f 0 -w 60 -i 10"},
      {"Software", "faultmap 1.0.0"},
      {"MinZ", "-123"},
      {"Empty", ""},
      {"Latin\xE9", "caf\xE9 and\nnew line"},
  };
  const Written w = Write(Kind::kIndexed, im, text);
  ASSERT_EQ(w.result, ResultCode::kOk);
  // Every chunk in order: the text before the image data, no time stamp.
  const std::vector<std::string> chunks = ChunkTypes(w.file);
  // IHDR, PLTE, five tEXt, at least one IDAT and IEND make nine.
  ASSERT_GE(chunks.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(chunks.begin(), chunks.begin() + 7),
            (std::vector<std::string>{"IHDR", "PLTE", "tEXt", "tEXt", "tEXt", "tEXt", "tEXt"}));
  for (std::size_t i = 7; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
  EXPECT_EQ(chunks.back(), "IEND");

  // The skip comes after the chunk checks, so those run even without Pillow.
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const ScratchDir dir;
  const PillowImage d = DecodeWithPillow(dir, dir.Put("text.png", w.file));
  ASSERT_TRUE(d.ok) << d.mode;
  ASSERT_EQ(d.text.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(d.text[i].first, text[i].key);
    EXPECT_EQ(d.text[i].second, text[i].value);
  }
}

TEST(PngWriter, PngcheckFindsNothingWrong) {
  if (!HaveProgram("/usr/bin/pngcheck")) GTEST_SKIP() << "needs pngcheck";
  const ScratchDir dir;
  for (const Kind kind : {Kind::kIndexed, Kind::kRgb, Kind::kGrey16}) {
    for (const Size s : {Size{1, 1}, Size{13, 7}, Size{320, 160}}) {
      const int bpp = kind == Kind::kIndexed ? 1 : kind == Kind::kRgb ? 3 : 2;
      const Image im = RandomImage(s.width, s.height, bpp, kind == Kind::kIndexed ? 49 : 256, 3);
      const Written w = Write(kind, im);
      ASSERT_EQ(w.result, ResultCode::kOk);
      const std::string file = dir.Put("check.png", w.file);
      // pngcheck's stderr is folded into its output, so a failing check shows the whole report.
      const CommandOutput r = RunCommand("/usr/bin/pngcheck -v '" + file + "' 2>&1");
      EXPECT_EQ(r.status, 0) << r.out;
      // A time stamp chunk would make the file depend on when it was written.
      EXPECT_EQ(r.out.find("tIME"), std::string::npos) << r.out;
    }
  }
}

TEST(PngWriter, TheSameRowsGiveTheSameBytes) {
  for (const Kind kind : {Kind::kIndexed, Kind::kRgb, Kind::kGrey16}) {
    const int bpp = kind == Kind::kIndexed ? 1 : kind == Kind::kRgb ? 3 : 2;
    const Image im = RandomImage(640, 320, bpp, kind == Kind::kIndexed ? 49 : 256, 11);
    // Two separate writes of one image must agree byte for byte, which rules out anything in the
    // file that depends on the run.
    const Written a = Write(kind, im);
    const Written b = Write(kind, im);
    ASSERT_EQ(a.result, ResultCode::kOk);
    EXPECT_EQ(a.file, b.file);
  }
}

TEST(PngWriter, EveryTuningGivesTheSamePixels) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const ScratchDir dir;
  // Tuning may change the size of a file but not what it decodes to. The last entry lets libpng
  // choose among all its row filters.
  const PngTuning tunings[] = {
      kPngTuning, kHeightmapPngTuning, kLibpngDefaultTuning, {9, 0, PNG_ALL_FILTERS, 100}};
  for (const PngTuning& t : tunings) {
    for (const Kind kind : {Kind::kIndexed, Kind::kGrey16}) {
      const Image im = RandomImage(211, 97, kind == Kind::kIndexed ? 1 : 2, 49, 21);
      const Written w = Write(kind, im, kText, &t);
      ASSERT_EQ(w.result, ResultCode::kOk);
      // The same file name serves each turn of the loop; the earlier picture is overwritten.
      const PillowImage d = DecodeWithPillow(dir, dir.Put("tuned.png", w.file));
      ASSERT_TRUE(d.ok) << d.mode;
      if (kind == Kind::kIndexed) {
        EXPECT_EQ(d.pixels, im.pixels) << "level " << t.level << ", filters " << t.filters;
      } else {
        std::vector<std::uint16_t> samples(im.pixels.size() / 2);
        std::memcpy(samples.data(), im.pixels.data(), im.pixels.size());
        EXPECT_EQ(d.samples, samples) << "level " << t.level << ", filters " << t.filters;
      }
    }
  }
}

TEST(PngWriter, RowsAreAskedForOnceFromTheTop) {
  const Image im = RandomImage(5, 11, 1, 49, 4);
  const RowSource rows = im.Rows();
  std::vector<int> asked;
  const Palette p = TestPalette();
  MemoryStream out;
  EXPECT_EQ(WriteIndexedPng(out.get(), 5, 11, p.Red, p.Green, p.Blue, kText,
                            [&](std::int32_t y) {
                              asked.push_back(y);
                              return rows(y);
                            }),
            ResultCode::kOk);
  out.TakeAfterClose();
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(PngWriter, ArgumentsOutsideTheirRangesWriteNothing) {
  const Palette p = TestPalette();
  // At 4x4 and 3 bytes a pixel the image is big enough for any of the three writers, so a refusal
  // is due to the argument under test.
  const Image im = RandomImage(4, 4, 3, 49, 5);
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::vector<TextEntry> text;
    std::size_t palette_entries;
  };
  // The key cases follow PNG's keyword rules: 1 to 79 characters, with no space at either end and
  // no two in a row. A NUL separates key from value in the chunk, so the value cannot contain one.
  const Case cases[] = {
      {"no width", 0, 4, {}, 49},
      {"no height", 4, 0, {}, 49},
      {"negative width", -4, 4, {}, 49},
      {"too wide", kMaxPngSide + 1, 1, {}, 49},
      {"too high", 1, kMaxPngSide + 1, {}, 49},
      {"empty key", 4, 4, {{"", "x"}}, 49},
      {"key of 80 characters", 4, 4, {{std::string(80, 'k'), "x"}}, 49},
      {"leading space", 4, 4, {{" key", "x"}}, 49},
      {"trailing space", 4, 4, {{"key ", "x"}}, 49},
      {"two spaces", 4, 4, {{"a  b", "x"}}, 49},
      {"control character", 4, 4, {{"a\tb", "x"}}, 49},
      {"NUL in the value", 4, 4, {{"key", std::string("a\0b", 3)}}, 49},
      {"no palette", 4, 4, {}, 0},
  };
  for (const Case& c : cases) {
    for (const Kind kind : {Kind::kIndexed, Kind::kRgb, Kind::kGrey16}) {
      // Only the indexed writer takes a palette, so the case without one means nothing to the
      // others.
      if (c.palette_entries != 49 && kind != Kind::kIndexed) continue;
      MemoryStream out;
      const std::span<const std::int32_t> r(p.Red.data(), c.palette_entries);
      const std::span<const std::int32_t> g(p.Green.data(), c.palette_entries);
      const std::span<const std::int32_t> b(p.Blue.data(), c.palette_entries);
      // Starts as success, so that the refusal has to come from the writer.
      ResultCode result = ResultCode::kOk;
      const std::string err = CaptureStderr([&] {
        result = kind == Kind::kIndexed
                     ? WriteIndexedPng(out.get(), c.width, c.height, r, g, b, c.text, im.Rows())
                 : kind == Kind::kRgb
                     ? WriteRgbPng(out.get(), c.width, c.height, c.text, im.Rows())
                     : WriteGreyPng16(out.get(), c.width, c.height, c.text, im.Rows());
      });
      EXPECT_EQ(result, ResultCode::kInvalidArgument) << c.name;
      EXPECT_TRUE(out.TakeAfterClose().empty()) << c.name;
      // libpng's default handlers print to stderr, so an empty capture shows that the writers keep
      // it quiet.
      EXPECT_EQ(err, "") << c.name;
    }
  }
  // A palette of more than 256 entries, or of components of unequal lengths.
  const std::vector<std::int32_t> big(257, 1);
  for (const auto& [r, g] :
       {std::pair{std::span<const std::int32_t>(big), std::span<const std::int32_t>(big)},
        std::pair{std::span<const std::int32_t>(p.Red),
                  std::span<const std::int32_t>(p.Green).first(48)}}) {
    MemoryStream out;
    EXPECT_EQ(WriteIndexedPng(out.get(), 4, 4, r, g, r, kText, im.Rows()),
              ResultCode::kInvalidArgument);
    EXPECT_TRUE(out.TakeAfterClose().empty());
  }
  MemoryStream out;
  // A default-constructed RowSource holds no function and must be refused before it is called.
  EXPECT_EQ(WriteRgbPng(out.get(), 4, 4, kText, RowSource{}), ResultCode::kInvalidArgument);
  EXPECT_TRUE(out.TakeAfterClose().empty());
  EXPECT_EQ(WriteRgbPng(nullptr, 4, 4, kText, im.Rows()), ResultCode::kInvalidArgument);
}

TEST(PngWriter, AFailedWriteIsAWriteErrorAndPrintsNothing) {
  const Image im = RandomImage(320, 160, 1, 49, 6);
  const Written whole = Write(Kind::kIndexed, im);
  ASSERT_EQ(whole.result, ResultCode::kOk);
  const Palette p = TestPalette();
  const std::size_t total = whole.file.size();
  // Room for nothing, for the 8-byte signature alone, for part of the file, for all but the last
  // byte, and for exactly the whole file, which must succeed.
  for (const std::size_t limit :
       {std::size_t{0}, std::size_t{8}, std::size_t{100}, total / 2, total - 1, total}) {
    LimitedStream limited(limit);
    ResultCode result = ResultCode::kOk;
    const std::string err = CaptureStderr([&] {
      result = WriteIndexedPng(limited.get(), 320, 160, p.Red, p.Green, p.Blue, kText, im.Rows());
    });
    EXPECT_EQ(result, limit >= total ? ResultCode::kOk : ResultCode::kWriteError)
        << "limit " << limit;
    EXPECT_EQ(err, "") << "limit " << limit;
    const Bytes& got = limited.written();
    // Whatever got through before the failure must be a prefix of the complete file.
    EXPECT_EQ(got, Bytes(whole.file.begin(),
                         whole.file.begin() + static_cast<std::ptrdiff_t>(got.size())))
        << "limit " << limit;
  }
  // Linux's /dev/full refuses data with a no-space error. A file this small can sit in the stdio
  // buffer, so the error may show only when the buffer is flushed.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  ResultCode result = ResultCode::kOk;
  // The image here is a temporary; it lives to the end of this full expression, which covers the
  // whole write.
  const std::string err = CaptureStderr(
      [&] { result = WriteRgbPng(full, 4, 4, kText, RandomImage(4, 4, 3, 256, 1).Rows()); });
  EXPECT_EQ(result, ResultCode::kWriteError);
  EXPECT_EQ(err, "");
}

TEST(PngWriter, ANullRowStopsTheWrite) {
  const Image im = RandomImage(6, 20, 3, 256, 7);
  const RowSource rows = im.Rows();
  // The first row, one in the middle and the last of the 20.
  for (int missing : {0, 7, 19}) {
    std::vector<int> asked;
    MemoryStream out;
    ResultCode result = ResultCode::kOk;
    const std::string err = CaptureStderr([&] {
      result = WriteRgbPng(out.get(), 6, 20, kText, [&](std::int32_t y) {
        asked.push_back(y);
        return y == missing ? nullptr : rows(y);
      });
    });
    out.TakeAfterClose();
    EXPECT_EQ(result, ResultCode::kRowMissing) << missing;
    // The missing row is the last one asked for: the writer does not go on to later rows.
    EXPECT_EQ(asked.back(), missing);
    EXPECT_EQ(err, "");
  }
}

}  // namespace
}  // namespace faultmap
