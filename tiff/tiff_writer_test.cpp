/*
 * Writes images of several sizes and pixel kinds through WriteTiff and checks the result from
 * outside. Tests that decode a file go through GDAL's tools and are skipped where those are not
 * installed; the pipe, bad-argument, failure and BigTIFF-threshold tests run without them. The
 * pattern helpers make the pixels and hand them over as a row source, and a test then compares
 * what comes back with the same bytes. TiffImage holds spans, so the palette, text and pixels a
 * test builds must outlive the WriteTiff call. WriteTiff closes the stream it is given, so no test
 * closes that stream itself.
 */
#include "tiff/tiff_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/test_palette.h"
#include "tiff/test_gdal.h"

namespace faultmap {
namespace {

// A row-major image and its rows.
struct Pixels {
  std::int32_t width, height;
  int bytes_per_pixel;
  Bytes bytes;
  RowSource Rows() const {
    // The source captures `this` and returns pointers into `bytes`, so the Pixels must stay alive
    // and unchanged while the source is in use.
    return [this](std::int32_t y) {
      return bytes.data() + static_cast<std::size_t>(y) * width * bytes_per_pixel;
    };
  }
};

// Indices 0-48 in a pattern no two neighbours share by chance.
Pixels IndexPattern(std::int32_t width, std::int32_t height) {
  Pixels p{width, height, 1, {}};
  for (std::int32_t y = 0; y < height; ++y) {
    // The modulus keeps each index within 0-48, which suits the 49 colours the map test compares.
    // For x = 2, y = 3: 14 + 39 + 6 = 59, and 59 % 49 = 10.
    for (std::int32_t x = 0; x < width; ++x) p.bytes.push_back((x * 7 + y * 13 + x * y) % 49);
  }
  return p;
}

// Values are multiples of a quarter from -7.5 (0 - 30) to 24 (96 - 0), all exact in a float, so a
// lossless file must return identical bytes. For x = 100, y = 33: (3 - 2) * 0.25 = 0.25.
Pixels FloatPattern(std::int32_t width, std::int32_t height) {
  Pixels p{width, height, 4, {}};
  p.bytes.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const float v = static_cast<float>((x % 97) - (y % 31)) * 0.25f;
      std::memcpy(p.bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4, &v, 4);
    }
  }
  return p;
}

// Spreads 360 by 180 degrees over the image, whatever its shape: 640 x 320 gives 0.5625 degrees
// both ways, while 6 x 5 gives 60 across and 36 down, so swapped axes would show.
TiffGeoreference WholeSphere(std::int32_t width, std::int32_t height) {
  TiffGeoreference g;
  g.georeferenced = true;
  g.west = 0.0;
  g.north = 90.0;
  g.pixel_width = 360.0 / width;
  g.pixel_height = 180.0 / height;
  g.radius_m = 6371000.0;
  return g;
}

// A path that cannot be opened passes a null stream on and comes back as kInvalidArgument, so the
// callers' checks on the result cover the open as well.
ResultCode WriteTo(const std::string& path, const TiffImage& image, const RowSource& rows) {
  return WriteTiff(std::fopen(path.c_str(), "wb"), image, rows);
}

// The &, < and > must survive the double escaping: the & is stored as &amp;amp; and has to come
// back from GDAL as a single character.
const std::vector<TextEntry> kText = {{"faultmap", "-x 6 -y 5 & <more>"}, {"MinZ", "-3"}};

TEST(TiffWriter, IndexedMapReadsBackInGdalWithItsPlaceColoursAndPixels) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  const Palette palette = TestPalette();
  // An awkward small size, one that strips, and one that tiles with ragged edges.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{6, 5}, {640, 320}, {1030, 1100}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Pixels pixels = IndexPattern(w, h);
    TiffImage image;
    image.width = w;
    image.height = h;
    image.red = palette.Red;
    image.green = palette.Green;
    image.blue = palette.Blue;
    image.text = kText;
    image.geo = WholeSphere(w, h);
    // Each its own name: gdalinfo keeps the statistics it computed beside the file.
    const std::string path = dir.Path("map" + std::to_string(w) + ".tif");
    ASSERT_EQ(WriteTo(path, image, pixels.Rows()), ResultCode::kOk);
    const GdalInfo info = ReadGdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.driver, "GTiff");
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    EXPECT_EQ(info.type, "Byte");
    ASSERT_EQ(info.transform.size(), 6u);
    EXPECT_EQ(info.transform[0], 0.0);
    // GDAL's transform holds west at 0, the pixel width at 1, north at 3 and the row step at 5.
    // The row step is negative because latitude falls as rows go down.
    EXPECT_DOUBLE_EQ(info.transform[1], 360.0 / w);
    EXPECT_EQ(info.transform[3], 90.0);
    EXPECT_DOUBLE_EQ(info.transform[5], -180.0 / h);
    EXPECT_EQ(info.area_or_point, "Area");
    EXPECT_EQ(info.compression, "DEFLATE");
    // The citation gives the radius in kilometres with %.15g, so 6371000 m appears as 6371 with no
    // decimals.
    EXPECT_NE(info.wkt.find("faultmap sphere of radius 6371 km"), std::string::npos) << info.wkt;
    EXPECT_EQ(WktRadius(info.wkt), 6371000.0) << info.wkt;
    // WKT writes a sphere's inverse flattening as 0; the two equal axes in the keys must lead to
    // that.
    EXPECT_EQ(WktInverseFlattening(info.wkt), 0.0) << info.wkt;
    // 1030 x 1100 is tiled: its last tile column holds 6 real pixels (1030 - 1024) and its last
    // tile row 76 (1100 - 1024), so the pixel comparison below also proves the zero padding stays
    // hidden.
    if (w >= kTiffTiledFrom && h >= kTiffTiledFrom) {
      EXPECT_EQ(info.block_width, kTiffTileSide);
      EXPECT_EQ(info.block_height, kTiffTileSide);
    } else {
      // A strip spans the full image width. The number of rows in it depends on kTiffStripBytes
      // and is left unchecked.
      EXPECT_EQ(info.block_width, w);
    }
    EXPECT_EQ(info.metadata.at("faultmap"), "-x 6 -y 5 & <more>");
    EXPECT_EQ(info.metadata.at("MinZ"), "-3");
    // The colour map: the low 8 bits of each entry, as the GIF and PNG have them.
    ASSERT_GE(info.colours, 49);
    for (std::size_t i = 0; i < 49; ++i) {
      // The file holds each channel as c * 257, whose high byte is c again: 200 becomes 51400, and
      // 51400 / 256 is 200 in whole numbers.
      EXPECT_EQ(info.colour_table[3 * i], palette.Red[i] & 0xFF);
      EXPECT_EQ(info.colour_table[3 * i + 1], palette.Green[i] & 0xFF);
      EXPECT_EQ(info.colour_table[3 * i + 2], palette.Blue[i] & 0xFF);
    }
    EXPECT_EQ(GdalPixels(dir, path), pixels.bytes);
  }
}

TEST(TiffWriter, FloatHeightsKeepEveryBitAndTheirStatistics) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  // One row, one column, and a size that only just tiles: 1024 is the threshold itself, and 1031
  // leaves 7 rows in the last row of tiles.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{9, 1}, {1, 7}, {1024, 1031}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Pixels pixels = FloatPattern(w, h);
    TiffImage image;
    image.width = w;
    image.height = h;
    image.pixels = TiffPixels::kFloat;
    image.geo = WholeSphere(w, h);
    // West and radius differ from TiffGeoreference's defaults, so a writer that ignored the fields
    // would fail here.
    image.geo.west = -180.0;
    image.geo.radius_m = 3389500.0;
    const std::string path = dir.Path("h" + std::to_string(w) + ".tif");
    ASSERT_EQ(WriteTo(path, image, pixels.Rows()), ResultCode::kOk);
    const GdalInfo info = ReadGdalInfo(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.type, "Float32");
    ASSERT_EQ(info.transform.size(), 6u);
    EXPECT_EQ(info.transform[0], -180.0);
    EXPECT_EQ(WktRadius(info.wkt), 3389500.0) << info.wkt;
    EXPECT_EQ(GdalPixels(dir, path), pixels.bytes);
    float lo = 1e30f, hi = -1e30f;
    double sum = 0;
    for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) {
      float v;
      std::memcpy(&v, pixels.bytes.data() + i, 4);
      lo = std::min(lo, v), hi = std::max(hi, v), sum += v;
    }
    EXPECT_EQ(info.minimum, lo);
    EXPECT_EQ(info.maximum, hi);
    EXPECT_NEAR(info.mean, sum / (static_cast<double>(w) * h), 1e-9 * (1 + std::abs(info.mean)));
  }
}

TEST(TiffWriter, RgbPixelsAndAPlainTiffWithoutAPlace) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  Pixels pixels{5, 3, 3, {}};
  for (int i = 0; i < 45; ++i) pixels.bytes.push_back(static_cast<std::uint8_t>(i * 17 % 256));
  TiffImage image;
  image.width = 5;
  image.height = 3;
  // `geo` keeps its default, not georeferenced, so WriteTags leaves out the GeoTIFF tags and GDAL
  // must report neither a transform nor a coordinate system.
  image.pixels = TiffPixels::kRgb;
  const std::string path = dir.Path("rgb.tif");
  ASSERT_EQ(WriteTo(path, image, pixels.Rows()), ResultCode::kOk);
  const GdalInfo info = ReadGdalInfo(path);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.bands, 3);
  EXPECT_TRUE(info.transform.empty());
  EXPECT_TRUE(info.wkt.empty()) << info.wkt;
  EXPECT_EQ(GdalPixels(dir, path), pixels.bytes);
}

// Bytes the same whether the stream can seek or not (a pipe is made in memory).
TEST(TiffWriter, APipeGetsTheFileByteForByte) {
  const Palette palette = TestPalette();
  const Pixels pixels = IndexPattern(300, 200);
  TiffImage image;
  image.width = 300;
  image.height = 200;
  image.red = palette.Red;
  image.green = palette.Green;
  image.blue = palette.Blue;
  image.geo = WholeSphere(300, 200);
  std::FILE* file = std::tmpfile();
  // WriteTiff closes `file`, and a tmpfile vanishes with its last descriptor; the duplicate keeps
  // the contents readable afterwards.
  const int copy = dup(fileno(file));
  ASSERT_EQ(WriteTiff(file, image, pixels.Rows()), ResultCode::kOk);
  Bytes direct;
  {
    std::FILE* again = fdopen(copy, "rb");
    // The duplicate shares its file offset with the closed stream, which WriteTiff left at the
    // file's end, so reading must start with a rewind.
    std::rewind(again);
    for (int c; (c = std::fgetc(again)) != EOF;) direct.push_back(static_cast<std::uint8_t>(c));
    std::fclose(again);
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Bytes piped;
  // The reader has to run before the write starts: a pipe holds a limited amount, and with nobody
  // draining it a larger file would block WriteTiff for good. The loop ends when WriteTiff closes
  // the write end.
  std::thread reader([&] {
    std::uint8_t buf[4096];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
      piped.insert(piped.end(), buf, buf + n);
    close(ends[0]);
  });
  const ResultCode written = WriteTiff(fdopen(ends[1], "wb"), image, pixels.Rows());
  // Joined before the assertion, since an ASSERT that returned with the thread still joinable
  // would terminate the process. `piped` is also complete only from here on.
  reader.join();
  ASSERT_EQ(written, ResultCode::kOk);
  ASSERT_GT(direct.size(), 8u);
  EXPECT_EQ(piped, direct);
  // Little-endian classic TIFF.
  EXPECT_EQ(std::string(direct.begin(), direct.begin() + 4), std::string("II*\0", 4));
}

TEST(TiffWriter, BadArgumentsWriteNothing) {
  const Palette palette = TestPalette();
  const Pixels pixels = IndexPattern(4, 4);
  TiffImage good;
  good.width = 4;
  good.height = 4;
  good.red = palette.Red;
  good.green = palette.Green;
  good.blue = palette.Blue;
  // Each case is the valid image with one thing changed, so a rejection can be put down to that
  // change. The rows stay 4 x 4 even for the oversized height because the arguments are checked
  // before a row is requested.
  const auto with = [&](auto change) {
    TiffImage image = good;
    change(image);
    MemoryStream out;
    const ResultCode r = WriteTiff(out.get(), image, pixels.Rows());
    return std::make_pair(r, out.TakeAfterClose().size());
  };
  // The explicit length 3 keeps the NUL and the c; built from the literal alone, the string would
  // stop at b.
  const std::vector<TextEntry> nul = {{"a", std::string("b\0c", 3)}};
  const std::vector<std::int32_t> none;
  for (const auto& [r, size] : {
           with([](TiffImage& i) { i.width = 0; }),
           with([](TiffImage& i) { i.height = kMaxSide + 1; }),
           with([&](TiffImage& i) { i.red = none; }),
           with([&](TiffImage& i) { i.text = nul; }),
           with([](TiffImage& i) { i.geo = WholeSphere(4, 4), i.geo.radius_m = 0; }),
           with([](TiffImage& i) { i.geo = WholeSphere(4, 4), i.geo.pixel_width = -1; }),
       }) {
    EXPECT_EQ(r, ResultCode::kInvalidArgument);
    EXPECT_EQ(size, 0u);
  }
  EXPECT_EQ(WriteTiff(nullptr, good, pixels.Rows()), ResultCode::kInvalidArgument);
}

TEST(TiffWriter, AMissingRowAndAFullDiskAreReportedAndPrintNothing) {
  const Pixels pixels = IndexPattern(40, 30);
  const Palette palette = TestPalette();
  TiffImage image;
  image.width = 40;
  image.height = 30;
  image.red = palette.Red;
  image.green = palette.Green;
  image.blue = palette.Blue;
  const std::string printed = CaptureStderr([&] {
    // Rows are gathered into a band before it is written. At 40 bytes a row all 30 rows fit one
    // strip, so row 17 is found missing before any strip is encoded.
    const RowSource gap = [&](std::int32_t y) -> const std::uint8_t* {
      return y == 17 ? nullptr : pixels.Rows()(y);
    };
    MemoryStream out;
    EXPECT_EQ(WriteTiff(out.get(), image, gap), ResultCode::kRowMissing);
    out.TakeAfterClose();
    // Cleared so that the ENOSPC read below must come from this write; /dev/full opens normally
    // but refuses written data with that error.
    errno = 0;
    EXPECT_EQ(WriteTiff(std::fopen("/dev/full", "wb"), image, pixels.Rows()),
              ResultCode::kWriteError);
    EXPECT_EQ(errno, ENOSPC);
    // A pipe whose reader is gone fails as a full disk does: in the copy.
    LimitedStream limited(100);
    EXPECT_EQ(WriteTiff(limited.get(), image, pixels.Rows()), ResultCode::kWriteError);
  });
  // libtiff's default handlers print to stderr; silence shows that the handlers WriteTiff installs
  // took their place.
  EXPECT_EQ(printed, "");
}

// Classic TIFF's offsets are 32 bits: past 4 GiB the file must be BigTIFF.
TEST(TiffWriter, BigTiffWhereTheFileCouldPassFourGibibytes) {
  struct Case {
    std::int32_t w, h;
    int bytes;
    bool big;
  };
  // Sides are padded to whole tiles first. 65535 x 65535 at one byte is just under 4 GiB but pads
  // to 65536 x 65536, exactly 2^32, so it counts as big. 65535 x 32768 pads to 2^31 pixels: one
  // byte each stays classic, three do not.
  for (const Case& c :
       {Case{640, 320, 4, false}, Case{65535, 32768, 1, false}, Case{65535, 32768, 3, true},
        Case{65535, 32768, 4, true}, Case{32768, 32768, 4, true}, Case{32768, 16384, 4, false},
        Case{65535, 65535, 1, true}}) {
    EXPECT_EQ(TiffNeedsBigTiff(c.w, c.h, c.bytes), c.big) << c.w << "x" << c.h << "x" << c.bytes;
  }
}

// The largest map's heights: 8 GiB of floats, so BigTIFF, written a band of
// tiles at a time (about 80 MB resident) and read back by GDAL at a corner.
TEST(TiffWriter, HeavyTheLargestFloatMapIsBigTiffAndReadsBack) {
  if (!HaveGdal()) GTEST_SKIP() << "gdal-bin is not installed";
  const ScratchDir dir;
  constexpr std::int32_t W = kMaxSide, H = 32768;
  std::vector<float> row(W);
  // One buffer serves every row, each call overwriting the last. That works because WriteBands
  // copies a row into its band before asking for the next.
  const RowSource rows = [&](std::int32_t y) {
    // Values come from the coordinates alone, so the corner can be recomputed without keeping the
    // image. At x = 65400, y = 32700: 1021 + 510 = 1531, 1531 % 50 = 31, less 25 is 6.
    for (std::int32_t x = 0; x < W; ++x) row[x] = static_cast<float>((x / 64 + y / 64) % 50 - 25);
    return reinterpret_cast<const std::uint8_t*>(row.data());
  };
  TiffImage image;
  image.width = W;
  image.height = H;
  image.pixels = TiffPixels::kFloat;
  image.geo = WholeSphere(W, H);
  const std::string path = dir.Path("largest.tif");
  ASSERT_EQ(WriteTo(path, image, rows), ResultCode::kOk);
  const Bytes head = ReadFile(path);
  ASSERT_GT(head.size(), 4u);
  EXPECT_EQ(std::string(head.begin(), head.begin() + 4), std::string("II+\0", 4));  // BigTIFF
  const CommandOutput corner =
      RunCommand("gdal_translate -q -of ENVI -srcwin 65400 32700 135 68 '" + path + "' '" +
                 dir.Path("corner.raw") + "' >/dev/null 2>&1");
  ASSERT_EQ(corner.status, 0);
  const std::vector<std::uint8_t> got = ReadFile(dir.Path("corner.raw"));
  // ENVI output is bare pixels with its header in a separate file, so the size is exactly 135 * 68
  // * 4 = 36720 bytes.
  ASSERT_EQ(got.size(), 135u * 68 * 4);
  for (std::int32_t y = 0; y < 68; ++y) {
    for (std::int32_t x = 0; x < 135; ++x) {
      float v;
      std::memcpy(&v, got.data() + (static_cast<std::size_t>(y) * 135 + x) * 4, 4);
      ASSERT_EQ(v, static_cast<float>(((65400 + x) / 64 + (32700 + y) / 64) % 50 - 25));
    }
  }
}

}  // namespace
}  // namespace faultmap
