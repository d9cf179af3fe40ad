// The vocabulary the library shares with its callers: the limits of a map, the
// stages a run reports, the result every stage and writer returns, and one table
// for each choice with several values (map formats, heightmap formats,
// projections). Each table drives the parsing of names, the help, the messages
// and the dispatch, so adding a value is adding one line there and one case in
// each switch, which -Wswitch-enum then demands.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace faultmap {

/// The widest and highest map or view: a GIF stores each side in 16 bits.
inline constexpr std::int32_t kMaxSide = 65535;

/// The radius of the planet's sphere, in kilometres, unless a run gives its own:
/// the georeferenced files (GeoTIFF, .prj) place the map on it.
inline constexpr double kDefaultRadiusKm = 6371.0;

/// The colour indices of a map, 0 to 48: black, 15 waters, 16 lands, 17 ices.
inline constexpr int kPaletteSize = 49;

/// The closest grid lines may lie, in degrees: about three pixels at the centre
/// of the largest globe, and a bound on the lines' number (54 000) and so on
/// the time they take; closer lines would only blacken the whole image.
inline constexpr double kFinestGrid = 0.01;

/// The long stages of a run, in the order they run.
enum class Stage { kFaults, kSeaLevel, kWater, kIce, kWriting };

/// Receives `done` of `total` units of work of `stage` (0 <= done <= total).
/// Called from the thread that runs the stage, never from two at once.
using ProgressFn = std::function<void(Stage stage, std::int64_t done, std::int64_t total)>;

/// How a stage, a make or a write ended.
enum class ResultCode {
  kOk,
  kInvalidArgument,  ///< A size or value out of range: nothing was done.
  kNoMemory,         ///< The memory could not be had; nothing is left half made.
  kWriteError,       ///< A write, flush or close failed; `error_number` says why.
  kRowMissing,       ///< The image's row source gave no row: the output is incomplete.
  kCancelled,        ///< The run's stop flag was set; what it made means nothing.
};

/// The result of a call: a code, the errno behind it (0 when none applies) and a
/// message in the library's words (empty on success). Nothing inside the library
/// prints or exits; this is all a caller hears.
struct Result {
  ResultCode code = ResultCode::kOk;
  int error_number = 0;
  std::string message;

  bool ok() const { return code == ResultCode::kOk; }
  explicit operator bool() const { return ok(); }
};

/// Metadata a writer may carry (a PNG tEXt chunk, a PGM comment line). The key
/// is 1 to 79 printable Latin-1 characters (32 to 126 or 161 to 255) without
/// leading, trailing or consecutive spaces; the value holds no NUL byte.
struct TextEntry {
  std::string key;
  std::string value;
};

/// The file formats of the map image.
enum class MapFormat { kGif, kPng, kTiff };

/// The file formats of the heightmap: 16-bit samples of the heights, or (PFM,
/// GeoTIFF) the heights themselves as floats.
enum class HeightmapFormat { kPng, kPgm, kRaw16, kPfm, kTiff };

/// The projections a view can use.
enum class Projection {
  kEquirectangular,  ///< Plate carree: the saved map's own projection.
  kOrthographic,     ///< The globe seen from far away: one hemisphere.
  kMollweide,        ///< Equal-area world map in a 2:1 ellipse.
  kMercator,         ///< Conformal cylinder, cut off beyond 85 degrees of latitude.
  kAzimuthal,        ///< Azimuthal equidistant: the whole sphere in a disc.
};

/// One row of the map formats' table.
struct MapFormatInfo {
  MapFormat format;
  const char* name;       ///< as --format takes it
  const char* extension;  ///< lower case, with its dot
  bool truecolour;        ///< can hold a shaded (RGB) view
  const char* summary;    ///< for the help
};
inline constexpr MapFormatInfo kMapFormats[] = {
    {MapFormat::kGif, "gif", ".gif", false, "GIF87a, the 49 map colours"},
    {MapFormat::kPng, "png", ".png", true, "PNG, indexed colour, or truecolour when shaded"},
    {MapFormat::kTiff, "tif", ".tif", true, "GeoTIFF, indexed colour, or truecolour when shaded"},
};

/// One row of the heightmap formats' table.
struct HeightmapFormatInfo {
  HeightmapFormat format;
  const char* name;
  const char* extension;
  bool metadata;        ///< carries MinZ, MaxZ and the sea level in the file
  const char* summary;  ///< for the help
};
inline constexpr HeightmapFormatInfo kHeightmapFormats[] = {
    {HeightmapFormat::kPng, "png", ".png", true, "16-bit greyscale PNG, the figures in tEXt"},
    {HeightmapFormat::kPgm, "pgm", ".pgm", true, "netpbm P5, maxval 65535, figures in comments"},
    {HeightmapFormat::kRaw16, "r16", ".r16", false, "raw unsigned 16-bit little-endian samples"},
    {HeightmapFormat::kPfm, "pfm", ".pfm", false, "portable float map: the heights themselves"},
    {HeightmapFormat::kTiff, "tif", ".tif", true, "32-bit float GeoTIFF: the heights themselves"},
};

/// One row of the projections' table.
struct ProjectionInfo {
  Projection projection;
  const char* name;
  /// A cylinder: its centre's latitude is always 0.
  bool cylindrical;
  /// Without a size, a Y x Y square (else the map's own X x Y).
  bool square;
};
inline constexpr ProjectionInfo kProjections[] = {
    {Projection::kEquirectangular, "equirectangular", true, false},
    {Projection::kOrthographic, "orthographic", false, true},
    {Projection::kMollweide, "mollweide", false, false},
    {Projection::kMercator, "mercator", true, false},
    {Projection::kAzimuthal, "azimuthal", false, true},
};

/// The size a view takes when none is given, for an X x Y map (each >= 1): the
/// map's own size, or a Y x Y square for the projections whose row says so.
void DefaultViewSize(Projection projection, std::int32_t X, std::int32_t Y, std::int32_t& width,
                     std::int32_t& height);

/// The table's row of a value.
const MapFormatInfo& InfoOf(MapFormat format);
const HeightmapFormatInfo& InfoOf(HeightmapFormat format);
const ProjectionInfo& InfoOf(Projection projection);

/// The row whose extension ends `file_name` (the part from its last '.', in any
/// letter case), or null.
const MapFormatInfo* MapFormatOfName(std::string_view file_name);
const HeightmapFormatInfo* HeightmapFormatOfName(std::string_view file_name);
/// The row of the given name (exactly as the table has it), or null.
const MapFormatInfo* MapFormatNamed(std::string_view name);
const ProjectionInfo* ProjectionNamed(std::string_view name);

/// The extensions of a table as a phrase: ".gif or .png", ".png, .pgm or .r16".
std::string ExtensionList(std::span<const MapFormatInfo> table);
std::string ExtensionList(std::span<const HeightmapFormatInfo> table);
/// The projections' names as a phrase: "equirectangular, ..., mercator or azimuthal".
std::string ProjectionList();

}  // namespace faultmap
