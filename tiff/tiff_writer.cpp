#include "tiff/tiff_writer.h"

#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>  // the GeoTIFF tags' numbers
#include <sys/types.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "tiff/tiff_library.h"

namespace faultmap {

namespace {

// Where libtiff's bytes go: straight into a seekable stream, or into memory for
// one that cannot seek (a pipe), copied out once the directory is written.
// Offsets are from the stream's position when the write began.
struct Sink {
  std::FILE* fp = nullptr;
  bool in_memory = false;
  std::vector<std::uint8_t> memory;
  std::uint64_t position = 0;  // in memory: where the next byte goes
  std::uint64_t size = 0;      // the furthest byte written, plus one
  off_t base = 0;              // the stream's own offset of byte 0
  int error_number = 0;        // the first errno of a failed system call
  bool failed = false;         // libtiff or libgeotiff reported an error
  const TiffLibrary* lib = nullptr;
};

void Failed(Sink& sink) {
  if (sink.error_number == 0) sink.error_number = errno != 0 ? errno : EIO;
}

tmsize_t Read(thandle_t handle, void* buffer, tmsize_t n) {
  Sink& sink = *static_cast<Sink*>(handle);
  // Only the memory image can be read back; a new file's single directory never is.
  if (!sink.in_memory || n < 0 || sink.position > sink.memory.size()) return -1;
  const std::uint64_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(n), sink.memory.size() - sink.position);
  std::memcpy(buffer, sink.memory.data() + sink.position, count);
  sink.position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t Write(thandle_t handle, void* buffer, tmsize_t n) {
  Sink& sink = *static_cast<Sink*>(handle);
  if (n < 0) return -1;
  const auto count = static_cast<std::uint64_t>(n);
  if (sink.in_memory) {
    try {
      if (sink.position + count > sink.memory.size()) sink.memory.resize(sink.position + count);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      Failed(sink);
      return -1;
    }
    std::memcpy(sink.memory.data() + sink.position, buffer, count);
    sink.position += count;
    sink.size = std::max(sink.size, sink.position);
    return n;
  }
  if (std::fwrite(buffer, 1, count, sink.fp) != count) {
    Failed(sink);
    return -1;
  }
  const off_t at = ftello(sink.fp);
  if (at >= sink.base) sink.size = std::max(sink.size, static_cast<std::uint64_t>(at - sink.base));
  return n;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  Sink& sink = *static_cast<Sink*>(handle);
  if (sink.in_memory) {
    std::uint64_t from = 0;
    if (whence == SEEK_CUR) from = sink.position;
    if (whence == SEEK_END) from = sink.memory.size();
    sink.position = from + offset;
    return sink.position;
  }
  const off_t target =
      whence == SEEK_SET ? sink.base + static_cast<off_t>(offset) : static_cast<off_t>(offset);
  if (fseeko(sink.fp, target, whence == SEEK_SET ? SEEK_SET : whence) != 0) {
    Failed(sink);
    return static_cast<toff_t>(-1);
  }
  const off_t at = ftello(sink.fp);
  if (at < sink.base) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(at - sink.base);
}

int Close(thandle_t) { return 0; }
toff_t Size(thandle_t handle) { return static_cast<Sink*>(handle)->size; }
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

// libtiff's and libgeotiff's messages are not ours to print: an error marks the
// write failed, a warning is dropped.
int OnTiffMessage(TIFF*, void* user, const char*, const char*, va_list) {
  if (user != nullptr) static_cast<Sink*>(user)->failed = true;
  return 1;
}
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
void OnGeoMessage(GTIF* gtif, int level, const char*, ...) {
  // The library is the one that calls: its user data is the sink.
  if (level == LIBGEOTIFF_ERROR) {
    const TiffLibrary& lib = *LoadTiffLibrary();
    static_cast<Sink*>(lib.GTIFGetUserData(gtif))->failed = true;
  }
}

// The tags libtiff does not know by itself, taught to each file as it is
// opened rather than through a tag extender, which would be the process's: the
// GeoTIFF tags libgeotiff sets (as the GeoTIFF format defines them) and GDAL's
// metadata.
constexpr TIFFFieldInfo kExtraTags[] = {
    {TIFFTAG_GEOPIXELSCALE, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoPixelScale")},
    {TIFFTAG_GEOTRANSMATRIX, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoTransformationMatrix")},
    {TIFFTAG_GEOTIEPOINTS, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoTiePoints")},
    {TIFFTAG_GEOKEYDIRECTORY, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectory")},
    {TIFFTAG_GEODOUBLEPARAMS, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoDoubleParams")},
    {TIFFTAG_GEOASCIIPARAMS, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GeoASCIIParams")},
    {TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
     const_cast<char*>("GDALMetadata")},
};

int BytesPerPixel(TiffPixels pixels) {
  switch (pixels) {
    case TiffPixels::kIndexed: return 1;
    case TiffPixels::kRgb: return 3;
    case TiffPixels::kFloat: return 4;
  }
  return 1;
}

// GDAL's metadata: <GDALMetadata><Item name="KEY">VALUE</Item>...</GDALMetadata>.
std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// GDAL unescapes an item's value twice (once as XML, once more as its own
// escaping), so it is escaped twice, as GDAL itself writes it.
std::string GdalMetadata(std::span<const TextEntry> text) {
  std::string xml = "<GDALMetadata>\n";
  for (const TextEntry& t : text) {
    xml += "  <Item name=\"" + XmlEscaped(t.key) + "\">" + XmlEscaped(XmlEscaped(t.value)) +
           "</Item>\n";
  }
  return xml + "</GDALMetadata>";
}

bool Arguments(const TiffImage& image) {
  if (image.width < 1 || image.height < 1 || image.width > kMaxSide || image.height > kMaxSide) {
    return false;
  }
  for (const TextEntry& t : image.text) {
    if (t.key.find('\0') != std::string::npos || t.value.find('\0') != std::string::npos) {
      return false;
    }
  }
  if (image.pixels == TiffPixels::kIndexed) {
    const std::size_t n = image.red.size();
    if (n < 1 || n > 256 || image.green.size() != n || image.blue.size() != n) return false;
  }
  if (image.geo.georeferenced) {
    const TiffGeoreference& g = image.geo;
    if (!(g.pixel_width > 0.0 && g.pixel_height > 0.0 && g.radius_m > 0.0)) return false;
    if (!(g.west >= -1e6 && g.west <= 1e6 && g.north >= -1e6 && g.north <= 1e6)) return false;
  }
  return true;
}

// The geographic keys of a sphere: every part user-defined but the degree and
// Greenwich, the sphere's two axes equal.
bool WriteGeoKeys(TIFF* tif, const TiffGeoreference& g, Sink& sink) {
  const TiffLibrary& lib = *sink.lib;
  double tiepoint[6] = {0.0, 0.0, 0.0, g.west, g.north, 0.0};
  double scale[3] = {g.pixel_width, g.pixel_height, 0.0};
  if (lib.TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiepoint) != 1) return false;
  if (lib.TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale) != 1) return false;
  GTIF* gtif = lib.GTIFNewEx(tif, OnGeoMessage, &sink);
  if (gtif == nullptr) return false;
  char km[32];
  std::snprintf(km, sizeof km, "%.15g", g.radius_m / 1000.0);
  const std::string sphere = std::string("faultmap sphere of radius ") + km + " km";
  lib.GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
  lib.GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
  lib.GTIFKeySet(gtif, GTCitationGeoKey, TYPE_ASCII, 0, "faultmap planet");
  lib.GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, KvUserDefined);
  lib.GTIFKeySet(gtif, GeogCitationGeoKey, TYPE_ASCII, 0, sphere.c_str());
  lib.GTIFKeySet(gtif, GeogGeodeticDatumGeoKey, TYPE_SHORT, 1, KvUserDefined);
  lib.GTIFKeySet(gtif, GeogPrimeMeridianGeoKey, TYPE_SHORT, 1, PM_Greenwich);
  lib.GTIFKeySet(gtif, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
  lib.GTIFKeySet(gtif, GeogEllipsoidGeoKey, TYPE_SHORT, 1, KvUserDefined);
  lib.GTIFKeySet(gtif, GeogSemiMajorAxisGeoKey, TYPE_DOUBLE, 1, g.radius_m);
  lib.GTIFKeySet(gtif, GeogSemiMinorAxisGeoKey, TYPE_DOUBLE, 1, g.radius_m);
  const bool written = lib.GTIFWriteKeys(gtif) == 1;
  lib.GTIFFree(gtif);
  return written && !sink.failed;
}

bool WriteTags(TIFF* tif, const TiffImage& image, bool tiled, std::uint32_t rows_per_strip,
               Sink& sink) {
  const TiffLibrary& lib = *sink.lib;
  bool ok = true;
  const auto set = [&ok](int result) { ok = ok && result == 1; };
  set(lib.TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)));
  set(lib.TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)));
  set(lib.TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
  set(lib.TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE));
  set(lib.TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT));
  switch (image.pixels) {
    case TiffPixels::kIndexed: {
      set(lib.TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE));
      set(lib.TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1));
      set(lib.TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
      set(lib.TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT));
      // TIFF's colour map is 16 bits a channel: 8-bit c becomes c * 257 (0-65535).
      std::vector<std::uint16_t> map(std::size_t{3} * 256, 0);
      for (std::size_t i = 0; i < image.red.size(); ++i) {
        map[i] = static_cast<std::uint16_t>((image.red[i] & 0xFF) * 257);
        map[256 + i] = static_cast<std::uint16_t>((image.green[i] & 0xFF) * 257);
        map[512 + i] = static_cast<std::uint16_t>((image.blue[i] & 0xFF) * 257);
      }
      set(lib.TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512));
      break;
    }
    case TiffPixels::kRgb:
      set(lib.TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB));
      set(lib.TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3));
      set(lib.TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8));
      set(lib.TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT));
      set(lib.TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL));
      break;
    case TiffPixels::kFloat:
      set(lib.TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK));
      set(lib.TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1));
      set(lib.TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32));
      set(lib.TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP));
      // Neighbouring heights share their high bytes, which the float predictor
      // lines up for deflate.
      set(lib.TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT));
      // Deflate's fastest level: at 16384 x 8192 it writes the heights in 1.7 s
      // where zlib's default takes 2.9 s, for a file a fifth larger. (The map's
      // indices gain nothing from it: their runs are found at any level.)
      set(lib.TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1));
      break;
  }
  if (tiled) {
    set(lib.TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(kTiffTileSide)));
    set(lib.TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(kTiffTileSide)));
  } else {
    set(lib.TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip));
  }
  if (!image.text.empty()) {
    set(lib.TIFFSetField(tif, TIFFTAG_GDAL_METADATA, GdalMetadata(image.text).c_str()));
  }
  if (ok && image.geo.georeferenced) ok = WriteGeoKeys(tif, image.geo, sink);
  return ok && !sink.failed;
}

// Rows of one band (a strip, or a row of tiles) gathered top-down; then each
// tile of a tiled band is cut from it. False at a missing row (`missing` set)
// or a failed write.
bool WriteBands(const TiffLibrary& lib, TIFF* tif, const TiffImage& image, bool tiled,
                std::int32_t band_rows, const RowSource& rows, bool& missing) {
  const std::size_t pixel = static_cast<std::size_t>(BytesPerPixel(image.pixels));
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * pixel;
  std::vector<std::uint8_t> band(row_bytes * static_cast<std::size_t>(band_rows));
  std::vector<std::uint8_t> tile;
  if (tiled) tile.resize(static_cast<std::size_t>(kTiffTileSide) * kTiffTileSide * pixel);
  std::uint32_t strip = 0;
  for (std::int32_t top = 0; top < image.height; top += band_rows) {
    const std::int32_t n = std::min(band_rows, image.height - top);
    for (std::int32_t y = 0; y < n; ++y) {
      const std::uint8_t* row = rows(top + y);
      if (row == nullptr) {
        missing = true;
        return false;
      }
      std::memcpy(band.data() + row_bytes * static_cast<std::size_t>(y), row, row_bytes);
    }
    if (!tiled) {
      if (lib.TIFFWriteEncodedStrip(
              tif, strip++, band.data(),
              static_cast<tmsize_t>(row_bytes * static_cast<std::size_t>(n))) < 0) {
        return false;
      }
      continue;
    }
    // Edge tiles are padded with zeros: a reader never shows the padding, and
    // fixed padding keeps the bytes the same from run to run.
    for (std::int32_t left = 0; left < image.width; left += kTiffTileSide) {
      std::fill(tile.begin(), tile.end(), std::uint8_t{0});
      const std::size_t w = static_cast<std::size_t>(std::min(kTiffTileSide, image.width - left));
      const std::size_t tile_row = static_cast<std::size_t>(kTiffTileSide) * pixel;
      for (std::int32_t y = 0; y < n; ++y) {
        std::memcpy(tile.data() + tile_row * static_cast<std::size_t>(y),
                    band.data() + row_bytes * static_cast<std::size_t>(y) +
                        static_cast<std::size_t>(left) * pixel,
                    w * pixel);
      }
      if (lib.TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(left),
                            static_cast<std::uint32_t>(top), 0, 0) < 0) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool TiffNeedsBigTiff(std::int32_t width, std::int32_t height, int bytes_per_pixel) {
  // The image padded to whole tiles, zlib's worst expansion of it (compressBound:
  // n + n/4096 + n/16384 + n/2^25 + 13 a block), two offsets a block and a
  // megabyte for the directory, colour map and metadata.
  const std::int64_t w = width, h = height;
  const std::int64_t side = kTiffTileSide;
  const std::int64_t padded_w = (w + side - 1) / side * side;
  const std::int64_t padded_h = (h + side - 1) / side * side;
  const std::int64_t raw = padded_w * padded_h * bytes_per_pixel;
  const std::int64_t blocks = padded_w / side * (padded_h / side) + h;
  const std::int64_t bound =
      raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + blocks * (13 + 16) + (std::int64_t{1} << 20);
  return bound >= (std::int64_t{1} << 32);
}

ResultCode WriteTiff(std::FILE* fp, const TiffImage& image, const RowSource& rows) {
  if (fp == nullptr) return ResultCode::kInvalidArgument;
  if (!Arguments(image) || !rows) {
    std::fclose(fp);
    return ResultCode::kInvalidArgument;
  }
  const TiffLibrary* const loaded = LoadTiffLibrary();
  if (loaded == nullptr) {
    std::fclose(fp);
    errno = ELIBACC;
    return ResultCode::kWriteError;
  }
  const TiffLibrary& lib = *loaded;
  Sink sink;
  sink.lib = loaded;
  sink.fp = fp;
  sink.base = ftello(fp);
  // A pipe cannot go back to the header: the file is made in memory instead.
  sink.in_memory = sink.base < 0 || fseeko(fp, sink.base, SEEK_SET) != 0;
  if (sink.in_memory) sink.base = 0;
  errno = 0;

  const int pixel = BytesPerPixel(image.pixels);
  const bool tiled = image.width >= kTiffTiledFrom && image.height >= kTiffTiledFrom;
  const std::int64_t row_bytes = std::int64_t{image.width} * pixel;
  const auto rows_per_strip = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(kTiffStripBytes / row_bytes, 1, image.height));
  const char* mode = TiffNeedsBigTiff(image.width, image.height, pixel) ? "w8" : "w";

  TIFFOpenOptions* options = lib.TIFFOpenOptionsAlloc();
  if (options == nullptr) {
    std::fclose(fp);
    return ResultCode::kNoMemory;
  }
  lib.TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffMessage, &sink);
  lib.TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
  TIFF* tif = lib.TIFFClientOpenExt("faultmap", mode, &sink, Read, Write, Seek, Close, Size, Map,
                                    Unmap, options);
  lib.TIFFOpenOptionsFree(options);
  if (tif == nullptr) {
    std::fclose(fp);
    return sink.error_number == ENOMEM ? ResultCode::kNoMemory : ResultCode::kWriteError;
  }
  bool missing = false;
  bool ok = lib.TIFFMergeFieldInfo(tif, kExtraTags, std::size(kExtraTags)) == 0;
  try {
    ok = ok && WriteTags(tif, image, tiled, static_cast<std::uint32_t>(rows_per_strip), sink) &&
         WriteBands(lib, tif, image, tiled, tiled ? kTiffTileSide : rows_per_strip, rows, missing);
  } catch (const std::bad_alloc&) {
    lib.TIFFClose(tif);
    std::fclose(fp);
    return ResultCode::kNoMemory;
  }
  // Closing writes the directory; after a failure it is only cleanup.
  if (ok) ok = lib.TIFFFlush(tif) == 1;
  lib.TIFFClose(tif);
  // libtiff ends at the header it went back to fill in: the stream is left at
  // the file's end, where a memory stream takes its size from.
  if (!sink.in_memory && fseeko(fp, sink.base + static_cast<off_t>(sink.size), SEEK_SET) != 0) {
    Failed(sink);
  }
  ok = ok && !sink.failed && sink.error_number == 0;
  if (ok && sink.in_memory &&
      std::fwrite(sink.memory.data(), 1, sink.memory.size(), fp) != sink.memory.size()) {
    Failed(sink);
    ok = false;
  }
  const int error_number = sink.error_number;
  if (std::fclose(fp) != 0 && ok) return ResultCode::kWriteError;
  if (missing) return ResultCode::kRowMissing;
  if (!ok) {
    if (error_number == ENOMEM) return ResultCode::kNoMemory;
    errno = error_number != 0 ? error_number : EIO;
    return ResultCode::kWriteError;
  }
  return ResultCode::kOk;
}

}  // namespace faultmap
