// Engine textures, regions and a spinning globe of a made planet: a normal map
// of its heights, the six faces of a cube map, a region cut out of it at the
// map's own resolution, and a looping animated GIF of a view turning.
//
//   faultmap::Planet planet;  // made with MakeOptions{.keep = {.heights = true}}
//   faultmap::WriteNormalMapFile(planet, {}, "normals.png");
//   faultmap::WriteAnimationFile(planet, {.projection = faultmap::Projection::kOrthographic},
//                                {.frames = 36}, "globe.gif");
//
// Included by faultmap/faultmap.h; everything here is of its kind: values,
// Results, nothing printed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "faultmap/faultmap.h"

namespace faultmap {

/// Which way a normal map's green channel points.
enum class NormalConvention {
  kOpenGl,   ///< green up: north, +Y of the tangent frame
  kDirectX,  ///< green down: south
};

/// How a normal map is made.
struct NormalMapOptions {
  NormalConvention convention = NormalConvention::kOpenGl;
  /// The relief, as a multiple of the shading's (the whole height range standing
  /// 2 per cent of the map's height tall): 0 < strength <= 1000.
  double strength = 1.0;
};

/// Writes the tangent-space normal map of the planet's heights as an RGB PNG to
/// `stream` and closes it: a pixel a cell, +X east, +Y north (OpenGL) or south
/// (DirectX), +Z up, each component n stored as floor((n + 1) * 127.5 + 0.5).
/// Slopes are taken as the shading takes them (central differences, wrapping at
/// the seam, one-sided at the poles) from the smooth heights when the planet
/// has them, else from its kept heights; a cropped planet takes its edges'
/// neighbours from the whole map, so its normal map is the whole one's cut.
/// kInvalidArgument when the planet kept neither or the strength is out of
/// range; kWriteError, kCancelled, kNoMemory as WriteView.
Result WriteNormalMap(const Planet& planet, const NormalMapOptions& normals, std::FILE* stream,
                      const WriteOptions& options = {});
Result WriteNormalMapFile(const Planet& planet, const NormalMapOptions& normals,
                          const std::string& path, const WriteOptions& options = {});

/// The faces of a cube map, in OpenGL's order and convention (view/cube.h of the
/// sources has the directions): the planet's +Y is north, +Z longitude 0, +X
/// longitude 90. The four around the equator show the planet from outside,
/// north up and east right; +Y looks down on the north pole, longitude 180 up;
/// -Y on the south pole, longitude 0 up.
enum class CubeFace { kPositiveX, kNegativeX, kPositiveY, kNegativeY, kPositiveZ, kNegativeZ };

/// One row of the faces' table.
struct CubeFaceInfo {
  CubeFace face;
  const char* suffix;  ///< of the file name: PREFIX-px.png
  /// Where the face's centre looks, in degrees: a view of the orthographic
  /// projection centred there shows what the face shows around its centre, the
  /// same way up.
  double centre_lon, centre_lat;
};
inline constexpr CubeFaceInfo kCubeFaceTable[] = {
    {CubeFace::kPositiveX, "px", 90.0, 0.0}, {CubeFace::kNegativeX, "nx", 270.0, 0.0},
    {CubeFace::kPositiveY, "py", 0.0, 90.0}, {CubeFace::kNegativeY, "ny", 0.0, -90.0},
    {CubeFace::kPositiveZ, "pz", 0.0, 0.0},  {CubeFace::kNegativeZ, "nz", 180.0, 0.0},
};

/// How cube faces are drawn.
struct CubeOptions {
  /// Pixels on a side, 1 to kMaxSide; 0 for DefaultCubeSize.
  std::int32_t size = 0;
  /// The shaded map (truecolour; the planet must have kept its shade) instead of
  /// the indexed one.
  bool shade = false;
  /// The lakes and rivers drawn (a planet with water), as ViewOptions::rivers.
  bool rivers = false;
};

/// A face's side when none is given, for a map X wide: X / 4 (the map's own
/// pixels along the equator), at least 1.
std::int32_t DefaultCubeSize(std::int32_t X);

/// Draws one face of the cube map into `out`, ready for WriteView (the indexed
/// map, or RGB when shaded: a PNG then). kInvalidArgument for an unmade or
/// cropped planet, a size out of range or a shade not kept; kNoMemory.
Result DrawCubeFace(const Planet& planet, CubeFace face, const CubeOptions& cube, View& out,
                    int threads = 0);

/// A box of longitude and latitude, in degrees: east from lon0 to lon1 (across
/// the seam when lon1 < lon0), between lat0 and lat1 in either order.
struct Region {
  double lon0 = 0.0, lat0 = 90.0, lon1 = 360.0, lat1 = -90.0;
};

/// The cells a region holds and the extent they cover (the box grown to the
/// cells' edges), for georeferencing what is written of it.
struct RegionExtent {
  std::int32_t x0 = 0, y0 = 0;                 ///< its first column and row in the whole map
  std::int32_t width = 0, height = 0;          ///< its sides, in cells
  std::int32_t map_width = 0, map_height = 0;  ///< the whole map's sides
  double west = 0.0, east = 360.0;     ///< degrees; east - west is its width, east may pass 360
  double north = 90.0, south = -90.0;  ///< degrees
};

/// The extent `region` takes of a map_width x map_height map, or kInvalidArgument
/// (a longitude outside -360 to 360 or a latitude outside -90 to 90, equal
/// latitudes, longitudes more than 360 degrees apart, a side out of range).
Result RegionExtentOf(const Region& region, std::int32_t map_width, std::int32_t map_height,
                      RegionExtent& extent);

/// Cuts the made planet down to `region`: its classes, every kept layer (heights,
/// heightmap, smooth heights, shade, and the water's flow, rivers, lakes and
/// water classes) and its sides become the region's, cell for cell those of the
/// whole map, while its figures stay the whole planet's (so a heightmap's
/// samples keep their scale, and the river figures are the planet's). The
/// rivers' GeoJSON stays the whole planet's: its coordinates lay over any
/// region. Views and writers then see the region
/// as a map of its own; a normal map still takes its edges' neighbours from the
/// whole map. A planet is cropped once. kInvalidArgument for an unmade or
/// already cropped planet or a bad region (nothing changed); kNoMemory (the
/// planet left unmade).
Result Crop(Planet& planet, const Region& region);

/// The extent the planet was cropped to, or the whole map's when it was not
/// (x0 = y0 = 0, its own sides, 0 to 360 and 90 to -90).
RegionExtent ExtentOf(const Planet& planet);

/// A spinning globe: frame k shows the view centred on longitude
/// centre_lon + 360 k / frames (less 360 while above 360: FrameCentre).
struct AnimationOptions {
  std::int32_t frames = 36;     ///< 1 to 3600
  std::int32_t delay_ms = 100;  ///< each frame's time on screen, 10 to 655350, kept to 10 ms
};

/// The longitude frame k (0 to frames - 1) of `frames` is centred on, for a view
/// centred on centre_lon (-360 to 360): in -360 to 360.
double FrameCentre(double centre_lon, std::int32_t k, std::int32_t frames);

/// Writes the looping animated GIF89a of `view` turning and closes `stream`:
/// frame k is exactly what Render draws of the view centred on FrameCentre(k),
/// the frames drawn and coded on `options.threads` threads and written in
/// order, the same bytes at any number. Its delay is delay_ms / 10 hundredths
/// of a second, rounded. Memory: a frame and its code a thread, and 2 MiB of
/// coder. kInvalidArgument for a shaded view (GIF has only the map's colours),
/// a view out of range, frames or a delay out of range, an unmade planet;
/// kWriteError, kCancelled, kNoMemory.
Result WriteAnimation(const Planet& planet, const ViewOptions& view,
                      const AnimationOptions& animation, std::FILE* stream,
                      const WriteOptions& options = {});
Result WriteAnimationFile(const Planet& planet, const ViewOptions& view,
                          const AnimationOptions& animation, const std::string& path,
                          const WriteOptions& options = {});

}  // namespace faultmap
