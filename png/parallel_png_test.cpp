/*
 * Checks the piecewise PNG writers end to end, by writing generated pictures into memory and
 * taking the files apart again. A seeded picture goes through a writer as a RowSource or as
 * SharedRows, and the bytes that come back are inflated with zlib, compared with a literal
 * filtering, with a libpng-written file or with a run at another thread count, or decoded by
 * Pillow and pngcheck. Later tests watch how rows are requested and what happens with bad
 * arguments, streams that run full, missing rows and failed allocations. The writer closes the
 * stream itself, so the tests take a stream's bytes after the write and do not close it.
 */
#include "png/parallel_png.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "image/test_palette.h"
#include "png/png_chunks.h"
#include "png/png_writer.h"
#include "png/test_png.h"

namespace faultmap {
namespace {

enum class Kind { kIndexed, kRgb, kGrey16 };

// Serves as the distance of the sub filter's left neighbour too, so it must match the pixel layout
// in MakePicture.
int PixelBytes(Kind kind) { return kind == Kind::kIndexed ? 1 : kind == Kind::kRgb ? 3 : 2; }
const char* NameOf(Kind kind) {
  return kind == Kind::kIndexed ? "indexed" : kind == Kind::kRgb ? "rgb" : "grey16";
}

// A row-major image as the writers take it (16-bit samples in host order).
struct Picture {
  Kind kind;
  std::int32_t width, height;
  // Tightly packed, with no padding between rows: row y starts at y * RowBytes().
  Bytes pixels;
  std::int64_t RowBytes() const { return std::int64_t{width} * PixelBytes(kind); }
  // The returned source holds `this` and points into `pixels`, so the Picture must stay alive and
  // in place, and its pixels unresized, until the write is over. The offset is computed in 64 bits
  // because RowBytes() is.
  RowSource Rows() const {
    return [this](std::int32_t y) { return pixels.data() + y * RowBytes(); };
  }
  std::string Name() const {
    return std::string(NameOf(kind)) + " " + std::to_string(width) + "x" + std::to_string(height);
  }
};

// Runs of a few values, as maps have, broken often enough to need every part
// of the coder: indices below 49, RGB of those runs, smooth 16-bit ramps with
// noise in the low byte.
Picture MakePicture(Kind kind, std::int32_t width, std::int32_t height, std::uint32_t seed) {
  Picture p{kind, width, height, {}};
  // The standard fixes mt19937's output, so a seed gives the same picture on each run, which the
  // tests rely on when they compare files written separately.
  std::mt19937 rng(seed);
  const std::int64_t samples = std::int64_t{width} * height;
  p.pixels.resize(static_cast<std::size_t>(samples * PixelBytes(kind)));
  std::uint32_t value = 0;
  for (std::int64_t i = 0; i < samples; ++i) {
    // A new value is drawn for about one sample in seven, so runs average some seven samples.
    // Until the first draw the value is 0.
    if (rng() % 7 == 0) value = rng();
    switch (kind) {
      case Kind::kIndexed: p.pixels[i] = static_cast<std::uint8_t>(value % 49); break;
      case Kind::kRgb:
        // The channels take bytes 0, 1 and 2 of the value, each with its own noise of 0 to 2. The
        // cast wraps, so 255 + 2 is stored as 1.
        for (int c = 0; c < 3; ++c)
          p.pixels[3 * i + c] = static_cast<std::uint8_t>((value >> (8 * c)) + (rng() % 3));
        break;
      case Kind::kGrey16: {
        // The ramp reaches 299, so it carries into the high byte, and the cast wraps at 16 bits:
        // 0xFF00 + 299 + 4 = 65583 is stored as 47.
        const auto s = static_cast<std::uint16_t>((value & 0xFF00) + i % 300 + rng() % 5);
        // Copied as bytes because the buffer holds bytes; this leaves the sample in host order, as
        // the 16-bit writer expects.
        std::memcpy(&p.pixels[2 * i], &s, 2);
        break;
      }
    }
  }
  return p;
}

// Two entries, so that the order of the tEXt chunks is compared as well as their content.
const std::vector<TextEntry> kText = {
    {"faultmap", "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10"},
    {"Software", "faultmap 1.0.0"},
};

// What a write returned, with the bytes that reached the stream, which are kept for failed writes
// too.
struct Written {
  ResultCode result;
  Bytes file;
};

// Through a RowSource, or through SharedRows filled on every thread.
template <typename Rows>
ResultCode WriteRows(std::FILE* fp, const Picture& p, const Rows& rows, int threads) {
  // The palette lives until the write returns, which the spans made from it need.
  const Palette pal = TestPalette();
  switch (p.kind) {
    case Kind::kIndexed:
      return WriteIndexedPngInPieces(fp, p.width, p.height, pal.Red, pal.Green, pal.Blue, kText,
                                     rows, threads);
    case Kind::kRgb: return WriteRgbPngInPieces(fp, p.width, p.height, kText, rows, threads);
    case Kind::kGrey16: return WriteGreyPng16InPieces(fp, p.width, p.height, kText, rows, threads);
  }
  // Reached only for a value outside the enumerators; the switch returns for each of the three.
  return ResultCode::kInvalidArgument;
}

// Keeps a reference to `p`, which must outlive the rows. Several threads may call the fill at
// once: it only reads the picture and writes to the caller's buffer, so it needs no lock. The
// empty second member means no progress reports.
SharedRows SharedOf(const Picture& p) {
  return {[&p](std::int32_t y, std::uint8_t* out) {
            std::memcpy(out, p.pixels.data() + y * p.RowBytes(),
                        static_cast<std::size_t>(p.RowBytes()));
            return true;
          },
          {}};
}

// The bytes are taken in a statement of their own after the write, since the stream has to be
// closed first. Both branches should give the same file for the same picture.
Written WriteInPieces(const Picture& p, int threads, bool shared = false) {
  MemoryStream out;
  const ResultCode r = shared ? WriteRows(out.get(), p, SharedOf(p), threads)
                              : WriteRows(out.get(), p, p.Rows(), threads);
  return {r, out.TakeAfterClose()};
}

// The reference file, made by png_writer.h from the same pixels, palette and text as WriteInPieces
// uses.
Written WriteWithLibpng(const Picture& p) {
  const Palette pal = TestPalette();
  MemoryStream out;
  ResultCode r = ResultCode::kInvalidArgument;
  switch (p.kind) {
    case Kind::kIndexed:
      r = WriteIndexedPng(out.get(), p.width, p.height, pal.Red, pal.Green, pal.Blue, kText,
                          p.Rows());
      break;
    case Kind::kRgb: r = WriteRgbPng(out.get(), p.width, p.height, kText, p.Rows()); break;
    case Kind::kGrey16: r = WriteGreyPng16(out.get(), p.width, p.height, kText, p.Rows()); break;
  }
  return {r, out.TakeAfterClose()};
}

// Each byte is widened to unsigned before its shift; a plain promotion to int would move a top
// byte of 0x80 or more into the sign bit. The caller makes sure that at + 3 is inside the buffer.
std::uint32_t Be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A file's chunks: type and data, in order.
struct Chunk {
  std::string type;
  Bytes data;
  // The checksum as stored in the file, not recomputed here.
  std::uint32_t crc;
};
std::vector<Chunk> ChunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  // Skips the 8-byte signature. A chunk is its data plus 12 bytes of length, type and CRC: IHDR
  // with 13 data bytes starts at 8, so the next chunk starts at 33. The file must be whole,
  // because the stated length decides where the data ends.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = Be32(file, at);
    chunks.push_back({std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                      Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)),
                      Be32(file, at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

// The filtered rows as PNG defines them, byte by byte: the literal form of the
// writer's filtering (sub for indexed and 16-bit, none for RGB).
Bytes FilteredLiteral(const Picture& p) {
  const int bpp = PixelBytes(p.kind);
  // Repeats the filter choice of the writers' default tunings; a default changed in parallel_png.h
  // must be changed here too.
  const bool sub = p.kind != Kind::kRgb;
  Bytes out;
  for (std::int32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.pixels.data() + y * p.RowBytes();
    // A copy, because the swap below must not touch the picture, which is still needed in host
    // order.
    Bytes file_order(row, row + p.RowBytes());
    // The filter works on bytes as they stand in the file, so samples become big-endian before any
    // subtraction.
    if (p.kind == Kind::kGrey16 && std::endian::native == std::endian::little) {
      for (std::size_t i = 0; i + 1 < file_order.size(); i += 2)
        std::swap(file_order[i], file_order[i + 1]);
    }
    out.push_back(sub ? 1 : 0);
    for (std::size_t i = 0; i < file_order.size(); ++i) {
      // Subtracts the unfiltered byte one pixel back, or 0 in the first pixel, and wraps modulo
      // 256. For 16-bit samples 0x0102 and 0x0103 the file bytes 01 02 01 03 become 01 02 00 01.
      const std::uint8_t left = sub && i >= static_cast<std::size_t>(bpp) ? file_order[i - bpp] : 0;
      out.push_back(static_cast<std::uint8_t>(file_order[i] - left));
    }
  }
  return out;
}

// The sizes every writer meets: tiny ones, a width of 1, a height of 9, and the
// filtered data exactly one piece (1024 x (1023 + 1) bytes; 1024 x (3 x 341 + 1)),
// one byte more (17 x (61680 + 1) = 2^20 + 1; 17 x (3 x 20560 + 1)), several
// pieces, and rows longer than a piece.
struct Case {
  Kind kind;
  std::int32_t width, height;
};
// Piece counts follow from height x (row bytes + 1): 1023 x 3100 indexed is 3100 x 1024 = 3174400
// bytes, so four pieces. The 600000-wide 16-bit and 400000-wide RGB rows are 1200001 bytes each,
// so a piece ends inside the first row.
const Case kCases[] = {
    {Kind::kIndexed, 1, 1},       {Kind::kRgb, 1, 1},           {Kind::kGrey16, 1, 1},
    {Kind::kIndexed, 6, 5},       {Kind::kRgb, 6, 5},           {Kind::kGrey16, 6, 5},
    {Kind::kIndexed, 1, 300},     {Kind::kGrey16, 1, 300},      {Kind::kRgb, 13, 9},
    {Kind::kIndexed, 1023, 1024}, {Kind::kRgb, 341, 1024},      {Kind::kIndexed, 61680, 17},
    {Kind::kRgb, 20560, 17},      {Kind::kIndexed, 1023, 3100}, {Kind::kRgb, 777, 1500},
    {Kind::kGrey16, 999, 1601},   {Kind::kGrey16, 600000, 2},   {Kind::kRgb, 400000, 3},
};

TEST(ParallelPng, TheImageDataIsOneZlibStreamOfTheFilteredRows) {
  for (const Case& c : kCases) {
    const Picture p = MakePicture(c.kind, c.width, c.height, static_cast<std::uint32_t>(c.width));
    const Written w = WriteInPieces(p, 3);
    ASSERT_EQ(w.result, ResultCode::kOk) << p.Name();
    Bytes stream;
    const std::vector<Chunk> chunks = ChunksOf(w.file);
    std::size_t idats = 0;
    for (const Chunk& ch : chunks) {
      if (ch.type != "IDAT") continue;
      ++idats;
      stream.insert(stream.end(), ch.data.begin(), ch.data.end());
    }
    // Every IDAT chunk but the last one is full.
    EXPECT_EQ(idats, (stream.size() + kIdatChunkBytes - 1) / kIdatChunkBytes) << p.Name();
    // zlib checks the header and the Adler-32 of the whole.
    const Bytes expected = FilteredLiteral(p);
    // One byte of room beyond the expected size, so a stream that inflates to one byte too many
    // shows up as a different length; a longer one makes uncompress fail.
    Bytes got(expected.size() + 1);
    uLongf got_size = got.size();
    ASSERT_EQ(uncompress(got.data(), &got_size, stream.data(), stream.size()), Z_OK) << p.Name();
    // Cut to the inflated length, so that the comparison covers the size as well as the bytes.
    got.resize(got_size);
    EXPECT_TRUE(got == expected) << p.Name();
    // A zlib header read as a big-endian number is a multiple of 31; 0x78 0x9C, for instance, is
    // 30876 = 31 x 996.
    EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0) << p.Name();
  }
}

// The pieces are summed with libdeflate's Adler-32; zlib's is the reference.
// Lengths about the vector widths and zlib's 5552-byte stretch between
// reductions, on bytes of 255 (the largest sums) and on noise, from a running
// sum as well as from 1.
TEST(ParallelPng, TheFastAdler32IsZlibs) {
  std::mt19937 random(7);
  Bytes noise(std::size_t{1} << 21);
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
  const Bytes full(noise.size(), 255);
  const Bytes* const kinds[] = {&noise, &full};
  for (const Bytes* bytes : kinds) {
    // Length 0 must hand the running sum back unchanged. The last length, 2^21 - 3, is longer than
    // a piece and no multiple of a vector width.
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{31},
          std::size_t{32}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{5551},
          std::size_t{5552}, std::size_t{5553}, std::size_t{65537}, noise.size() - 3}) {
      // Both halves of 0xFFF0FFF0 are 65520, the largest value a sum reduced modulo 65521 can
      // have, which leaves the least headroom before an overflow.
      for (const std::uint32_t start : {1u, 0xFFF0FFF0u, 0x1234ABCDu}) {
        const auto expected =
            static_cast<std::uint32_t>(adler32(start, bytes->data(), static_cast<uInt>(n)));
        EXPECT_EQ(libdeflate_adler32(start, bytes->data(), n), expected)
            << n << " bytes of " << (bytes == &full ? "255" : "noise") << " from " << start;
      }
    }
  }
}

TEST(ParallelPng, TheBytesDoNotDependOnTheThreads) {
  // The three large pictures make four pieces each; 61680 x 17 makes two, the second a single
  // byte; the 6 x 5 one has 95 bytes and so one piece, whatever the thread count.
  for (const Case& c :
       {Case{Kind::kIndexed, 1023, 3100}, Case{Kind::kRgb, 777, 1500},
        Case{Kind::kGrey16, 999, 1601}, Case{Kind::kIndexed, 61680, 17}, Case{Kind::kRgb, 6, 5}}) {
    const Picture p = MakePicture(c.kind, c.width, c.height, 7);
    const Written one = WriteInPieces(p, 1);
    ASSERT_EQ(one.result, ResultCode::kOk) << p.Name();
    // 7 and 64 exceed the number of pieces, so some threads can have nothing to do. The count 1 is
    // repeated to compare shared rows with a RowSource on a single thread.
    for (const int threads : {1, 2, 3, 7, AvailableCores(), 64}) {
      for (const bool shared : {false, true}) {
        const Written w = WriteInPieces(p, threads, shared);
        ASSERT_EQ(w.result, ResultCode::kOk) << p.Name();
        EXPECT_TRUE(w.file == one.file)
            << p.Name() << ", " << threads << " threads" << (shared ? ", shared rows" : "");
      }
    }
  }
}

TEST(ParallelPng, OnlyTheImageDataDiffersFromLibpngs) {
  // The signature, IHDR, PLTE, the text chunks and IEND, byte for byte.
  for (const Kind kind : {Kind::kIndexed, Kind::kRgb, Kind::kGrey16}) {
    const Picture p = MakePicture(kind, 320, 160, 3);
    const Written ours = WriteInPieces(p, 2);
    const Written theirs = WriteWithLibpng(p);
    ASSERT_EQ(ours.result, ResultCode::kOk);
    ASSERT_EQ(theirs.result, ResultCode::kOk);
    EXPECT_TRUE(Bytes(ours.file.begin(), ours.file.begin() + 8) ==
                Bytes(theirs.file.begin(), theirs.file.begin() + 8));
    // Keeps the order of the remaining chunks, so that equal positions in the two lists can be
    // compared. Moving out of the chunks is fine, as the list is a temporary that lives until the
    // loop ends.
    const auto others = [](const Bytes& file) {
      std::vector<Chunk> kept;
      for (Chunk& ch : ChunksOf(file))
        if (ch.type != "IDAT") kept.push_back(std::move(ch));
      return kept;
    };
    const std::vector<Chunk> a = others(ours.file), b = others(theirs.file);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
    // the first.
    ASSERT_EQ(a.size(), b.size()) << NameOf(kind);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].type, b[i].type) << NameOf(kind);
      EXPECT_TRUE(a[i].data == b[i].data) << NameOf(kind) << " " << a[i].type;
      EXPECT_EQ(a[i].crc, b[i].crc) << NameOf(kind) << " " << a[i].type;
    }
    // The whole file is well formed, CRCs included.
    const std::vector<std::string> types = ChunkTypes(ours.file);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
  }
}

TEST(ParallelPng, PillowDecodesTheSamePixelsAndPngcheckPasses) {
  if (!HavePillow()) GTEST_SKIP() << "needs Pillow for /usr/bin/python3 (python3-pil)";
  const bool pngcheck = HaveProgram("/usr/bin/pngcheck");
  const ScratchDir dir;
  for (const Case& c : kCases) {
    const Picture p = MakePicture(c.kind, c.width, c.height, static_cast<std::uint32_t>(c.height));
    // A thread count of 0 must behave as 1; this is the one test that passes a count below 1.
    const Written w = WriteInPieces(p, 0, true);
    ASSERT_EQ(w.result, ResultCode::kOk) << p.Name();
    const std::string file = dir.Put("pieces.png", w.file);
    if (pngcheck) {
      // Error output is joined to standard output, so that pngcheck's complaint appears in the
      // failure message.
      const CommandOutput r = RunCommand("/usr/bin/pngcheck '" + file + "' 2>&1");
      EXPECT_EQ(r.status, 0) << p.Name() << ": " << r.out;
    }
    const PillowImage d = DecodeWithPillow(dir, file);
    ASSERT_TRUE(d.ok) << p.Name() << ": " << d.mode;
    EXPECT_EQ(d.width, c.width) << p.Name();
    EXPECT_EQ(d.height, c.height) << p.Name();
    if (c.kind == Kind::kGrey16) {
      // Compared as host-order samples, so a wrong byte order in the file would show as different
      // values.
      std::vector<std::uint16_t> samples(p.pixels.size() / 2);
      std::memcpy(samples.data(), p.pixels.data(), p.pixels.size());
      EXPECT_TRUE(d.samples == samples) << p.Name();
    } else {
      // Mode "P" keeps the palette indices as pixels, which is why they can be compared with the
      // picture directly.
      EXPECT_EQ(d.mode, c.kind == Kind::kIndexed ? "P" : "RGB") << p.Name();
      EXPECT_TRUE(d.pixels == p.pixels) << p.Name();
    }
    if (c.kind == Kind::kIndexed) {
      ASSERT_EQ(d.text.size(), kText.size());
      EXPECT_EQ(d.text[0].second, kText[0].value);
    }
  }
  // Reported only at the end, so the Pillow checks have run by then even where pngcheck is absent.
  if (!pngcheck) GTEST_SKIP() << "needs pngcheck";
}

TEST(ParallelPng, RowsAreAskedForOnceFromTheTopOnTheCallingThread) {
  // A filtered row is 3 x 20560 + 1 = 61681 bytes, so 40 rows are 2467240 bytes, or 2.35 pieces,
  // and the piece boundaries fall inside rows.
  const Picture p = MakePicture(Kind::kRgb, 20560, 40, 4);  // 40 rows over three pieces
  const RowSource rows = p.Rows();
  // Neither this list nor the flag is locked; that is sound only because the rows are promised to
  // be asked for on the calling thread.
  std::vector<int> asked;
  bool elsewhere = false;
  const std::thread::id caller = std::this_thread::get_id();
  MemoryStream out;
  EXPECT_EQ(WriteRgbPngInPieces(
                out.get(), p.width, p.height, kText,
                [&](std::int32_t y) {
                  asked.push_back(y);
                  // Once set, the flag stays set, so a single call from another thread is enough
                  // to fail the test.
                  elsewhere = elsewhere || std::this_thread::get_id() != caller;
                  return rows(y);
                },
                4),
            ResultCode::kOk);
  out.TakeAfterClose();
  std::vector<int> expected(40);
  for (int y = 0; y < 40; ++y) expected[static_cast<std::size_t>(y)] = y;
  EXPECT_EQ(asked, expected);
  EXPECT_FALSE(elsewhere);
}

TEST(ParallelPng, SharedRowsAreFilledAndReportedFromTheCallingThread) {
  for (const int threads : {1, 3, 8}) {
    const Picture p = MakePicture(Kind::kGrey16, 3000, 700, 8);  // 4 MiB, rows 6001 bytes
    // Atomic, since fills run on several threads and a row near a piece boundary may be filled by
    // two of them. The vector is sized at construction because atomics cannot be moved.
    std::vector<std::atomic<int>> filled(static_cast<std::size_t>(p.height));
    // Written without a lock, unlike the counters above: progress is reported on the calling
    // thread only, as the flag checks.
    std::vector<std::int64_t> reported;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    const SharedRows copy = SharedOf(p);
    const SharedRows rows = {[&](std::int32_t y, std::uint8_t* out) {
                               filled[static_cast<std::size_t>(y)].fetch_add(1);
                               return copy.fill(y, out);
                             },
                             [&](std::int64_t done) {
                               reported.push_back(done);
                               elsewhere = elsewhere || std::this_thread::get_id() != caller;
                             }};
    MemoryStream out;
    EXPECT_EQ(WriteRows(out.get(), p, rows, threads), ResultCode::kOk);
    out.TakeAfterClose();
    // Every row; again only the rows a piece's dictionary shares with the piece
    // before (32 KiB of rows of 6001 bytes, and the row across the boundary).
    const std::int64_t stride = p.RowBytes() + 1;
    // Rounded up: 700 rows of 6001 bytes are 4200700 bytes, just over four pieces, so five.
    const std::int64_t pieces = (stride * p.height + kPngPieceBytes - 1) / kPngPieceBytes;
    std::int64_t fills = 0;
    for (std::int32_t y = 0; y < p.height; ++y) {
      EXPECT_GE(filled[static_cast<std::size_t>(y)].load(), 1) << y;
      fills += filled[static_cast<std::size_t>(y)].load();
    }
    // A 32768-byte dictionary touches at most 32768 / 6001 + 2 = 7 rows, whole or in part, and
    // each piece but the first has one: at most 700 + 4 x 7 = 728 fills.
    EXPECT_LE(fills, p.height + (pieces - 1) * (32768 / stride + 2));
    ASSERT_FALSE(reported.empty());
    // Equal neighbours are allowed, so a report may repeat a count but not go back.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), p.height);
    EXPECT_FALSE(elsewhere);

    // A row that cannot be had stops the write.
    for (const std::int32_t missing : {0, 350, 699}) {
      const SharedRows failing = {
          [&](std::int32_t y, std::uint8_t* o) { return y != missing && copy.fill(y, o); }, {}};
      MemoryStream stopped;
      EXPECT_EQ(WriteRows(stopped.get(), p, failing, threads), ResultCode::kRowMissing) << missing;
      // The stream must be closed after a stopped write too.
      stopped.TakeAfterClose();
    }
  }
}

TEST(ParallelPng, ArgumentsOutsideTheirRangesWriteNothing) {
  const Palette pal = TestPalette();
  const Picture p = MakePicture(Kind::kRgb, 4, 4, 5);
  // A PNG keyword may not contain two spaces in a row.
  const std::vector<TextEntry> bad_key = {{"a  b", "x"}};
  struct Bad {
    const char* name;
    std::int32_t width, height;
    const std::vector<TextEntry>* text;
  };
  // The rows come from a 4 x 4 picture throughout, so the sizes must be refused before any row is
  // read; a row of the too wide case would run past its pixels.
  for (const Bad& c :
       {Bad{"no width", 0, 4, &kText}, Bad{"negative height", 4, -1, &kText},
        Bad{"too wide", kMaxPngSide + 1, 1, &kText}, Bad{"bad key", 4, 4, &bad_key}}) {
    for (const Kind kind : {Kind::kIndexed, Kind::kRgb, Kind::kGrey16}) {
      MemoryStream out;
      const ResultCode r =
          kind == Kind::kIndexed
              ? WriteIndexedPngInPieces(out.get(), c.width, c.height, pal.Red, pal.Green, pal.Blue,
                                        *c.text, p.Rows(), 2)
          : kind == Kind::kRgb
              ? WriteRgbPngInPieces(out.get(), c.width, c.height, *c.text, p.Rows(), 2)
              : WriteGreyPng16InPieces(out.get(), c.width, c.height, *c.text, p.Rows(), 2);
      EXPECT_EQ(r, ResultCode::kInvalidArgument) << c.name;
      // Not even the signature may be written, so the checks have to come before the first output.
      EXPECT_TRUE(out.TakeAfterClose().empty()) << c.name;
    }
  }
  MemoryStream out;
  // Green is cut to three entries, so the channels no longer have the same length.
  EXPECT_EQ(WriteIndexedPngInPieces(out.get(), 4, 4, pal.Red, std::span(pal.Green).first(3),
                                    pal.Blue, kText, p.Rows(), 2),
            ResultCode::kInvalidArgument);
  EXPECT_TRUE(out.TakeAfterClose().empty());
  MemoryStream none;
  // A RowSource with nothing to call has to be refused, as calling an empty one would throw.
  EXPECT_EQ(WriteRgbPngInPieces(none.get(), 4, 4, kText, RowSource{}, 2),
            ResultCode::kInvalidArgument);
  EXPECT_TRUE(none.TakeAfterClose().empty());
  // The one case with no stream to close.
  EXPECT_EQ(WriteRgbPngInPieces(nullptr, 4, 4, kText, p.Rows(), 2), ResultCode::kInvalidArgument);
}

TEST(ParallelPng, AFailedWriteIsAWriteErrorAndAMissingRowStopsIt) {
  const Picture p = MakePicture(Kind::kIndexed, 1023, 3100, 6);
  const Written whole = WriteInPieces(p, 3);
  ASSERT_EQ(whole.result, ResultCode::kOk);
  const Palette pal = TestPalette();
  const std::size_t total = whole.file.size();
  // The signature and IHDR take 33 bytes, so a limit of 40 cuts the header of the next chunk;
  // total - 1 loses just the last byte of IEND's CRC, and total is the smallest limit that
  // succeeds.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{40}, total / 2, total - 1, total}) {
    LimitedStream limited(limit);
    const ResultCode r = WriteIndexedPngInPieces(limited.get(), p.width, p.height, pal.Red,
                                                 pal.Green, pal.Blue, kText, p.Rows(), 3);
    EXPECT_EQ(r, limit >= total ? ResultCode::kOk : ResultCode::kWriteError) << limit;
    const Bytes& got = limited.written();
    // What got through must be the start of the full file, so a failure may shorten the output but
    // not reorder or change it.
    EXPECT_TRUE(got == Bytes(whole.file.begin(),
                             whole.file.begin() + static_cast<std::ptrdiff_t>(got.size())))
        << limit;
  }
  // The same through rows that every thread fills.
  for (const int threads : {1, 4}) {
    // The full file compared below was written from a RowSource, so this relies on both kinds of
    // rows giving the same bytes.
    for (const std::size_t limit : {std::size_t{100}, total / 3, total - 1}) {
      LimitedStream limited(limit);
      EXPECT_EQ(WriteRows(limited.get(), p, SharedOf(p), threads), ResultCode::kWriteError);
      const Bytes& got = limited.written();
      EXPECT_TRUE(got == Bytes(whole.file.begin(),
                               whole.file.begin() + static_cast<std::ptrdiff_t>(got.size())))
          << limit;
    }
    // A fill that runs out of memory stops every thread and closes the stream.
    const SharedRows throwing = {[&](std::int32_t y, std::uint8_t* out) {
                                   // Row 2000 starts at byte 2048000, in the second piece, so the
                                   // throw may happen on a worker thread. It has to be caught
                                   // there and passed on as a result, because an exception leaving
                                   // a std::thread's function ends the program.
                                   if (y == 2000) throw std::bad_alloc();
                                   return SharedOf(p).fill(y, out);
                                 },
                                 {}};
    MemoryStream out;
    EXPECT_EQ(WriteRows(out.get(), p, throwing, threads), ResultCode::kNoMemory);
    out.TakeAfterClose();
  }
  // Writes to this device fail for lack of space. A 4 x 4 file is small enough to sit in stdio's
  // buffer, so the error may appear only when the stream is flushed or closed, and the writer must
  // check that as well.
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(WriteRgbPngInPieces(full, 4, 4, kText, MakePicture(Kind::kRgb, 4, 4, 1).Rows(), 2),
            ResultCode::kWriteError);

  const RowSource rows = p.Rows();
  for (const int missing : {0, 1500, 3099}) {
    std::vector<int> asked;
    MemoryStream out;
    const ResultCode r = WriteIndexedPngInPieces(
        out.get(), p.width, p.height, pal.Red, pal.Green, pal.Blue, kText,
        [&](std::int32_t y) {
          asked.push_back(y);
          // A null pointer is how a RowSource says that it has no such row.
          return y == missing ? nullptr : rows(y);
        },
        3);
    out.TakeAfterClose();
    EXPECT_EQ(r, ResultCode::kRowMissing) << missing;
    // Rows are asked for in order, so the missing one must also be the last one asked for.
    EXPECT_EQ(asked.back(), missing);
  }
}

}  // namespace
}  // namespace faultmap
