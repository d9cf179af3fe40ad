// The order in which a GIF image's pixels leave for the coder: rows from the top,
// or in the four passes of interlacing, each row from column 0 on.
//
// Two walks hand out the same pixels. The row walk, the one the writer runs,
// takes whole rows from a RowSource and hands each to the coder as one span. The
// literal walk, the reference, reads a column-major int raster one pixel per call.
// Each walk is an object of its own: any number may run at once, on any threads,
// each used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>

#include "image/image.h"

namespace faultmap {

/// The literal walk.
class PixelWalkLiteral {
 public:
  /// A fresh walk over the first GWidth columns and GHeight rows of a column-major
  /// raster: column x, row y is raster[x * column_stride + y]. GInterlace non-zero
  /// walks the rows interlaced. The caller makes sure the raster holds every cell
  /// walked and outlives the walk; a null raster or a side of 0 or less gives an
  /// empty walk.
  PixelWalkLiteral(const std::int32_t* raster, std::int64_t column_stride, int GWidth, int GHeight,
                   int GInterlace);

  /// The next pixel: the low 8 bits of its raster cell; -1 once every pixel has
  /// been handed out, and on every later call.
  int GIFNextPixel();

 private:
  void BumpPixel();

  const std::int32_t* Raster;
  std::int64_t ColumnStride;
  int Width;
  int Height;
  int curx = 0;
  int cury = 0;
  // 64 bits: a 65535 x 65535 image has more pixels than a 32-bit count holds.
  std::int64_t CountDown;
  int Pass = 0;
  int Interlace;
};

/// The row walk.
class RowWalk {
 public:
  /// A fresh walk over a GWidth x GHeight image whose rows come from `rows`
  /// (GWidth bytes each, one a pixel), in the literal walk's order. `rows` must
  /// outlive the walk; a null or empty one or a side of 0 or less gives an empty walk.
  RowWalk(const RowSource* rows, int GWidth, int GHeight, int GInterlace);

  /// The next row, all GWidth of its bytes, valid until the next call; empty once
  /// every row has been handed out, and on every later call. A null row from the
  /// source ends the walk there: Failed() tells so.
  std::span<const std::uint8_t> NextPixelSpan();

  /// Whether the walk ended early on a null row from its source.
  bool Failed() const { return RowMissing; }

 private:
  const RowSource* Rows;
  int RowWidth;
  int RowHeight;
  int RowPasses;  // 4 with interlacing, else 1
  int RowPass;    // the pass of NextRow; RowPasses once the walk is over
  int NextRow = 0;
  bool RowMissing = false;
};

}  // namespace faultmap
