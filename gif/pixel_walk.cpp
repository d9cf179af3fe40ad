#include "gif/pixel_walk.h"

namespace faultmap {

namespace {

// Interlaced rows leave in the four passes of the GIF standard: every 8th row from
// row 0, every 8th from row 4, every 4th from row 2, every 2nd from row 1.
constexpr int kPassFirstRow[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};
constexpr int kLastPass = 3;

}  // namespace

PixelWalkLiteral::PixelWalkLiteral(const std::int32_t* raster, std::int64_t column_stride,
                                   int GWidth, int GHeight, int GInterlace)
    : Raster(raster),
      ColumnStride(column_stride),
      Width(GWidth),
      Height(GHeight),
      CountDown(raster != nullptr && GWidth > 0 && GHeight > 0 ? std::int64_t{GWidth} * GHeight
                                                               : 0),
      Interlace(GInterlace) {}

void PixelWalkLiteral::BumpPixel() {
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

int PixelWalkLiteral::GIFNextPixel() {
  if (CountDown == 0) return -1;
  --CountDown;
  // Only the low 8 bits: a stray negative cell must not read as the end of the pixels.
  const int r = Raster[curx * ColumnStride + cury] & 0xFF;
  BumpPixel();
  return r;
}

RowWalk::RowWalk(const RowSource* rows, int GWidth, int GHeight, int GInterlace)
    : Rows(rows),
      RowWidth(GWidth),
      RowHeight(GHeight),
      RowPasses(GInterlace ? kLastPass + 1 : 1),
      RowPass(rows != nullptr && *rows && GWidth > 0 && GHeight > 0 ? 0 : RowPasses) {}

std::span<const std::uint8_t> RowWalk::NextPixelSpan() {
  // Passes that have no rows left (a short image has some) are passed over.
  while (RowPass < RowPasses && NextRow >= RowHeight) {
    if (++RowPass < RowPasses) NextRow = kPassFirstRow[RowPass];
  }
  if (RowPass == RowPasses) return {};
  const std::uint8_t* row = (*Rows)(NextRow);
  if (row == nullptr) {
    RowMissing = true;
    RowPass = RowPasses;
    return {};
  }
  NextRow += RowPasses == 1 ? 1 : kPassStep[RowPass];
  return {row, static_cast<std::size_t>(RowWidth)};
}

}  // namespace faultmap
