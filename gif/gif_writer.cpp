#include "gif/gif_writer.h"

#include <cstring>

#include "gif/lzw.h"
#include "terrain/heightfield.h"
#include "terrain/stage_progress.h"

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

// The batched walk. The raster is column-major and the image leaves row by row,
// so rows are gathered a batch at a time, down each column: a column's cells of
// a batch lie in a few consecutive cache lines. Each batch is gathered while the
// coder works through the one before it: every call hands out a piece of the
// current batch and gathers a column or so of the next, prefetching the columns
// after it, so that the raster streams in while the coder (which waits on its own
// table, not on memory) runs.
//
// A batch is the rows of one pass whose cells fill kColumnRunBytes of each column
// (a few pages: a column of a large map spans many, and every page that a visit
// enters costs a translation), at most kMaxBatchRows and, for a wide image, fewer
// so that it stays within kBatchBytes. Its rows lie kPitchPad bytes further apart
// than the image is wide: at a power-of-two width they would otherwise share a
// cache set, and the bytes of one column would evict each other. A column is
// asked for from memory kPrefetchColumns columns before it is gathered.
constexpr int kColumnRunBytes = 8192;
constexpr int kMaxBatchRows = 512;
constexpr std::int64_t kBatchBytes = std::int64_t{2} << 20;
constexpr std::int64_t kPitchPad = 64;
constexpr int kPrefetchColumns = 3;
// The fewest pixels a call hands out (unless a row ends first): fewer would
// cost a call per handful of pixels.
constexpr int kMinSpan = 64;

struct Batch {
  int pass = 0;       // 0 to 3; always 0 without interlacing
  int first_row = 0;  // image row of the batch's first row
  int rows = 0;       // 0 for no batch
  int step = 1;       // image rows from one of its rows to the next
};

// One row of the widest image always fits.
static_assert(kMaxSide + kPitchPad <= kBatchBytes);
std::uint8_t BatchBuffer[2][kBatchBytes];
int WalkWidth;
int WalkHeight;
int WalkPasses;      // 4 with interlacing, else 1
int BatchRows;       // rows per full batch
std::int64_t Pitch;  // bytes from one row of a batch buffer to the next
Batch Current, Next;
int CurrentBuffer;  // which of BatchBuffer holds Current; Next goes to the other
int RowsDone;       // rows handed out whole, for the progress line
int OutRow;         // Current's row and column of the next pixel handed out
int OutColumn;
int NextColumn;  // Next's first column not gathered yet

// The batch from `row` of `pass` on, passing over the passes that have no rows
// left; one of no rows at the end of the walk.
Batch BatchFrom(int pass, int row) {
  while (row >= WalkHeight) {
    if (++pass == WalkPasses) return Batch{};
    row = kPassFirstRow[pass];
  }
  Batch b;
  b.pass = pass;
  b.first_row = row;
  b.step = WalkPasses == 1 ? 1 : kPassStep[pass];
  const int left = (WalkHeight - row + b.step - 1) / b.step;
  int rows = kColumnRunBytes / static_cast<int>(sizeof(std::int32_t) * b.step);
  if (rows > BatchRows) rows = BatchRows;
  b.rows = left < rows ? left : rows;
  return b;
}

Batch BatchAfter(const Batch& b) { return BatchFrom(b.pass, b.first_row + b.rows * b.step); }

const std::int32_t* ColumnOf(const Batch& b, std::int64_t x) {
  return WorldMapArray + x * YRange + b.first_row;
}

void PrefetchColumn(const Batch& b, std::int64_t x) {
  const char* cells = reinterpret_cast<const char*>(ColumnOf(b, x));
  const std::int64_t bytes = (std::int64_t{b.rows - 1} * b.step + 1) * sizeof(std::int32_t);
  for (std::int64_t at = 0; at < bytes; at += 64) __builtin_prefetch(cells + at);
}

// Gathers columns of b from NextColumn on up to `end` into `buffer`, each with
// the low 8 bits of its cells, as GIFNextPixel hands them out.
void GatherColumns(const Batch& b, std::uint8_t* buffer, int end) {
  for (; NextColumn < end; ++NextColumn) {
    if (NextColumn + kPrefetchColumns < WalkWidth) PrefetchColumn(b, NextColumn + kPrefetchColumns);
    const std::int32_t* column = ColumnOf(b, NextColumn);
    std::uint8_t* out = buffer + NextColumn;
    for (int r = 0; r < b.rows; ++r)
      out[r * Pitch] = static_cast<std::uint8_t>(column[std::int64_t{r} * b.step]);
  }
}

// Starts gathering b: its first columns are asked for from memory at once.
void BeginBatch(const Batch& b) {
  NextColumn = 0;
  if (b.rows == 0) return;
  for (int x = 0; x < kPrefetchColumns && x < WalkWidth; ++x) PrefetchColumn(b, x);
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
  WalkWidth = any ? GWidth : 0;
  WalkHeight = any ? GHeight : 0;
  WalkPasses = GInterlace ? kLastPass + 1 : 1;
  Pitch = WalkWidth + kPitchPad;
  const std::int64_t fit = any ? kBatchBytes / Pitch : 0;
  BatchRows = fit < 1 ? 1 : fit > kMaxBatchRows ? kMaxBatchRows : static_cast<int>(fit);
  Current = Batch{};
  Next = Batch{};
  CurrentBuffer = 1;
  RowsDone = 0;
  OutRow = 0;
  OutColumn = 0;
  if (!any) return;
  // The walk's first batch has nothing to overlap with: it is gathered whole at
  // the first call.
  Next = BatchFrom(0, 0);
  BeginBatch(Next);
}

std::span<const std::uint8_t> NextPixelSpan() {
  if (OutRow == Current.rows) {
    RowsDone += Current.rows;
    ReportProgress(Stage::kWriting, RowsDone, WalkHeight);
    if (Next.rows == 0) return {};
    GatherColumns(Next, BatchBuffer[1 - CurrentBuffer], WalkWidth);
    CurrentBuffer = 1 - CurrentBuffer;
    Current = Next;
    Next = BatchAfter(Current);
    BeginBatch(Next);
    OutRow = 0;
    OutColumn = 0;
  }
  // The pieces of the current batch pay for the next one column by column: a
  // batch hands out rows x width pixels and the next has width columns.
  const int span = Current.rows < kMinSpan ? kMinSpan : Current.rows;
  if (Next.rows != 0) {
    const int columns = (span + Current.rows - 1) / Current.rows;
    const int end = NextColumn + columns < WalkWidth ? NextColumn + columns : WalkWidth;
    GatherColumns(Next, BatchBuffer[1 - CurrentBuffer], end);
  }
  const int n = WalkWidth - OutColumn < span ? WalkWidth - OutColumn : span;
  const std::uint8_t* first = BatchBuffer[CurrentBuffer] + OutRow * Pitch + OutColumn;
  OutColumn += n;
  if (OutColumn == WalkWidth) {
    OutColumn = 0;
    ++OutRow;
  }
  return {first, static_cast<std::size_t>(n)};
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
    data_written = compress_fast(InitCodeSize + 1, fp, NextPixelSpan);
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
