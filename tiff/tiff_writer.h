// GeoTIFF files of an image, written by libtiff with libgeotiff's keys: the map
// as an 8-bit indexed image with its colour map, a shaded view as RGB, the
// heights as 32-bit floats. A georeferenced image lies in a geographic
// coordinate system on a sphere, pixel-is-area. Deflate throughout; nothing
// changes from run to run (no time stamp), so the same rows give the same bytes
// with the same libtiff and zlib.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "faultmap/types.h"
#include "image/image.h"

namespace faultmap {

/// What a TIFF's pixels hold.
enum class TiffPixels {
  kIndexed,  ///< one byte a pixel, an index into the colour map
  kRgb,      ///< three bytes a pixel: red, green, blue
  kFloat,    ///< one 32-bit float a pixel, in the host's byte order
};

/// Where an image lies on the planet: the longitude and latitude of its top-left
/// corner (the outer edge of the first pixel, not its centre) and the degrees one
/// pixel spans across and down, on a sphere of `radius_m` metres.
struct TiffGeoreference {
  bool georeferenced = false;   ///< false: a plain TIFF, without GeoTIFF keys
  double west = 0.0;            ///< degrees
  double north = 90.0;          ///< degrees
  double pixel_width = 1.0;     ///< degrees, more than 0
  double pixel_height = 1.0;    ///< degrees, more than 0
  double radius_m = 6371000.0;  ///< more than 0
};

/// Everything but the rows.
struct TiffImage {
  std::int32_t width = 0, height = 0;  ///< 1 to kMaxSide each
  TiffPixels pixels = TiffPixels::kIndexed;
  /// The colour map of an indexed image (1 to 256 entries, the low 8 bits of
  /// each); unused otherwise.
  std::span<const std::int32_t> red, green, blue;
  /// Metadata as GDAL reads it (the GDAL_METADATA tag), in order; keys and
  /// values hold no NUL byte.
  std::span<const TextEntry> text;
  TiffGeoreference geo;
};

/// Images with both sides at least this are cut into square tiles of this side
/// (a reader then reads any window without decoding whole rows); smaller ones
/// are cut into strips of about kStripBytes.
inline constexpr std::int32_t kTiffTileSide = 256;
inline constexpr std::int32_t kTiffTiledFrom = 1024;
inline constexpr std::int64_t kTiffStripBytes = std::int64_t{1} << 16;

/// True when an image of these sides and bytes a pixel is written as BigTIFF:
/// when even the worst deflate could carry the file past 4 GiB of offsets.
bool TiffNeedsBigTiff(std::int32_t width, std::int32_t height, int bytes_per_pixel);

/// Writes `image` as a TIFF and closes `fp`. `rows` gives row y (0 at the top)
/// in TiffPixels' layout, each row asked for once, from the top down. The
/// stream may be a pipe: a file that cannot seek is made in memory first and
/// then copied to it. Bad arguments give kInvalidArgument before a byte is
/// written; a null row gives kRowMissing; a failed write, seek or close, or any
/// error libtiff or libgeotiff reports, gives kWriteError (errno set when the
/// system said why); memory that cannot be had gives kNoMemory. The stream is
/// closed in every case but a null `fp` (kInvalidArgument). Nothing is printed.
ResultCode WriteTiff(std::FILE* fp, const TiffImage& image, const RowSource& rows);

}  // namespace faultmap
