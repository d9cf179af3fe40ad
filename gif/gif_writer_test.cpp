/*
 * Checks the two GIF87a writers, and the two pixel walks that feed them, against bytes worked out
 * by hand, against a GIF decoder and against one another. The usual path is a column-major raster
 * filled from a fixed seed, one writer run over it into a stream held in memory, and the bytes
 * taken back once the writer has closed that stream. The literal writer and walk serve as the
 * reference for the fast ones, down to the byte at which a failing stream cuts the file. The later
 * tests turn to what goes wrong: streams that stop accepting bytes, arguments out of range, a null
 * row, two writers at once and no memory for the coder's tables.
 */
#include "gif/gif_writer.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <new>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gif/pixel_walk.h"
#include "gif/test_gif.h"
#include "image/test_palette.h"
#include "tests/sanitizers.h"

namespace faultmap {
namespace {

// Holds the bytes whatever the result was, so a test looks at `result` before it reads anything
// into `file`.
struct Encoded {
  ResultCode result;
  Bytes file;
};

// GIFEncode over the raster's rows into memory, as the driver calls it.
Encoded Encode(ColumnRaster& raster, int width, int height, int interlace = 1,
               int bits_per_pixel = 8) {
  const Palette p = TestPalette();
  MemoryStream out;
  const ResultCode result = GIFEncode(out.get(), width, height, interlace, 0, bits_per_pixel, p.Red,
                                      p.Green, p.Blue, raster.Rows(width, height));
  // GIFEncode has closed the stream by now, on failure as well as on success, so everything it
  // wrote has been flushed and can be taken.
  return {result, out.TakeAfterClose()};
}

Encoded EncodeWhole(ColumnRaster& raster, int interlace = 1, int bits_per_pixel = 8) {
  return Encode(raster, raster.width(), raster.height(), interlace, bits_per_pixel);
}

// A range that runs past the end gives no bytes at all, not a shortened piece, so a file cut short
// fails its comparison instead of being read outside the vector. In a file of 10 bytes, from 8
// with count 2 gives the last two bytes, and count 3 gives nothing.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
  if (from + count > b.size()) return {};
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The colour table bytes a file must carry for TestPalette: the palette's low 8
// bits, then zeros up to 256 entries.
Bytes ExpectedColourTable() {
  const Palette p = TestPalette();
  Bytes table;
  for (int i = 0; i < 256; ++i) {
    // The bound is tested before the index is used, so the palette is read at entries 0 to 48 and
    // nowhere beyond. Three bytes for each of 256 entries make the 768 bytes that the offsets in
    // the tests below count on.
    table.push_back(static_cast<std::uint8_t>(i < 49 ? p.Red[i] & 0xFF : 0));
    table.push_back(static_cast<std::uint8_t>(i < 49 ? p.Green[i] & 0xFF : 0));
    table.push_back(static_cast<std::uint8_t>(i < 49 ? p.Blue[i] & 0xFF : 0));
  }
  return table;
}

// Gives every cell a value from 1 to 48. The sequence of mt19937 is fixed by the C++ standard, so
// a seed names the same raster on any platform and a failing case can be run again.
void FillRandom(ColumnRaster& raster, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::int32_t& cell : raster.cells()) cell = 1 + static_cast<std::int32_t>(rng() % 48);
}

// Every pixel of a fresh literal walk over the raster, up to the first -1.
std::vector<int> Walk(ColumnRaster& raster, int width, int height, int interlace) {
  // The column stride is the raster's own height, not the height of the image, so a smaller image
  // can be walked inside a larger raster and still find the start of each column.
  PixelWalkLiteral walk(raster.cells().data(), raster.height(), width, height, interlace);
  std::vector<int> pixels;
  for (int p = walk.GIFNextPixel(); p >= 0; p = walk.GIFNextPixel()) pixels.push_back(p);
  return pixels;
}

// Every pixel of a fresh row walk over the raster's rows, up to the first empty
// span. Every span must be one whole row, and the end must repeat.
std::vector<int> WalkRows(ColumnRaster& raster, int width, int height, int interlace) {
  // The source gets sides of at least 0, while the walk below gets them as they came, since a
  // negative side is one of the things it is tested on. The source has a name of its own because
  // the walk is handed its address and uses it on every step.
  const RowSource rows = raster.Rows(width < 0 ? 0 : width, height < 0 ? 0 : height);
  RowWalk walk(&rows, width, height, interlace);
  std::vector<int> pixels;
  for (std::span<const std::uint8_t> span = walk.NextPixelSpan(); !span.empty();
       span = walk.NextPixelSpan()) {
    EXPECT_EQ(span.size(), static_cast<std::size_t>(width)) << "a span is not one row";
    pixels.insert(pixels.end(), span.begin(), span.end());
  }
  EXPECT_TRUE(walk.NextPixelSpan().empty());
  // An empty span also ends a walk whose source gave a null row. Failed tells that apart from the
  // true end, and GIFEncode depends on it to choose kRowMissing.
  EXPECT_FALSE(walk.Failed());
  return pixels;
}

// Cells of every kind a raster may hold: the program's 1 to 48, and values whose
// low 8 bits differ from themselves or are 0.
void FillAnyValues(ColumnRaster& raster, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::int32_t& cell : raster.cells()) {
    // Of eight kinds, one is any 32-bit pattern, negative ones included, one is 0, and six are the
    // usual 1 to 48. Roughly one pair of neighbours in 64 is therefore two zeros, which the test
    // with two threads needs.
    const std::uint32_t kind = rng() % 8;
    cell = kind == 0   ? static_cast<std::int32_t>(rng())
           : kind == 1 ? 0
                       : 1 + static_cast<std::int32_t>(rng() % 48);
  }
}

// The rows of a walk over a raster whose cells hold their own row number, for
// both walks (which must agree).
std::vector<int> RowOrder(int width, int height, int interlace) {
  // Reads the order of the rows back from the pixel values: at width 2 and height 3, interlaced,
  // the pixels are 0 0 2 2 1 1 and the result is 0, 2, 1. A walk gives the low 8 bits of a cell,
  // so the height must stay at 256 or less, or row 256 would read as row 0.
  ColumnRaster raster(width, height);
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) raster.at(x, y) = y;
  const std::vector<int> pixels = Walk(raster, width, height, interlace);
  EXPECT_EQ(WalkRows(raster, width, height, interlace), pixels);
  std::vector<int> rows;
  for (std::size_t i = 0; i < pixels.size(); i += static_cast<std::size_t>(width)) {
    for (int x = 1; x < width; ++x) EXPECT_EQ(pixels[i + x], pixels[i]) << "a row is split";
    rows.push_back(pixels[i]);
  }
  return rows;
}

// The parts before the code stream have fixed sizes: 13 bytes of signature and screen descriptor,
// 768 of colour table, 10 of image descriptor from 781, the code size at 791 and the data from
// 792. Sides are stored low byte first, so 320, which is 0x0140, appears as 0x40 0x01. The flag
// byte 0xF7 is 0x80 | 7 << 4 | 7 for 8 bits per pixel.
TEST(GifWriter, DefaultSizeFileLayout) {
  ColumnRaster raster(320, 160);
  FillRandom(raster, 1);
  const Encoded e = EncodeWhole(raster);
  ASSERT_EQ(e.result, ResultCode::kOk);
  // "GIF87a", screen 320 x 160, global table of 256 with 8-bit resolution, background 0
  EXPECT_EQ(Slice(e.file, 0, 13),
            (Bytes{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x40, 0x01, 0xA0, 0x00, 0xF7, 0x00, 0x00}));
  EXPECT_EQ(Slice(e.file, 13, 768), ExpectedColourTable());
  // separator, left 0, top 0, width 320, height 160, interlaced
  EXPECT_EQ(Slice(e.file, 781, 10),
            (Bytes{0x2C, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0xA0, 0x00, 0x40}));
  EXPECT_EQ(Slice(e.file, 791, 1), Bytes{0x08});  // LZW code size
  // Without this check the unsigned subtraction below would wrap round for a short file: 792 bytes
  // come before the data and 2 after it, 794 in all.
  ASSERT_GT(e.file.size(), 794u);
  const SubBlocks blocks = SplitSubBlocks(Slice(e.file, 792, e.file.size() - 794));
  EXPECT_TRUE(blocks.complete);
  EXPECT_EQ(Slice(e.file, e.file.size() - 2, 2), (Bytes{0x00, 0x3B}));  // terminator, trailer
}

TEST(GifWriter, OnePixelFile) {
  ColumnRaster raster(1, 1);
  raster.at(0, 0) = 5;
  const Encoded e = EncodeWhole(raster);
  ASSERT_EQ(e.result, ResultCode::kOk);
  // 13 + 768 + 10 + 1 bytes lead up to the data, which takes 5 with its length byte, and the
  // terminator and trailer add 2.
  ASSERT_EQ(e.file.size(), 799u);
  EXPECT_EQ(Slice(e.file, 0, 13),
            (Bytes{0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x01, 0x00, 0x01, 0x00, 0xF7, 0x00, 0x00}));
  EXPECT_EQ(Slice(e.file, 13, 768), ExpectedColourTable());
  // The three codes are 9 bits wide and packed from the low bit up. 256 sets bit 8, 5 shifted by 9
  // sets bits 9 and 11, and 257 shifted by 18 sets bits 18 and 26, which makes the bytes 0x00 0x0B
  // 0x04 0x04. The 0x04 before them is the length of the sub-block.
  EXPECT_EQ(Slice(e.file, 781, 18),
            (Bytes{0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x40,  // descriptor
                   0x08,                                                        // code size
                   0x04, 0x00, 0x0B, 0x04, 0x04,                                // 256, 5, 257
                   0x00, 0x3B}));
}

TEST(GifWriter, ZeroSizeImage) {
  struct Size {
    int width, height;
  };
  const Palette p = TestPalette();
  for (Size s : {Size{0, 0}, Size{0, 5}, Size{7, 0}}) {
    // The sides used here are below 256, so their high bytes are written out as plain zeros next
    // to each call.
    const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
    Bytes expected = {0x47, 0x49,         0x46, 0x38, 0x37, 0x61, lo(s.width),
                      0x00, lo(s.height), 0x00, 0xF7, 0x00, 0x00};
    const Bytes table = ExpectedColourTable();
    expected.insert(expected.end(), table.begin(), table.end());
    // With no pixels the stream is just the clear code and the end code. In 9-bit codes from the
    // low bit up, 256 sets bit 8 and 257 shifted by 9 sets bits 9 and 17, which gives 0x00 0x03
    // 0x02 in a sub-block of length 3.
    const Bytes tail = {0x2C, 0x00, 0x00, 0x00, 0x00, lo(s.width), 0x00, lo(s.height), 0x00, 0x40,
                        0x08,                    // code size
                        0x03, 0x00, 0x03, 0x02,  // 256, 257
                        0x00, 0x3B};
    expected.insert(expected.end(), tail.begin(), tail.end());
    // No rows and no raster at all: an image without pixels never reads one.
    MemoryStream out, literal_out;
    EXPECT_EQ(GIFEncode(out.get(), s.width, s.height, 1, 0, 8, p.Red, p.Green, p.Blue, {}),
              ResultCode::kOk)
        << s.width << "x" << s.height;
    EXPECT_EQ(out.TakeAfterClose(), expected) << s.width << "x" << s.height;
    EXPECT_EQ(GIFEncodeLiteral(literal_out.get(), s.width, s.height, 1, 0, 8, p.Red, p.Green,
                               p.Blue, {}, 0),
              GifResult::kWritten)
        << s.width << "x" << s.height;
    EXPECT_EQ(literal_out.TakeAfterClose(), expected) << s.width << "x" << s.height;
  }
}

// Small heights leave some of the four passes empty, and the walk must step over those. With 3
// rows, the pass that starts at row 4 has none, so row 2 follows row 0 directly. With 9 rows the
// passes are 0 8, then 4, then 2 6, then 1 3 5 7.
TEST(GifWriter, InterlacedRowOrder) {
  struct Case {
    int height;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {1, {0}},          {2, {0, 1}},          {3, {0, 2, 1}},
      {4, {0, 2, 1, 3}}, {5, {0, 4, 2, 1, 3}}, {9, {0, 8, 4, 2, 6, 1, 3, 5, 7}},
  };
  for (const Case& c : cases)
    for (int width : {1, 2, 5}) EXPECT_EQ(RowOrder(width, c.height, 1), c.rows) << c.height;
}

// The passes start at rows 0, 4, 2 and 1 and step by 8, 8, 4 and 2. The two widths at the end show
// that the order depends on the height alone.
TEST(GifWriter, DefaultHeightSplitsIntoPassesOf20_20_40_80Rows) {
  std::vector<int> expected;
  for (int y = 0; y < 160; y += 8) expected.push_back(y);  // 20 rows
  for (int y = 4; y < 160; y += 8) expected.push_back(y);  // 20 rows
  for (int y = 2; y < 160; y += 4) expected.push_back(y);  // 40 rows
  for (int y = 1; y < 160; y += 2) expected.push_back(y);  // 80 rows
  ASSERT_EQ(expected.size(), 160u);
  EXPECT_EQ(RowOrder(1, 160, 1), expected);
  EXPECT_EQ(RowOrder(3, 160, 1), expected);
}

TEST(GifWriter, EveryRowOnceInPassOrder) {
  // The pass of a row as the GIF standard defines interlacing.
  const auto pass_of = [](int y) { return y % 8 == 0 ? 0 : y % 8 == 4 ? 1 : y % 4 == 2 ? 2 : 3; };
  for (int height = 1; height <= 70; ++height) {
    const std::vector<int> rows = RowOrder(2, height, 1);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(height));
    std::vector<int> seen(static_cast<std::size_t>(height), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ++seen[static_cast<std::size_t>(rows[i])];
      // Neighbours are compared by pass first and by row within a pass, so the whole list must
      // rise strictly in that order. Row 6 (pass 2) may follow row 12 (pass 1), but not the other
      // way round.
      if (i > 0) {
        const bool later_pass = pass_of(rows[i]) > pass_of(rows[i - 1]);
        const bool same_pass_lower =
            pass_of(rows[i]) == pass_of(rows[i - 1]) && rows[i] > rows[i - 1];
        EXPECT_TRUE(later_pass || same_pass_lower) << "height " << height << " at " << i;
      }
    }
    // The order check alone would accept one row standing in for another, so every row from 0 to
    // height - 1 is counted as well.
    for (int count : seen) EXPECT_EQ(count, 1) << "height " << height;
  }
}

TEST(GifWriter, RowsInOrderWithoutInterlace) {
  EXPECT_EQ(RowOrder(3, 9, 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(RowOrder(1, 1, 0), (std::vector<int>{0}));
}

TEST(GifWriter, TheWriterAsksForEachRowOnceInFileOrder) {
  ColumnRaster raster(5, 11);
  FillRandom(raster, 9);
  const RowSource rows = raster.Rows(5, 11);
  const Palette p = TestPalette();
  for (int interlace : {1, 0}) {
    std::vector<int> asked;
    MemoryStream out;
    const ResultCode result =
        GIFEncode(out.get(), 5, 11, interlace, 0, 8, p.Red, p.Green, p.Blue, [&](std::int32_t y) {
          // The requests are recorded at the source itself, so a row asked for twice or out of
          // turn is noticed even when the bytes of the file come out right.
          asked.push_back(y);
          return rows(y);
        });
    EXPECT_EQ(result, ResultCode::kOk);
    out.TakeAfterClose();
    const std::vector<int> expected = interlace
                                          ? std::vector<int>{0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9}
                                          : std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(asked, expected);
  }
}

TEST(GifWriter, WalkGoesAlongEachRow) {
  // cell (x, y) holds 10 * y + x: a 3 x 3 raster, drawn as it appears on screen
  ColumnRaster raster(3, 3);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) raster.at(x, y) = 10 * y + x;
  // Three interlaced rows come in the order 0, 2, 1, which is why the values 20 to 22 stand before
  // 10 to 12.
  EXPECT_EQ(Walk(raster, 3, 3, 1), (std::vector<int>{0, 1, 2, 20, 21, 22, 10, 11, 12}));
  EXPECT_EQ(Walk(raster, 3, 3, 0), (std::vector<int>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
  // A walk over fewer rows than the raster has still reads each column's own cells.
  EXPECT_EQ(Walk(raster, 2, 2, 0), (std::vector<int>{0, 1, 10, 11}));
}

TEST(GifWriter, RowWalkHandsOutTheLiteralWalksPixels) {
  struct Case {
    int raster_width, raster_height;  // the raster may be larger than the image
    int width, height;
  };
  std::vector<Case> cases;
  for (int height = 1; height <= 17; ++height)
    for (int width : {1, 2, 3, 8, 31}) cases.push_back({width, height, width, height});
  // These sizes reach the widest side a GIF can hold, single rows and single columns, and images
  // without pixels. In 50 x 40 and 9 x 130 the image is smaller than its raster, so a walk that
  // took the image's height for the column stride would read the wrong cells.
  for (Case c : {Case{320, 160, 320, 160}, Case{1000, 700, 1000, 700}, Case{4097, 33, 4097, 33},
                 Case{1, 2000, 1, 2000}, Case{2000, 1, 2000, 1}, Case{65535, 2, 65535, 2},
                 Case{50, 40, 37, 23}, Case{9, 130, 9, 129}, Case{3, 3, 0, 3}, Case{3, 3, 3, 0},
                 Case{3, 5000, 3, 5000}, Case{700, 3001, 700, 3001}})
    cases.push_back(c);
  for (const Case& c : cases) {
    ColumnRaster raster(c.raster_width, c.raster_height);
    FillAnyValues(raster, static_cast<std::uint32_t>(c.width * 131 + c.height));
    for (int interlace : {1, 0}) {
      ASSERT_EQ(WalkRows(raster, c.width, c.height, interlace),
                Walk(raster, c.width, c.height, interlace))
          << c.width << "x" << c.height << " in a " << c.raster_width << "x" << c.raster_height
          << " raster, interlace " << interlace;
    }
  }
  // Negative sides, or no rows at all, give an empty walk, as no raster does for
  // GIFNextPixel.
  ColumnRaster raster(4, 4);
  EXPECT_TRUE(WalkRows(raster, -1, 4, 1).empty());
  EXPECT_TRUE(WalkRows(raster, 4, -1, 1).empty());
  const RowSource none;
  EXPECT_TRUE(RowWalk(&none, 4, 4, 1).NextPixelSpan().empty());
  EXPECT_TRUE(RowWalk(nullptr, 4, 4, 1).NextPixelSpan().empty());
  EXPECT_EQ(PixelWalkLiteral(nullptr, 4, 4, 4, 1).GIFNextPixel(), -1);
}

TEST(GifWriter, EndOfPixelsRepeats) {
  ColumnRaster raster(2, 3);
  for (std::int32_t& cell : raster.cells()) cell = 7;
  // The arguments after the cells are the column stride 3, then 2 columns and 3 rows, so exactly 6
  // pixels come before the end.
  PixelWalkLiteral walk(raster.cells().data(), 3, 2, 3, 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(walk.GIFNextPixel(), 7) << i;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(walk.GIFNextPixel(), -1) << "call " << i << " after the end";
  }

  // The cells are there, but a width of 0 means that the very first call already reports the end.
  PixelWalkLiteral empty(raster.cells().data(), 3, 0, 3, 1);
  EXPECT_EQ(empty.GIFNextPixel(), -1);
  EXPECT_EQ(empty.GIFNextPixel(), -1);
}

TEST(GifWriter, WalksTakenInTurnsKeepTheirOwnPlaces) {
  // Two walks of each kind over rasters unlike in size, one pixel or row of each
  // in turn: each must hand out what it hands out alone.
  ColumnRaster a(7, 13), b(5, 9);
  FillAnyValues(a, 23);
  FillAnyValues(b, 24);
  const RowSource a_rows = a.Rows(7, 13);
  const RowSource b_rows = b.Rows(5, 9);
  const std::vector<int> a_alone = Walk(a, 7, 13, 1);
  const std::vector<int> b_alone = Walk(b, 5, 9, 0);

  PixelWalkLiteral a_walk(a.cells().data(), 13, 7, 13, 1);
  PixelWalkLiteral b_walk(b.cells().data(), 9, 5, 9, 0);
  RowWalk a_row_walk(&a_rows, 7, 13, 1);
  RowWalk b_row_walk(&b_rows, 5, 9, 0);
  std::vector<int> a_pixels, b_pixels, a_row_pixels, b_row_pixels;
  // Goes on until one whole round brings nothing from any of the four walks. The longest has 7 *
  // 13 = 91 pixels, so the others are called long after their own end, and the row walks most of
  // all with 13 and 9 rows. This works because the end repeats.
  for (bool more = true; more;) {
    more = false;
    for (auto [walk, pixels] : {std::pair{&a_walk, &a_pixels}, std::pair{&b_walk, &b_pixels}}) {
      const int p = walk->GIFNextPixel();
      if (p >= 0) pixels->push_back(p);
      more = more || p >= 0;
    }
    for (auto [walk, pixels] :
         {std::pair{&a_row_walk, &a_row_pixels}, std::pair{&b_row_walk, &b_row_pixels}}) {
      const std::span<const std::uint8_t> row = walk->NextPixelSpan();
      pixels->insert(pixels->end(), row.begin(), row.end());
      more = more || !row.empty();
    }
  }
  EXPECT_EQ(a_pixels, a_alone);
  EXPECT_EQ(b_pixels, b_alone);
  EXPECT_EQ(a_row_pixels, a_alone);
  EXPECT_EQ(b_row_pixels, b_alone);
}

TEST(GifWriter, CellsGiveTheirLow8Bits) {
  // A negative cell must not read as the end of the pixels.
  ColumnRaster raster(3, 1);
  // INT32_MIN is 0x80000000, so its low 8 bits are 0, and -1 has every bit set, which gives 0xFF.
  raster.at(0, 0) = INT32_MIN;
  raster.at(1, 0) = -1;
  raster.at(2, 0) = 0x1234;
  EXPECT_EQ(Walk(raster, 3, 1, 1), (std::vector<int>{0x00, 0xFF, 0x34}));
  EXPECT_EQ(WalkRows(raster, 3, 1, 1), (std::vector<int>{0x00, 0xFF, 0x34}));
}

TEST(GifWriter, WholeFilesDecodeWithGiflib) {
  struct Case {
    int width, height, interlace;
  };
  const Case cases[] = {{320, 160, 1}, {7, 5, 1},     {6, 5, 1},   {13, 17, 1},   {1, 1, 1},
                        {1, 9, 1},     {9, 1, 1},     {1, 300, 1}, {300, 1, 1},   {1000, 700, 1},
                        {65535, 1, 1}, {2, 65535, 1}, {33, 21, 0}, {1000, 700, 0}};
  const Bytes table = ExpectedColourTable();
  for (const Case& c : cases) {
    ColumnRaster raster(c.width, c.height);
    // Values from 1 to 48 are their own low 8 bits, so the decoded pixels can be compared with the
    // cells directly further down. Cells of any value would first have to be cut to 8 bits.
    FillRandom(raster, static_cast<std::uint32_t>(c.width * 7 + c.height));
    const Encoded e = EncodeWhole(raster, c.interlace);
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
    ASSERT_EQ(e.result, ResultCode::kOk) << name;

    const DecodedGif d = DecodeGif(e.file);
    ASSERT_EQ(d.error, 0) << name;
    EXPECT_EQ(d.screen_width, c.width) << name;
    EXPECT_EQ(d.screen_height, c.height) << name;
    ASSERT_EQ(d.image_count, 1) << name;
    EXPECT_EQ(d.interlaced, c.interlace != 0) << name;
    ASSERT_EQ(d.width, c.width) << name;
    ASSERT_EQ(d.height, c.height) << name;
    ASSERT_EQ(d.colours.size(), 256u) << name;
    for (std::size_t i = 0; i < 256; ++i) {
      EXPECT_EQ(d.colours[i][0], table[3 * i]) << name << " entry " << i;
      EXPECT_EQ(d.colours[i][1], table[3 * i + 1]) << name << " entry " << i;
      EXPECT_EQ(d.colours[i][2], table[3 * i + 2]) << name << " entry " << i;
    }
    // The decoded rows are expected from top to bottom even when the file is interlaced, so row y
    // is compared with row y of the raster. Going row by row lets the first failure name the row
    // and stop there, instead of printing a whole image.
    for (int y = 0; y < c.height; ++y) {
      std::vector<int> row_in_file, row_in_raster;
      for (int x = 0; x < c.width; ++x) {
        row_in_file.push_back(d.pixels[static_cast<std::size_t>(y) * c.width + x]);
        row_in_raster.push_back(raster.at(x, y));
      }
      ASSERT_EQ(row_in_file, row_in_raster) << name << " row " << y;
    }
  }
}

TEST(GifWriter, OtherPixelDepths) {
  for (int bpp = 1; bpp <= 8; ++bpp) {
    ColumnRaster raster(37, 23);
    std::mt19937 rng(static_cast<std::uint32_t>(bpp));
    // The values stay below 2^bpp, so no bits are cut off by the writer and the decoded pixels
    // must equal the cells.
    for (std::int32_t& cell : raster.cells()) cell = static_cast<std::int32_t>(rng() % (1u << bpp));
    const Encoded e = EncodeWhole(raster, 1, bpp);
    ASSERT_EQ(e.result, ResultCode::kOk) << bpp;
    // Three bytes for each of 2^bpp entries: 6 at 1 bit, 768 at 8 bits. Everything after the table
    // moves with this size.
    const std::size_t table_bytes = std::size_t{3} << bpp;
    ASSERT_GT(e.file.size(), 13 + table_bytes + 11);
    // Both size fields hold the depth less one: 3 bits per pixel give 0x80 | 2 << 4 | 2 = 0xA2.
    EXPECT_EQ(e.file[10], 0x80 | (bpp - 1) << 4 | (bpp - 1)) << bpp;
    EXPECT_EQ(e.file[13 + table_bytes], 0x2C) << bpp;
    EXPECT_EQ(e.file[13 + table_bytes + 10], bpp < 2 ? 2 : bpp) << "code size for " << bpp;

    const DecodedGif d = DecodeGif(e.file);
    ASSERT_EQ(d.error, 0) << bpp;
    EXPECT_EQ(d.colours.size(), std::size_t{1} << bpp);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(d.pixels[static_cast<std::size_t>(y) * 37 + x], raster.at(x, y)) << bpp;
  }
}

// Which writer a test runs.
enum class Writer { kFast, kLiteral };

// One writer over the raster into `fp`, with standard error captured.
struct Outcome {
  // Only the result of the writer that ran is set. The other keeps its default, which reads as
  // success, so a test must look at the field that belongs to the writer it chose.
  ResultCode fast_result = ResultCode::kOk;
  GifResult literal_result = GifResult::kWritten;
  std::string message;
};

Outcome WriteWith(Writer writer, ColumnRaster& raster, std::FILE* fp, int width, int height,
                  int interlace = 1, int bits_per_pixel = 8) {
  const Palette p = TestPalette();
  Outcome o;
  o.message = CaptureStderr([&] {
    if (writer == Writer::kFast) {
      o.fast_result = GIFEncode(fp, width, height, interlace, 0, bits_per_pixel, p.Red, p.Green,
                                p.Blue, raster.Rows(width, height));
    } else {
      // The stride passed is the raster's real column height. When a test asks for more rows than
      // that, the stride is smaller than the image's height and the writer refuses the call.
      o.literal_result = GIFEncodeLiteral(fp, width, height, interlace, 0, bits_per_pixel, p.Red,
                                          p.Green, p.Blue, raster.cells(), raster.height());
    }
  });
  return o;
}

TEST(GifWriter, AWriteErrorIsReportedOnceByTheLiteralWriterAndNotAtAllByTheFastOne) {
  ColumnRaster raster(320, 160);
  FillRandom(raster, 2);
  for (const char* mode : {"full device", "read-only stream"}) {
    for (const Writer writer : {Writer::kFast, Writer::kLiteral}) {
      // Opening /dev/full succeeds and its writes fail for want of space, which shows when a
      // buffer is flushed. A stream opened for reading refuses the first byte put into it. The
      // writers thus meet both a late failure and an immediate one.
      std::FILE* fp = std::string(mode) == "full device" ? std::fopen("/dev/full", "wb")
                                                         : std::fopen("/dev/null", "rb");
      ASSERT_NE(fp, nullptr);
      const Outcome o = WriteWith(writer, raster, fp, 320, 160);
      if (writer == Writer::kFast) {
        EXPECT_EQ(o.fast_result, ResultCode::kWriteError) << mode;
        EXPECT_EQ(o.message, "") << mode;
      } else {
        EXPECT_EQ(o.literal_result, GifResult::kWriteErrorReported) << mode;
        EXPECT_EQ(o.message, "error writing output file") << mode;
      }
    }
  }
}

TEST(GifWriter, WhereTheWritesStopDecidesTheResult) {
  ColumnRaster raster(320, 160);
  FillRandom(raster, 3);
  // The file written without a limit supplies the length that the limits are counted from, and
  // also the bytes that every shortened file must begin with.
  const Bytes whole = EncodeWhole(raster).file;
  const std::size_t total = whole.size();
  ASSERT_GT(total, 20000u);  // several stream buffers: some writes fail mid-stream

  struct Case {
    std::size_t limit;
    ResultCode fast;
    GifResult literal;
    const char* literal_message;
  };
  // The code stream ends two bytes before the end of the file. With total - 3 its last byte is the
  // first one lost, so the literal coder still sees the failure and prints its message. From total
  // - 2 on, the loss comes after the coder has finished.
  const Case cases[] = {
      {0, ResultCode::kWriteError, GifResult::kWriteErrorReported, "error writing output file"},
      {100, ResultCode::kWriteError, GifResult::kWriteErrorReported, "error writing output file"},
      {total / 2, ResultCode::kWriteError, GifResult::kWriteErrorReported,
       "error writing output file"},
      {total - 3, ResultCode::kWriteError, GifResult::kWriteErrorReported,
       "error writing output file"},
      // Only the terminator and trailer are lost: the code stream saw no error.
      {total - 2, ResultCode::kWriteError, GifResult::kCloseFailed, ""},
      {total - 1, ResultCode::kWriteError, GifResult::kCloseFailed, ""},
      {total, ResultCode::kOk, GifResult::kWritten, ""},
  };
  for (const Case& c : cases) {
    for (const Writer writer : {Writer::kFast, Writer::kLiteral}) {
      LimitedStream limited(c.limit);
      const Outcome o = WriteWith(writer, raster, limited.get(), 320, 160);
      if (writer == Writer::kFast) {
        EXPECT_EQ(o.fast_result, c.fast) << "limit " << c.limit;
        EXPECT_EQ(o.message, "") << "limit " << c.limit;
      } else {
        EXPECT_EQ(o.literal_result, c.literal) << "limit " << c.limit;
        EXPECT_EQ(o.message, c.literal_message) << "limit " << c.limit;
      }
      // What got through may have any length but must be a prefix of the whole file: a failure may
      // cut the output short, not alter the bytes before the cut.
      EXPECT_EQ(limited.written(), Slice(whole, 0, limited.written().size()))
          << "limit " << c.limit;
    }
  }
}

TEST(GifWriter, FastWriterWritesTheLiteralFile) {
  struct Case {
    int width, height, interlace, bits_per_pixel;
    bool any_values;  // cells beyond 1..48, zeros among them
  };
  std::vector<Case> cases;
  for (int height = 1; height <= 17; ++height)
    for (int width : {1, 2, 7, 64}) cases.push_back({width, height, 1, 8, height % 2 == 0});
  for (Case c :
       {Case{320, 160, 1, 8, false}, Case{320, 160, 0, 8, false}, Case{320, 160, 1, 8, true},
        Case{1000, 700, 1, 8, false}, Case{1000, 700, 1, 8, true}, Case{2048, 1024, 1, 8, false},
        Case{65535, 1, 1, 8, false}, Case{1, 65535, 1, 8, true}, Case{0, 0, 1, 8, false},
        Case{700, 3001, 1, 8, false}, Case{700, 3001, 0, 8, true}, Case{0, 9, 1, 8, false}})
    cases.push_back(c);
  // Values up to 48 need 6 bits, so at lower depths these cases also compare how the writers cut a
  // pixel down to its low bits. At 4 bits, for example, 37 becomes 5.
  for (int bpp = 1; bpp <= 8; ++bpp) {
    cases.push_back({37, 23, 1, bpp, false});
    cases.push_back({37, 23, 1, bpp, true});
  }
  for (const Case& c : cases) {
    ColumnRaster raster(c.width, c.height);
    const auto seed = static_cast<std::uint32_t>(c.width * 17 + c.height + c.bits_per_pixel);
    if (c.any_values) {
      FillAnyValues(raster, seed);
    } else {
      FillRandom(raster, seed);
    }
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " interlace " + std::to_string(c.interlace) + ", " +
                             std::to_string(c.bits_per_pixel) + " bits" +
                             (c.any_values ? ", any values" : "");
    MemoryStream fast, literal;
    const Outcome f = WriteWith(Writer::kFast, raster, fast.get(), c.width, c.height, c.interlace,
                                c.bits_per_pixel);
    const Outcome l = WriteWith(Writer::kLiteral, raster, literal.get(), c.width, c.height,
                                c.interlace, c.bits_per_pixel);
    EXPECT_EQ(l.literal_result, GifResult::kWritten) << name;
    EXPECT_EQ(f.fast_result, ResultCode::kOk) << name;
    ASSERT_EQ(fast.TakeAfterClose(), literal.TakeAfterClose()) << name;
  }
}

TEST(GifWriter, FastWriterFailsWhereTheLiteralOneDoes) {
  for (const bool any_values : {false, true}) {
    ColumnRaster raster(320, 160);
    if (any_values) {
      FillAnyValues(raster, 4);
    } else {
      FillRandom(raster, 4);
    }
    const std::size_t total = EncodeWhole(raster).file.size();
    // The limits cut the file at the edges of its parts: 13 ends the screen descriptor, 781 the
    // colour table and 792 the code size byte. The last four go from the final byte of the code
    // stream to no cut at all.
    std::vector<std::size_t> limits = {0,    1,    13,   780,       781,       792,       793,
                                       4095, 4096, 4097, total - 3, total - 2, total - 1, total};
    // Steps of 1999 from 7 spread further cuts over the whole code stream, without regard to where
    // its sub-blocks begin.
    for (std::size_t limit = 7; limit < total; limit += 1999) limits.push_back(limit);
    for (std::size_t limit : limits) {
      LimitedStream fast(limit), literal(limit);
      const Outcome f = WriteWith(Writer::kFast, raster, fast.get(), 320, 160);
      const Outcome l = WriteWith(Writer::kLiteral, raster, literal.get(), 320, 160);
      const std::string name =
          std::string(any_values ? "any values" : "1 to 48") + ", limit " + std::to_string(limit);
      // Compared as success or failure only, because the enums divide failures differently: the
      // fast writer has one kWriteError where the literal one separates a failure in the code
      // stream from one after it.
      EXPECT_EQ(f.fast_result == ResultCode::kOk, l.literal_result == GifResult::kWritten) << name;
      EXPECT_EQ(f.message, "") << name;
      EXPECT_EQ(fast.written(), literal.written()) << name;
    }
  }
}

TEST(GifWriter, ArgumentsOutsideTheirRangesWriteNothing) {
  ColumnRaster raster(10, 10);
  struct Case {
    const char* name;
    int width, height, bpp;
    bool fast_accepts;  // a size only the literal writer's raster cannot hold
  };
  // The two cases beyond 16 bits set the other side to 0. An image without pixels passes the
  // raster check whatever its size, so the refusal can only come from the range of the side
  // itself.
  const Case cases[] = {
      {"0 bits per pixel", 10, 10, 0, false},      {"9 bits per pixel", 10, 10, 9, false},
      {"negative width", -1, 10, 8, false},        {"negative height", 10, -1, 8, false},
      {"both negative", -2, -3, 8, false},         {"wider than 16 bits", 65536, 0, 8, false},
      {"higher than 16 bits", 0, 65536, 8, false}, {"wider than the raster", 11, 10, 8, true},
      {"higher than the raster", 10, 11, 8, true},
  };
  for (const Case& c : cases) {
    for (const Writer writer : {Writer::kFast, Writer::kLiteral}) {
      // GIFEncode is given rows and has no raster size to compare with, so these two cases are for
      // the literal writer alone. There, 11 columns at stride 10 would need 10 * 10 + 10 = 110
      // cells out of 100, and 11 rows are more than the stride.
      if (writer == Writer::kFast && c.fast_accepts) continue;
      MemoryStream out;
      const Outcome o = WriteWith(writer, raster, out.get(), c.width, c.height, 1, c.bpp);
      if (writer == Writer::kFast) {
        EXPECT_EQ(o.fast_result, ResultCode::kInvalidArgument) << c.name;
      } else {
        EXPECT_EQ(o.literal_result, GifResult::kInvalidArguments) << c.name;
      }
      EXPECT_TRUE(out.TakeAfterClose().empty()) << c.name;
      EXPECT_EQ(o.message, "") << c.name;
    }
  }
  const Palette p = TestPalette();
  // With a null stream there is nothing to close and nothing to read back, so the result is all
  // that can be checked.
  EXPECT_EQ(GIFEncode(nullptr, 10, 10, 1, 0, 8, p.Red, p.Green, p.Blue, raster.Rows(10, 10)),
            ResultCode::kInvalidArgument);
  EXPECT_EQ(GIFEncodeLiteral(nullptr, 10, 10, 1, 0, 8, p.Red, p.Green, p.Blue, raster.cells(), 10),
            GifResult::kInvalidArguments);
}

TEST(GifWriter, NothingToReadThePixelsFrom) {
  const Palette p = TestPalette();
  MemoryStream out;
  EXPECT_EQ(GIFEncode(out.get(), 3, 3, 1, 0, 8, p.Red, p.Green, p.Blue, RowSource{}),
            ResultCode::kInvalidArgument);
  EXPECT_TRUE(out.TakeAfterClose().empty());

  // A raster too short for its column stride, or a stride shorter than a column.
  const std::vector<std::int32_t> cells(9, 1);
  struct Case {
    std::size_t cells;
    std::int64_t stride;
    GifResult result;
  };
  // A 3 x 3 image needs a stride of at least 3 and 2 * stride + 3 cells. Stride 3 needs 9, so 9
  // cells fit and 8 do not; stride 4 needs 11. Stride 2 is shorter than a column, and stride 10 is
  // larger than the whole raster.
  const Case cases[] = {
      {9, 3, GifResult::kWritten},           {8, 3, GifResult::kInvalidArguments},
      {9, 2, GifResult::kInvalidArguments},  {0, 3, GifResult::kInvalidArguments},
      {9, 10, GifResult::kInvalidArguments}, {9, 4, GifResult::kInvalidArguments}};
  for (const Case& c : cases) {
    MemoryStream literal;
    EXPECT_EQ(GIFEncodeLiteral(literal.get(), 3, 3, 1, 0, 8, p.Red, p.Green, p.Blue,
                               std::span(cells.data(), c.cells), c.stride),
              c.result)
        << c.cells << " cells, stride " << c.stride;
    literal.TakeAfterClose();
  }
}

TEST(GifWriter, ANullRowStopsTheWrite) {
  ColumnRaster raster(6, 20);
  FillRandom(raster, 5);
  const RowSource rows = raster.Rows(6, 20);
  const Palette p = TestPalette();
  // In interlaced order these are the first row asked for, the second, and the last of all, as the
  // final pass takes the odd rows up to 19.
  for (int missing : {0, 8, 19}) {
    std::vector<int> asked;
    MemoryStream out;
    const ResultCode result =
        GIFEncode(out.get(), 6, 20, 1, 0, 8, p.Red, p.Green, p.Blue, [&](std::int32_t y) {
          asked.push_back(y);
          return y == missing ? nullptr : rows(y);
        });
    EXPECT_EQ(result, ResultCode::kRowMissing) << "row " << missing;
    EXPECT_EQ(asked.back(), missing) << "no row is asked for after the null one";
    // Some bytes are there even when row 0 is the null one, because the head is written before the
    // first row is asked for and the trailer is written after the walk has stopped.
    EXPECT_FALSE(out.TakeAfterClose().empty()) << "the stream is closed";
  }
}

// The whole file one writer makes of a raster, by its rows or its cells.
Bytes WriteFile(Writer writer, ColumnRaster& raster, const RowSource& rows, int interlace) {
  // The test below calls this from two threads at once. The palette and the stream are local to
  // the call, and each thread passes a raster and rows that the other does not use.
  const Palette p = TestPalette();
  MemoryStream out;
  if (writer == Writer::kFast) {
    EXPECT_EQ(GIFEncode(out.get(), raster.width(), raster.height(), interlace, 0, 8, p.Red, p.Green,
                        p.Blue, rows),
              ResultCode::kOk);
  } else {
    EXPECT_EQ(GIFEncodeLiteral(out.get(), raster.width(), raster.height(), interlace, 0, 8, p.Red,
                               p.Green, p.Blue, raster.cells(), raster.height()),
              GifResult::kWritten);
  }
  return out.TakeAfterClose();
}

TEST(GifWriter, TwoThreadsWriteTheirOwnStreams) {
  // Two maps unlike in size, values and interlacing. The second's rows hold pairs
  // of zeros, where the fast coder hands its stream over to the literal loop.
  ColumnRaster first(1000, 700), second(1237, 511);
  FillRandom(first, 21);
  FillAnyValues(second, 22);
  const RowSource first_rows = first.Rows(first.width(), first.height());
  const RowSource second_rows = second.Rows(second.width(), second.height());
  // Row 0 is searched for two neighbours whose low 8 bits are both 0. The assertion after the loop
  // makes sure that the case described above really occurs, so that a different seed or filling
  // cannot quietly take it out of the test.
  bool zero_pair = false;
  for (int x = 1; x < second.width() && !zero_pair; ++x)
    zero_pair = (second.at(x - 1, 0) & 0xFF) == 0 && (second.at(x, 0) & 0xFF) == 0;
  ASSERT_TRUE(zero_pair);

  constexpr int kRounds = 3;
  struct Pair {
    Writer first, second;
  };
  for (const Pair pair :
       {Pair{Writer::kFast, Writer::kFast}, Pair{Writer::kLiteral, Writer::kLiteral},
        Pair{Writer::kFast, Writer::kLiteral}, Pair{Writer::kLiteral, Writer::kFast}}) {
    const std::string name = std::string(pair.first == Writer::kFast ? "fast" : "literal") +
                             " beside " + (pair.second == Writer::kFast ? "fast" : "literal");
    const Bytes first_alone = WriteFile(pair.first, first, first_rows, 1);
    const Bytes second_alone = WriteFile(pair.second, second, second_rows, 0);
    // If both files were alike, output that ended up in the wrong stream would go unnoticed.
    ASSERT_NE(first_alone, second_alone);

    // Both start at once and write several files each, so that their writes overlap.
    std::vector<Bytes> first_files(kRounds), second_files(kRounds);
    // Starting a thread takes time, during which the main thread could be well into its first
    // file. The latch holds both back until each has arrived.
    std::latch start(2);
    std::thread other([&] {
      start.arrive_and_wait();
      for (Bytes& file : first_files) file = WriteFile(pair.first, first, first_rows, 1);
    });
    start.arrive_and_wait();
    for (Bytes& file : second_files) file = WriteFile(pair.second, second, second_rows, 0);
    // The join must come before the comparison: until then the other thread may still be filling
    // `first_files`.
    other.join();
    for (int k = 0; k < kRounds; ++k) {
      EXPECT_EQ(first_files[k], first_alone) << name << ", round " << k;
      EXPECT_EQ(second_files[k], second_alone) << name << ", round " << k;
    }
  }
}

// The virtual memory the process has now, in bytes.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  // The first field of statm is the total program size, counted in pages.
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Both writers with the address space used up and the heap's free memory taken:
// 0 when each threw std::bad_alloc with no byte written and its stream closed,
// else 1 (and what went wrong on stderr). Only for a child process.
int WriteStarved() {
  // What one stream has received and whether it was closed. The callbacks below reach it through
  // the cookie.
  struct Seen {
    std::size_t bytes = 0;
    bool closed = false;
  } seen[2];
  cookie_io_functions_t io{};
  // A byte put into the stream may wait in its buffer and arrive here only at the close. As the
  // writers close their streams on this path too, such a byte is still counted before the result
  // is judged.
  io.write = [](void* cookie, const char*, std::size_t n) -> ssize_t {
    static_cast<Seen*>(cookie)->bytes += n;
    return static_cast<ssize_t>(n);
  };
  io.close = [](void* cookie) {
    static_cast<Seen*>(cookie)->closed = true;
    return 0;
  };
  std::FILE* fast = fopencookie(&seen[0], "wb", io);
  std::FILE* literal = fopencookie(&seen[1], "wb", io);
  const Palette p = TestPalette();
  ColumnRaster raster(64, 32);
  FillRandom(raster, 25);
  const RowSource rows = raster.Rows(64, 32);
  std::vector<void*> held;
  // The room for the pointers is taken now, because push_back could not grow the vector once
  // memory has run out. The streams, the palette, the raster and its rows are made ahead of the
  // limit for the same reason.
  held.reserve(std::size_t{1} << 16);

  const rlim_t in_use = AddressSpaceInUse();
  // The limit equals what is already mapped, so the process can map nothing more. Lowering the
  // hard limit as well cannot be undone by an ordinary process, which is one reason to run this in
  // a child.
  const struct rlimit limit = {in_use, in_use};
  setrlimit(RLIMIT_AS, &limit);
  // What the heap still has free is taken in large blocks first, then in smaller ones that fit the
  // gaps left over. Stopping at 256 bytes leaves just scraps, far less than the 30 KB of tables
  // the literal coder needs, let alone the 4 MiB of the fast one.
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{256}}) {
    while (held.size() < held.capacity()) {
      void* block = std::malloc(size);
      if (block == nullptr) break;
      held.push_back(block);
    }
  }

  int threw = 0;
  try {
    GIFEncode(fast, 64, 32, 1, 0, 8, p.Red, p.Green, p.Blue, rows);
  } catch (const std::bad_alloc&) {
    ++threw;
  }
  // A try block of its own, so that the exception from the first writer does not keep the second
  // from running.
  try {
    GIFEncodeLiteral(literal, 64, 32, 1, 0, 8, p.Red, p.Green, p.Blue, raster.cells(), 32);
  } catch (const std::bad_alloc&) {
    ++threw;
  }
  // Released only after both writers have run, or the second would find the memory it is meant to
  // be refused.
  for (void* block : held) std::free(block);
  if (threw != 2) {
    std::fprintf(stderr, "%d of 2 writers refused\n", threw);
    return 1;
  }
  for (const Seen& s : seen) {
    if (s.bytes != 0 || !s.closed) {
      std::fputs(s.bytes != 0 ? "bytes written\n" : "stream left open\n", stderr);
      return 1;
    }
  }
  return 0;
}

// The "threadsafe" style runs the writers in a fresh process, whose heap holds
// little that they could be served from once the address space is used up.
TEST(GifWriterDeathTest, TablesThatCannotBeAllocatedThrowBeforeAByteIsWritten) {
  if (testing::kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child leaves through _Exit, which runs no exit handlers or static destructors while the
  // address space is still capped. The pattern demands an empty standard error, so anything
  // printed in the child, the reasons given by WriteStarved included, fails the test.
  EXPECT_EXIT(std::_Exit(WriteStarved()), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace faultmap
