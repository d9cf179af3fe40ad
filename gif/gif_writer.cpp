#include "gif/gif_writer.h"

#include "gif/lzw.h"
#include "gif/pixel_walk.h"

namespace faultmap {

namespace {

// Each side is a 16-bit field of the file.

void Putword(int w, std::FILE* fp) {
  std::fputc(w & 0xFF, fp);
  std::fputc((w / 256) & 0xFF, fp);
}

int Entry(std::span<const std::int32_t> component, int i) {
  return static_cast<std::size_t>(i) < component.size() ? component[i] & 0xFF : 0;
}

bool ArgumentsFit(int GWidth, int GHeight, int BitsPerPixel) {
  return BitsPerPixel >= 1 && BitsPerPixel <= 8 && GWidth >= 0 && GHeight >= 0 &&
         GWidth <= kMaxSide && GHeight <= kMaxSide;
}

// The literal walk reads cell x * column_stride + y: it stays inside the raster
// only when every column's cells of the image lie in it.
bool RasterHolds(std::span<const std::int32_t> raster, std::int64_t column_stride, int GWidth,
                 int GHeight) {
  if (GWidth == 0 || GHeight == 0) return true;
  const auto cells = static_cast<std::int64_t>(raster.size());
  if (raster.data() == nullptr || column_stride < GHeight || column_stride > cells) return false;
  return (GWidth - 1) * column_stride + GHeight <= cells;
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
void WriteImageDescriptor(std::FILE* fp, int LeftOfs, int TopOfs, int GWidth, int GHeight,
                          int GInterlace) {
  std::fputc(0x2C, fp);
  Putword(LeftOfs, fp);
  Putword(TopOfs, fp);
  Putword(GWidth, fp);
  Putword(GHeight, fp);
  std::fputc(GInterlace ? 0x40 : 0x00, fp);
}

// Block terminator of the raster data, then the trailer.
void WriteTrailer(std::FILE* fp) {
  std::fputc(0x00, fp);
  std::fputc(0x3B, fp);
}

// Everything before the code stream; returns the GIF code size the stream starts from.
int WriteHead(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
              int BitsPerPixel, std::span<const std::int32_t> Red,
              std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue) {
  const int ColorMapSize = 1 << BitsPerPixel;
  const int RWidth = GWidth;
  const int RHeight = GHeight;
  const int LeftOfs = 0;
  const int TopOfs = 0;
  const int Resolution = BitsPerPixel;
  // The GIF standard has no code size below 2.
  const int InitCodeSize = BitsPerPixel <= 1 ? 2 : BitsPerPixel;

  WriteSignature(fp);
  WriteScreenDescriptor(fp, RWidth, RHeight, Resolution, BitsPerPixel, Background);
  WriteColorTable(fp, ColorMapSize, Red, Green, Blue);
  WriteImageDescriptor(fp, LeftOfs, TopOfs, GWidth, GHeight, GInterlace);
  std::fputc(InitCodeSize, fp);
  return InitCodeSize;
}

// A coder of its own for one write, made before a byte is written. When its
// tables cannot be allocated the stream is closed, as after any other failure,
// and std::bad_alloc goes on to the caller.
template <typename Coder>
Coder MakeCoder(std::FILE* fp) {
  try {
    return Coder();
  } catch (...) {
    std::fclose(fp);
    throw;
  }
}

}  // namespace

ResultCode GIFEncode(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                     int BitsPerPixel, std::span<const std::int32_t> Red,
                     std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue,
                     const RowSource& rows) {
  if (fp == nullptr) return ResultCode::kInvalidArgument;
  const bool any_pixels = GWidth > 0 && GHeight > 0;
  if (!ArgumentsFit(GWidth, GHeight, BitsPerPixel) || (any_pixels && !rows)) {
    std::fclose(fp);
    return ResultCode::kInvalidArgument;
  }
  LzwCoder coder = MakeCoder<LzwCoder>(fp);
  const int InitCodeSize =
      WriteHead(fp, GWidth, GHeight, GInterlace, Background, BitsPerPixel, Red, Green, Blue);
  RowWalk walk(&rows, GWidth, GHeight, GInterlace);
  const bool data_written =
      coder.compress(InitCodeSize + 1, fp, [&walk] { return walk.NextPixelSpan(); });
  const bool row_missing = walk.Failed();
  WriteTrailer(fp);
  const bool trailer_written = !std::ferror(fp);
  const bool closed = std::fclose(fp) == 0;
  if (row_missing) return ResultCode::kRowMissing;
  if (!data_written || !trailer_written || !closed) return ResultCode::kWriteError;
  return ResultCode::kOk;
}

GifResult GIFEncodeLiteral(std::FILE* fp, int GWidth, int GHeight, int GInterlace, int Background,
                           int BitsPerPixel, std::span<const std::int32_t> Red,
                           std::span<const std::int32_t> Green, std::span<const std::int32_t> Blue,
                           std::span<const std::int32_t> raster, std::int64_t column_stride) {
  if (fp == nullptr) return GifResult::kInvalidArguments;
  if (!ArgumentsFit(GWidth, GHeight, BitsPerPixel) ||
      !RasterHolds(raster, column_stride, GWidth, GHeight)) {
    std::fclose(fp);
    return GifResult::kInvalidArguments;
  }
  LzwCoderLiteral coder = MakeCoder<LzwCoderLiteral>(fp);
  const int InitCodeSize =
      WriteHead(fp, GWidth, GHeight, GInterlace, Background, BitsPerPixel, Red, Green, Blue);
  PixelWalkLiteral walk(raster.data(), column_stride, GWidth, GHeight, GInterlace);
  const bool data_written =
      coder.compress(InitCodeSize + 1, fp, [&walk] { return walk.GIFNextPixel(); });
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

}  // namespace faultmap
