#include "gif/pixel_walk.h"

namespace faultmap {

namespace {

// Interlaced rows leave in the four passes of the GIF standard: every 8th row from
// row 0, every 8th from row 4, every 4th from row 2, every 2nd from row 1.
constexpr int kPassFirstRow[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
constexpr int kLastPass = 3;

// The literal walk's state, set by StartPixelWalk and advanced as the coder pulls
// pixels.
const std::int32_t* Raster;
std::int64_t ColumnStride;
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

// The row walk's state, set by StartRowWalk.
const RowSource* Rows;
int RowWidth;
int RowHeight;
int RowPasses;  // 4 with interlacing, else 1
int RowPass;    // the pass of NextRow; RowPasses once the walk is over
int NextRow;
bool Failed;

}  // namespace

void StartPixelWalk(const std::int32_t* raster, std::int64_t column_stride, int GWidth, int GHeight,
                    int GInterlace) {
  Raster = raster;
  ColumnStride = column_stride;
  Interlace = GInterlace;
  Width = GWidth;
  Height = GHeight;
  const bool any = raster != nullptr && GWidth > 0 && GHeight > 0;
  CountDown = any ? std::int64_t{Width} * Height : 0;
  Pass = 0;
  curx = 0;
  cury = 0;
}

int GIFNextPixel() {
  if (CountDown == 0) return -1;
  --CountDown;
  // Only the low 8 bits: a stray negative cell must not read as the end of the pixels.
  const int r = Raster[curx * ColumnStride + cury] & 0xFF;
  BumpPixel();
  return r;
}

void StartRowWalk(const RowSource* rows, int GWidth, int GHeight, int GInterlace) {
  const bool any = rows != nullptr && *rows && GWidth > 0 && GHeight > 0;
  Rows = rows;
  RowWidth = GWidth;
  RowHeight = GHeight;
  RowPasses = GInterlace ? kLastPass + 1 : 1;
  RowPass = any ? 0 : RowPasses;
  NextRow = 0;
  Failed = false;
}

std::span<const std::uint8_t> NextPixelSpan() {
  // Passes that have no rows left (a short image has some) are passed over.
  while (RowPass < RowPasses && NextRow >= RowHeight) {
    if (++RowPass < RowPasses) NextRow = kPassFirstRow[RowPass];
  }
  if (RowPass == RowPasses) return {};
  const std::uint8_t* row = (*Rows)(NextRow);
  if (row == nullptr) {
    Failed = true;
    RowPass = RowPasses;
    return {};
  }
  NextRow += RowPasses == 1 ? 1 : kPassStep[RowPass];
  return {row, static_cast<std::size_t>(RowWidth)};
}

bool RowWalkFailed() { return Failed; }

}  // namespace faultmap
