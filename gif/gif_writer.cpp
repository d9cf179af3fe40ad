#include "gif/gif_writer.h"

#include "gif/lzw.h"
#include "terrain/heightfield.h"

namespace faultmap {

namespace {

// Each side is a 16-bit field of the file.
constexpr int kMaxSide = 65535;

// Interlaced rows leave in the four passes of the GIF standard: every 8th row from
// row 0, every 8th from row 4, every 4th from row 2, every 2nd from row 1.
constexpr int kPassFirstRow[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
constexpr int kLastPass = 3;

// The walk's state, set by StartPixelWalk and advanced as the coder pulls pixels.
int Width;
int Height;
int curx;
int cury;
// 64 bits: a 65535 x 65535 image has more pixels than a 32-bit count holds.
std::int64_t CountDown;
int Pass;
int Interlace;

void BumpPixel() {
  ++curx;
  if (curx != Width) return;
  curx = 0;
  if (!Interlace) {
    ++cury;
    return;
  }
  cury += kPassStep[Pass];
  // A short image has passes with no rows at all; they are passed over. The last
  // pass needs no test: the walk ends there because CountDown reaches 0.
  while (Pass < kLastPass && cury >= Height) {
    ++Pass;
    cury = kPassFirstRow[Pass];
  }
}

// The row walk's state: the next row of the pass in progress, and the rows
// gathered last. A batch of rows is read down each column, so that the walk
// streams through the column-major raster instead of touching a new cache line
// for every pixel. Rows per batch: as many as fill kBatchBytes, at least
// kMinBatchRows (a 64-byte line of one column holds 16 rows, 8 of them in the
// last pass) and at most kMaxBatchRows.
constexpr std::int64_t kBatchBytes = 64 * 1024;
constexpr int kMinBatchRows = 16;
constexpr int kMaxBatchRows = 64;
std::uint8_t RowBuffer[kMinBatchRows * kMaxSide];
static_assert(kBatchBytes <= sizeof RowBuffer);
int RowWidth;
int RowHeight;
int RowInterlace;
int RowPass;
int RowNext;
int BatchRows;
int PassCount;

int BatchRowsFor(int GWidth) {
  const std::int64_t fit = kBatchBytes / GWidth;
  return fit < kMinBatchRows   ? kMinBatchRows
         : fit > kMaxBatchRows ? kMaxBatchRows
                               : static_cast<int>(fit);
}

void Putword(int w, std::FILE* fp) {
  std::fputc(w & 0xFF, fp);
  std::fputc((w / 256) & 0xFF, fp);
}

int Entry(std::span<const std::int32_t> component, int i) {
  return static_cast<std::size_t>(i) < component.size() ? component[i] & 0xFF : 0;
}

// The walk reads cell x * YRange + y, so it stays inside the raster only when
// neither side goes beyond the raster's own.
bool WalkFitsRaster(int GWidth, int GHeight) {
  if (GWidth < 0 || GHeight < 0) return false;
  if (GWidth == 0 || GHeight == 0) return true;
  return WorldMapArray != nullptr && GWidth <= XRange && GHeight <= YRange;
}

bool ArgumentsFit(int GWidth, int GHeight, int BitsPerPixel) {
  return BitsPerPixel >= 1 && BitsPerPixel <= 8 && GWidth <= kMaxSide && GHeight <= kMaxSide &&
         WalkFitsRaster(GWidth, GHeight);
}

// Signature: "GIF87a".
void WriteSignature(std::FILE* fp) { std::fwrite("GIF87a", 1, 6, fp); }

// Logical screen descriptor: the screen is the image, with a global colour table.
void WriteScreenDescriptor(std::FILE* fp, int RWidth, int RHeight, int Resolution, int BitsPerPixel,
                           int Background) {
  Putword(RWidth, fp);
  Putword(RHeight, fp);
  std::fputc(0x80 | ((Resolution - 1) << 4) | (BitsPerPixel - 1), fp);
  std::fputc(Background & 0xFF, fp);
  std::fputc(0, fp);
}

// Global colour table: ColorMapSize entries of red, green, blue.
void WriteColorTable(std::FILE* fp, int ColorMapSize, std::span<const std::int32_t> Red,
                     std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue) {
  for (int i = 0; i < ColorMapSize; ++i) {
    std::fputc(Entry(Red, i), fp);
    std::fputc(Entry(Green, i), fp);
    std::fputc(Entry(Blue, i), fp);
  }
}

// Image descriptor: one image over the whole screen, no local colour table.
void WriteImageDescriptor(std::FILE* fp, int LeftOfs, int TopOfs, int GInterlace) {
  std::fputc(0x2C, fp);
  Putword(LeftOfs, fp);
  Putword(TopOfs, fp);
  Putword(Width, fp);
  Putword(Height, fp);
  std::fputc(GInterlace ? 0x40 : 0x00, fp);
}

// Block terminator of the raster data, then the trailer.
void WriteTrailer(std::FILE* fp) {
  std::fputc(0x00, fp);
  std::fputc(0x3B, fp);
}

}  // namespace

void StartPixelWalk(int GWidth, int GHeight, int GInterlace) {
  Interlace = GInterlace;
  Width = GWidth;
  Height = GHeight;
  CountDown = WalkFitsRaster(GWidth, GHeight) ? std::int64_t{Width} * Height : 0;
  Pass = 0;
  curx = 0;
  cury = 0;
}

int GIFNextPixel() {
  if (CountDown == 0) return -1;
  --CountDown;
  // Only the low 8 bits: a stray negative cell must not read as the end of the pixels.
  const int r = WorldMapArray[CellIndex(curx, cury)] & 0xFF;
  BumpPixel();
  return r;
}

void StartRowWalk(int GWidth, int GHeight, int GInterlace) {
  const bool any = GWidth > 0 && GHeight > 0 && WalkFitsRaster(GWidth, GHeight);
  RowWidth = any ? GWidth : 0;
  RowHeight = any ? GHeight : 0;
  RowInterlace = GInterlace;
  PassCount = GInterlace ? kLastPass + 1 : 1;
  RowPass = any ? 0 : PassCount;
  RowNext = 0;
  BatchRows = any ? BatchRowsFor(GWidth) : 0;
}

std::span<const std::uint8_t> NextPixelRows() {
  while (RowPass < PassCount && RowNext >= RowHeight) {
    ++RowPass;
    if (RowPass < PassCount) RowNext = kPassFirstRow[RowPass];
  }
  if (RowPass == PassCount) return {};
  const int step = RowInterlace ? kPassStep[RowPass] : 1;
  const int rows_left = (RowHeight - RowNext + step - 1) / step;
  const int rows = rows_left < BatchRows ? rows_left : BatchRows;
  const std::int32_t* first = WorldMapArray + RowNext;
  for (std::int64_t x = 0; x < RowWidth; ++x) {
    const std::int32_t* column = first + x * YRange;
    std::uint8_t* out = RowBuffer + x;
    // Only the low 8 bits, as GIFNextPixel hands them out.
    for (int r = 0; r < rows; ++r)
      out[std::int64_t{r} * RowWidth] = static_cast<std::uint8_t>(column[r * step]);
  }
  RowNext += rows * step;
  return {RowBuffer, static_cast<std::size_t>(std::int64_t{rows} * RowWidth)};
}

namespace {

// Both writers: the container is the same, the walk and the coder differ.
GifResult Encode(bool literal, std::FILE* fp, int GWidth, int GHeight, int GInterlace,
                 int Background, int BitsPerPixel, std::span<const std::int32_t> Red,
                 std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue) {
  if (fp == nullptr) return GifResult::kInvalidArguments;
  if (!ArgumentsFit(GWidth, GHeight, BitsPerPixel)) {
    std::fclose(fp);
    return GifResult::kInvalidArguments;
  }

  const int ColorMapSize = 1 << BitsPerPixel;
  const int RWidth = GWidth;
  const int RHeight = GHeight;
  const int LeftOfs = 0;
  const int TopOfs = 0;
  const int Resolution = BitsPerPixel;
  // The GIF standard has no code size below 2.
  const int InitCodeSize = BitsPerPixel <= 1 ? 2 : BitsPerPixel;
  StartPixelWalk(GWidth, GHeight, GInterlace);

  WriteSignature(fp);
  WriteScreenDescriptor(fp, RWidth, RHeight, Resolution, BitsPerPixel, Background);
  WriteColorTable(fp, ColorMapSize, Red, Green, Blue);
  WriteImageDescriptor(fp, LeftOfs, TopOfs, GInterlace);
  std::fputc(InitCodeSize, fp);
  bool data_written = false;
  if (literal) {
    data_written = compress(InitCodeSize + 1, fp, GIFNextPixel);
  } else {
    StartRowWalk(GWidth, GHeight, GInterlace);
    data_written = compress_fast(InitCodeSize + 1, fp, NextPixelRows);
  }
  WriteTrailer(fp);

  // The coder has reported any failure up to the end of its stream; what fails
  // after it (the last two bytes still in the buffer, or the close) is only
  // visible here.
  const bool trailer_written = !std::ferror(fp);
  const bool closed = std::fclose(fp) == 0;
  if (!data_written) return GifResult::kWriteErrorReported;
  if (!trailer_written || !closed) return GifResult::kCloseFailed;
  return GifResult::kWritten;
}

}  // namespace

GifResult GIFEncode(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                    int BitsPerPixel, std::span<const std::int32_t> Red,
                    std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue) {
  return Encode(false, fp, GWidth, GHeight, GInterlace, Background, BitsPerPixel, Red, Green, Blue);
}

GifResult GIFEncodeLiteral(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                           int BitsPerPixel, std::span<const std::int32_t> Red,
                           std::span<const std::int32_t> Green,
                           std::span<const std::int32_t> Blue) {
  return Encode(true, fp, GWidth, GHeight, GInterlace, Background, BitsPerPixel, Red, Green, Blue);
}

}  // namespace faultmap
