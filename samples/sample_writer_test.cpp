/*
 * Checks the heightmap writers by reading back what they wrote, either byte by byte or through
 * netpbm and Pillow. RandomSamples builds a repeatable image, Samples::Rows hands it to a writer,
 * and the output is compared with the same values. Further tests cover refused arguments, failing
 * streams and a row source that gives out partway. The tests that need outside programs skip
 * themselves when those are not installed.
 */
#include "samples/sample_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "png/png_writer.h"
#include "png/test_png.h"

namespace faultmap {
namespace {

// Host-order samples, row-major, and their rows.
struct Samples {
  std::int32_t width, height;
  std::vector<std::uint16_t> values;
  // The returned source holds a pointer to this object, not a copy of the samples, so the Samples
  // must stay alive and in place while a writer uses it.
  RowSource Rows() const {
    return [this](std::int32_t y) {
      // The cast widens y before the multiplication, so the offset is not computed in 32 bits.
      return reinterpret_cast<const std::uint8_t*>(values.data() +
                                                   static_cast<std::size_t>(y) * width);
    };
  }
};

// Random samples with the extremes and a sample of two different bytes first.
Samples RandomSamples(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  Samples s{width, height, std::vector<std::uint16_t>(static_cast<std::size_t>(width) * height)};
  std::mt19937 rng(seed);
  // The cast keeps the low 16 bits of each generator output. A fixed seed makes the same image on
  // every run, so a failure can be repeated.
  for (std::uint16_t& v : s.values) v = static_cast<std::uint16_t>(rng());
  // 0x0102 has two different bytes, so a wrong byte order turns it into 0x0201, while 0 and 65535
  // look the same in either order and test the ends of the range.
  const std::uint16_t first[] = {0x0102, 0, 65535};
  // The second bound matters for a 1x1 image, which has room for 0x0102 alone.
  for (std::size_t i = 0; i < 3 && i < s.values.size(); ++i) s.values[i] = first[i];
  return s;
}

// The order counts: the tests expect the entries back in this sequence. The first value contains
// spaces and the second a minus sign, so both must come through unchanged.
const std::vector<TextEntry> kValues = {
    {"faultmap", "-x 13 -y 7 -s 42 -f 500 -w 60 -i 10"},
    {"MinZ", "-1234"},
    {"MaxZ", "5678"},
    {"SeaLevel", "17"},
};

struct Size {
  std::int32_t width, height;
};
// Covers a single pixel, one column, one row, odd sides that differ (so swapped width and height
// show up), and a larger image.
const Size kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {13, 7}, {320, 160}};

std::string Name(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

TEST(HeightmapWriter, PgmHeaderAndBigEndianSamples) {
  const Samples s = RandomSamples(3, 2, 1);
  MemoryStream out;
  ASSERT_EQ(WritePgm16(out.get(), 3, 2, kValues, s.Rows()), ResultCode::kOk);
  const Bytes file = out.TakeAfterClose();
  const std::string header =
      "P5\n# faultmap -x 13 -y 7 -s 42 -f 500 -w 60 -i 10\n# MinZ -1234\n# MaxZ 5678\n"
      "# SeaLevel 17\n3 2\n65535\n";
  // 3 x 2 samples of 2 bytes make the 12 bytes after the header. Asserting the size first keeps
  // the indexing below within the file.
  ASSERT_EQ(file.size(), header.size() + 12);
  EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(header.size())),
            header);
  for (std::size_t i = 0; i < 6; ++i) {
    // The high byte comes first: the leading sample 0x0102 must appear as 1, then 2.
    EXPECT_EQ(file[header.size() + 2 * i], s.values[i] >> 8) << i;
    EXPECT_EQ(file[header.size() + 2 * i + 1], s.values[i] & 0xFF) << i;
  }
}

TEST(HeightmapWriter, PgmOpensInNetpbm) {
  if (!HaveProgram("/usr/bin/pamfile") || !HaveProgram("/usr/bin/pnmtoplainpnm"))
    GTEST_SKIP() << "needs netpbm's pamfile and pnmtoplainpnm";
  const ScratchDir dir;
  for (const Size size : kSizes) {
    const Samples s =
        RandomSamples(size.width, size.height, static_cast<std::uint32_t>(size.width));
    MemoryStream out;
    ASSERT_EQ(WritePgm16(out.get(), size.width, size.height, kValues, s.Rows()), ResultCode::kOk);
    const std::string file = dir.Put("h.pgm", out.TakeAfterClose());
    const CommandOutput info = RunCommand("/usr/bin/pamfile '" + file + "'");
    EXPECT_NE(info.out.find("PGM raw, " + std::to_string(size.width) + " by " +
                            std::to_string(size.height) + "  maxval 65535"),
              std::string::npos)
        << info.out;
    // The plain form spells the samples out as decimal text, so netpbm's own reading of the byte
    // order is what gets compared.
    const CommandOutput plain = RunCommand("/usr/bin/pnmtoplainpnm '" + file + "'");
    ASSERT_EQ(plain.status, 0) << Name(size);
    std::istringstream in(plain.out);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    EXPECT_EQ(magic, "P2");
    EXPECT_EQ(width, size.width);
    EXPECT_EQ(height, size.height);
    EXPECT_EQ(maxval, 65535);
    std::vector<std::uint16_t> values;
    // The loop ends when no further number can be read, so missing or surplus samples change the
    // vector's length and fail the comparison below.
    for (unsigned v; in >> v;) values.push_back(static_cast<std::uint16_t>(v));
    EXPECT_EQ(values, s.values) << Name(size);
  }
}

TEST(HeightmapWriter, Raw16IsTheLittleEndianSamplesAlone) {
  for (const Size size : kSizes) {
    const Samples s = RandomSamples(size.width, size.height, 3);
    MemoryStream out;
    ASSERT_EQ(WriteRaw16(out.get(), size.width, size.height, s.Rows()), ResultCode::kOk);
    const Bytes file = out.TakeAfterClose();
    // No header is allowed for: the size must be exactly two bytes a sample, 182 for the 13x7
    // image.
    ASSERT_EQ(file.size(), 2 * s.values.size()) << Name(size);
    // The low byte comes first, and the shift binds tighter than the |, so bytes 2 and 1 give 2 |
    // 256 = 258, which is 0x0102.
    for (std::size_t i = 0; i < s.values.size(); ++i)
      ASSERT_EQ(file[2 * i] | file[2 * i + 1] << 8, s.values[i]) << Name(size) << " at " << i;
  }
}

TEST(HeightmapWriter, PngCarriesTheSamplesAndTheValuesToRecoverTheHeights) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const ScratchDir dir;
  for (const Size size : kSizes) {
    const Samples s = RandomSamples(size.width, size.height, 4);
    MemoryStream out;
    ASSERT_EQ(WriteGreyPng16(out.get(), size.width, size.height, kValues, s.Rows()),
              ResultCode::kOk);
    const PillowImage d = DecodeWithPillow(dir, dir.Put("h.png", out.TakeAfterClose()));
    ASSERT_TRUE(d.ok) << d.mode;
    EXPECT_EQ(d.width, size.width);
    EXPECT_EQ(d.height, size.height);
    EXPECT_EQ(d.samples, s.values) << Name(size);
    // Must be an ASSERT, since the loop below indexes d.text by the positions of kValues.
    ASSERT_EQ(d.text.size(), kValues.size());
    for (std::size_t i = 0; i < kValues.size(); ++i) {
      EXPECT_EQ(d.text[i].first, kValues[i].key);
      EXPECT_EQ(d.text[i].second, kValues[i].value);
    }
  }
}

TEST(HeightmapWriter, ArgumentsOutsideTheirRangesWriteNothing) {
  const Samples s = RandomSamples(4, 4, 5);
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::vector<TextEntry> comments;
    // False for the cases whose only fault is in a comment: WriteRaw16 takes no comments and would
    // accept their 4x4 size.
    bool raw_too;
  };
  // The first three cases break the size rule and the others the comment rule, with the bad byte
  // once in a key and twice in a value. The NUL case gives its length, 2, because a string built
  // from the bare literal would stop at "1".
  const Case cases[] = {
      {"no width", 0, 4, {}, true},
      {"no height", 4, 0, {}, true},
      {"negative", -1, -1, {}, true},
      {"line end in a value", 4, 4, {{"MinZ", "1\n2"}}, false},
      {"carriage return in a key", 4, 4, {{"Mi\rnZ", "1"}}, false},
      {"NUL in a value", 4, 4, {{"MinZ", std::string("1\0", 2)}}, false},
  };
  for (const Case& c : cases) {
    MemoryStream pgm;
    EXPECT_EQ(WritePgm16(pgm.get(), c.width, c.height, c.comments, s.Rows()),
              ResultCode::kInvalidArgument)
        << c.name;
    EXPECT_TRUE(pgm.TakeAfterClose().empty()) << c.name;
    if (!c.raw_too) continue;
    MemoryStream raw;
    EXPECT_EQ(WriteRaw16(raw.get(), c.width, c.height, s.Rows()), ResultCode::kInvalidArgument)
        << c.name;
    EXPECT_TRUE(raw.TakeAfterClose().empty()) << c.name;
  }
  MemoryStream out;
  // The sizes are valid here, so the empty row source alone must cause the refusal.
  EXPECT_EQ(WriteRaw16(out.get(), 4, 4, RowSource{}), ResultCode::kInvalidArgument);
  EXPECT_TRUE(out.TakeAfterClose().empty());
  // With a null stream there is nothing to close, and the writers must return before using it.
  EXPECT_EQ(WritePgm16(nullptr, 4, 4, {}, s.Rows()), ResultCode::kInvalidArgument);
  EXPECT_EQ(WriteRaw16(nullptr, 4, 4, s.Rows()), ResultCode::kInvalidArgument);
}

TEST(HeightmapWriter, FailuresAreReportedAndNothingIsPrinted) {
  const Samples s = RandomSamples(300, 200, 6);
  for (const bool pgm : {true, false}) {
    // The image holds 300 * 200 * 2 = 120000 sample bytes, so each limit is too small for either
    // format. The largest is half of that, well past the first rows of 600 bytes.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{10}, std::size_t{60000}}) {
      LimitedStream limited(limit);
      // Starts as kOk so that the check below passes only if the writer itself returned the error.
      ResultCode result = ResultCode::kOk;
      const std::string err = CaptureStderr([&] {
        result = pgm ? WritePgm16(limited.get(), 300, 200, kValues, s.Rows())
                     : WriteRaw16(limited.get(), 300, 200, s.Rows());
      });
      EXPECT_EQ(result, ResultCode::kWriteError) << limit;
      EXPECT_EQ(err, "");
    }
    std::vector<int> asked;
    MemoryStream out;
    const RowSource rows = s.Rows();
    // Records each request before answering it, so the row that is refused appears in the list as
    // well.
    const RowSource missing_row_5 = [&](std::int32_t y) {
      asked.push_back(y);
      return y == 5 ? nullptr : rows(y);
    };
    const ResultCode result = pgm ? WritePgm16(out.get(), 300, 200, kValues, missing_row_5)
                                  : WriteRaw16(out.get(), 300, 200, missing_row_5);
    out.TakeAfterClose();
    EXPECT_EQ(result, ResultCode::kRowMissing);
    // Rows must be asked for from the top, once each, and none after the null one. Row 5 itself is
    // listed because the writer learns that it is missing only by asking.
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  }
}

}  // namespace
}  // namespace faultmap
