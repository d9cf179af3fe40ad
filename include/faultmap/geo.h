// The map in other tools: where its pixels lie on the planet's sphere (for the
// GeoTIFF files, world files and .prj files GIS tools read), the figures of a
// made planet measured on the sphere, and the metadata of a run as JSON.
//
// A box of longitude and latitude describes what an image covers, so that a
// whole map, a turned view and a piece of the map are georeferenced alike.
// Included by faultmap.h; everything here is a value or a pure function.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "faultmap/types.h"

namespace faultmap {

class Planet;
struct ViewOptions;

/// A box of longitude and latitude in degrees: the outer edges of an image's
/// pixels, west (lon0), south (lat0), east (lon1) and north (lat1). A box of
/// the sphere has lon0 < lon1 <= lon0 + 360 (the east edge may pass 180: the
/// whole map is 0 to 360) and -90 <= lat0 < lat1 <= 90.
struct GeoBox {
  double lon0 = 0.0, lat0 = -90.0, lon1 = 360.0, lat1 = 90.0;
  bool operator==(const GeoBox&) const = default;
};

/// The box of the whole map (and of its heightmap): 0 to 360, -90 to 90.
inline constexpr GeoBox kWholeMap{};

/// Why `box` is no box of the sphere, as a short phrase, or nullptr when it is
/// one. NaNs and infinities are refused like any value out of range.
const char* GeoBoxProblem(const GeoBox& box);

/// The box a view shows, when its pixels are a plate carree of the sphere: an
/// equirectangular view (of any size) spans 360 degrees centred on its centre's
/// longitude, its west edge brought into -180 (inclusive) to 180, and 90 to -90
/// degrees of latitude; the saved map itself is 0 to 360. False, leaving `box`
/// as it was, for every other projection (their pixels are not a box of
/// longitude and latitude) and for a view out of range.
bool ViewBox(const ViewOptions& view, GeoBox& box);

/// The box the planet's cells cover: the whole map's (kWholeMap), or once it is
/// cropped (Crop) its region's extent, the box grown to its cells' edges (a
/// region across the seam from west of 0: 350 to 380 becomes -10 to 20).
GeoBox PlanetBox(const Planet& planet);

/// The box a view of `planet` shows: ViewBox's for a whole map; for a cropped
/// planet only its map itself (equirectangular, centred on longitude 180 or
/// -180, of any size, shaded or not) has one, its region's extent. False for
/// any other view and for an unmade planet.
bool PlanetViewBox(const Planet& planet, const ViewOptions& view, GeoBox& box);

/// The six lines of a world file for an image of width x height pixels (1 to
/// kMaxSide each) covering `box`: the pixel's width in degrees, two zero
/// rotations, minus its height, then the longitude and latitude of the centre
/// of the top-left pixel; each number in the fewest digits that read back as
/// the same double. Empty for a bad box or size.
std::string WorldFileText(const GeoBox& box, std::int32_t width, std::int32_t height);

/// The .prj file's text beside it: the WKT (as ESRI's tools write it) of the
/// geographic coordinate system the GeoTIFF files use, degrees on a sphere of
/// `radius_km` kilometres (more than 0; empty otherwise), named after it.
std::string PrjText(double radius_km);

/// GDAL's own file beside an image (NAME.EXT.aux.xml), which is where GDAL and
/// the tools built on it (QGIS) find the coordinate system of a PNG, GIF or
/// PGM: the same WKT as PrjText's, longitude first. Empty for a bad radius.
std::string AuxXmlText(double radius_km);
/// Its name: the image's own name with ".aux.xml" after it.
std::string AuxXmlFileName(const std::string& image_name);

/// The name of the world file that goes beside an image file of this name:
/// its extension (from its last '.', in any letter case) becomes .pgw for
/// .png, .gfw for .gif and .tfw for .tif, and .wld for any other (.pgm, .r16,
/// .pfm) or none, as GDAL looks for them.
std::string WorldFileName(const std::string& image_name);
/// The .prj beside an image file of this name: its extension becomes .prj.
std::string PrjFileName(const std::string& image_name);

/// The water of a made planet, counted from its colour indices (water 1-15,
/// and ice over water, 32): in cells, and as a share of the sphere's area, each
/// cell counting (sin(its north edge) - sin(its south edge)) / (2 X).
struct WaterShare {
  std::int64_t cells = 0;        ///< every cell, X * Y
  std::int64_t water_cells = 0;  ///< the cells of water
  double cell_share = 0.0;       ///< water_cells / cells
  double area_share = 0.0;       ///< the share of the sphere's area, 0 to 1
};

/// Measures `planet`'s water: kInvalidArgument for an unmade planet.
Result MeasureWater(const Planet& planet, WaterShare& share);

/// One option of a run as its metadata records it: text, a whole number, a
/// real number or a switch.
using InfoValue = std::variant<std::string, std::int64_t, double, bool>;
struct InfoOption {
  std::string name;  ///< as the option is spelled, without its dashes ("width")
  InfoValue value;
};

/// One file a run wrote.
struct InfoFile {
  std::string what;         ///< "map", "heightmap", "world file", ...
  std::string option;       ///< the option that named it ("--output")
  std::string name;         ///< as the run named it; "-" for standard output
  std::string format;       ///< its format's name ("gif", "tif", "wld", ...)
  std::int64_t bytes = -1;  ///< its size; -1 when unknown (standard output)
};

/// What a run tells of itself beyond the planet.
struct InfoRequest {
  std::string command;              ///< the command line that remakes the files
  std::vector<InfoOption> options;  ///< every option that decides them, in order
  std::vector<InfoFile> files;      ///< every file written, in order
  double radius_km = kDefaultRadiusKm;
};

/// The metadata of a run as a JSON document (UTF-8, ending in a line end):
/// the library's version, the command and options, the planet and its
/// figures (the height range, sea level, water in cells and by area, the ice of
/// each cap, the smooth heights' range when smoothed), the files and a
/// "layers" object with the figures of each layer the planet holds. It follows
/// docs/info.schema.json. Bytes of a text that are not UTF-8 become U+FFFD.
/// kInvalidArgument for an unmade planet; kNoMemory.
Result InfoJson(const Planet& planet, const InfoRequest& request, std::string& json);

/// Writes InfoJson's document to `stream` and closes it (in every case but a
/// null one, kInvalidArgument). Results as InfoJson's, or kWriteError with errno.
Result WriteInfo(const Planet& planet, const InfoRequest& request, std::FILE* stream);

}  // namespace faultmap
