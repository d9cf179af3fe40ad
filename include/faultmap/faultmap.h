// libfaultmap: a fractal map of a whole imaginary planet, cut along random great
// circles into a height field, its sea level chosen so that the requested share
// is water, with polar ice caps; then viewed in a projection and written as GIF,
// PNG or a 16-bit heightmap. The same description gives the same bytes on any
// machine and at any number of threads.
//
//   faultmap::Planet planet;
//   faultmap::Result made = planet.Make({.width = 640, .height = 320, .seed = 42,
//                                        .faults = 500, .water = 60, .ice = 10});
//   if (made) made = faultmap::WriteMapFile(planet, {}, faultmap::MapFormat::kGif, "earth.gif");
//   if (!made) std::fprintf(stderr, "%s\n", made.message.c_str());
//
// Everything is a value: a Planet owns its memory, any number of them can be made
// at once on different threads, and nothing here prints, exits or keeps state of
// its own. Errors come back as a Result.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "faultmap/appearance.h"
#include "faultmap/types.h"
#include "faultmap/water.h"
// The climate's options are a member of MakeOptions, so they come first.
#include "faultmap/climate.h"

namespace faultmap {

/// The library's version, as "MAJOR.MINOR.PATCH".
const char* Version();

/// Every core this process may run on (its affinity mask), at least 1.
int AvailableCores();

/// What decides a planet: its size, its seed and what is done to it.
struct PlanetParameters {
  std::int32_t width = 320;   ///< columns (longitude), 1 to kMaxSide
  std::int32_t height = 160;  ///< rows (latitude), 1 to kMaxSide
  std::uint32_t seed = 0;     ///< all 32 bits count
  std::int32_t faults = 0;    ///< great circles cut; 0 or less for none
  std::int32_t water = 0;     ///< per cent: more than this share of the cells is water
  std::int32_t ice = 0;       ///< per cent: each cap grows until it exceeds this share
};

/// What Make keeps of the heights before classification turns them into colour
/// indices; each costs memory beyond the planet's 4 bytes a cell.
struct Keep {
  bool heights = false;    ///< the heights themselves, 4 bytes a cell
  bool heightmap = false;  ///< their 16-bit samples, 2 bytes a cell
  bool shade = false;      ///< the relief shade of each cell, 1 byte a cell
};

/// How a planet is made.
struct MakeOptions {
  /// Threads the stages may use; 0 or less for every core. No byte depends on it.
  int threads = 0;
  /// Told how far each stage has come, from the calling thread; may be empty.
  ProgressFn progress;
  /// Set from anywhere to stop the make at its next report (kCancelled); may be
  /// null. Must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
  Keep keep;
  /// The smooth heights' standard deviation in degrees of arc, 0 < smooth <= 90
  /// (kInvalidArgument otherwise); 0 for none. With it the planet keeps the
  /// smooth heights (4 bytes a cell, 8 more while they are made), and its
  /// heightmap, if kept, holds their samples.
  double smooth = 0.0;
  /// The map's colour classes (and its sea level and ice) from the smooth heights
  /// rounded to whole steps instead of the raw heights; needs smooth.
  bool classes_from_smooth = false;
  /// Water that runs off the land (from the smooth heights when smooth is given).
  WaterOptions water;
  /// The light of the kept shade; out of range (LightProblem) is kInvalidArgument.
  Light light;
  /// The climate layers and the ice model (faultmap/climate.h).
  ClimateOptions climate;
};

/// What a made planet's stages found.
struct Figures {
  std::int32_t MinZ = -1, MaxZ = 1;            ///< the height range, always holding -1 to 1
  std::int64_t sea_level = 0;                  ///< heights below it are water
  std::int64_t water_cells = 0;                ///< cells of water, before the ice
  std::int64_t ice_north = 0;                  ///< cells the cap grown from the top row froze
  std::int64_t ice_south = 0;                  ///< cells the cap grown from the bottom row froze
  double smooth = 0.0;                         ///< the smoothing's degrees; 0 for none
  float smooth_min = 0.0f, smooth_max = 0.0f;  ///< the smooth heights' range
  bool water = false;                          ///< the water was made
  RiverFigures rivers;                         ///< what it shows, when made
};

/// One planet: its memory, its layers and its figures. Move-only.
class Planet {
 public:
  Planet();
  ~Planet();
  Planet(Planet&&) noexcept;
  Planet& operator=(Planet&&) noexcept;
  Planet(const Planet&) = delete;
  Planet& operator=(const Planet&) = delete;

  /// Takes the memory of a width x height planet (4 bytes a cell and 8 a column),
  /// letting go of any it held: kInvalidArgument for a side outside 1 to
  /// kMaxSide, kNoMemory when it cannot be had. Make does this itself; calling it
  /// first lets a caller learn of a shortage before it asks for the rest.
  Result Allocate(std::int32_t width, std::int32_t height);

  /// Makes the planet `params` describes, in the memory taken for its size (taking
  /// it first if need be). Results: kInvalidArgument for a bad size, kNoMemory,
  /// kCancelled; on any failure the planet is left unmade.
  Result Make(const PlanetParameters& params, const MakeOptions& options = {});

  /// True once Make has succeeded.
  bool made() const;
  /// The parameters of the last make (or of the one under way).
  const PlanetParameters& parameters() const;
  /// The sides of the memory taken; 0 before any.
  std::int32_t width() const;
  std::int32_t height() const;
  /// The figures of the made planet.
  const Figures& figures() const;

  /// The colour indices (0-48, kPalette's) row by row from the north pole, each
  /// row from longitude 0 eastward: width * height bytes. Empty until made; valid
  /// until the planet is made again, moved from or destroyed.
  std::span<const std::uint8_t> classes() const;
  /// The kept layers, row by row as classes(); empty unless Keep asked for them.
  /// Valid as classes() is, or until released.
  std::span<const std::int32_t> heights() const;
  std::span<const std::uint16_t> heightmap() const;
  std::span<const std::uint8_t> shade() const;
  /// The smooth heights in fault steps, when MakeOptions::smooth asked for them.
  std::span<const float> smooth() const;
  /// The water's layers, row by row as classes(), when MakeOptions::water asked
  /// for it: the area upstream of each cell, itself included, as a share of the
  /// sphere's surface (a water cell holds what the land delivers into it plus
  /// itself); each cell's Strahler order as river (0 for none); each cell's lake
  /// (0 for none, k for the k-th lake).
  std::span<const double> flow() const;
  std::span<const std::uint8_t> rivers() const;
  std::span<const std::int32_t> lakes() const;
  /// The colour indices with the lakes (kLakeIndex) and rivers (kRiverIndex)
  /// drawn over the land, rivers one to three cells wide by the logarithm of
  /// their flow; ice and the sea stay as they are. Empty without water.
  std::span<const std::uint8_t> water_classes() const;
  /// Lets go of a kept layer's memory.
  void ReleaseHeights();
  void ReleaseHeightmap();
  void ReleaseShade();
  /// The climate's layers when MakeOptions::climate asked for them (else
  /// empty), row by row as classes(): the mean annual temperature in degrees
  /// Celsius, the precipitation in millimetres a year, and the Biome of each
  /// cell (faultmap/climate.h). Valid as classes() is, or until released.
  std::span<const float> temperature() const;
  std::span<const float> precipitation() const;
  std::span<const std::uint8_t> biomes() const;
  void ReleaseClimate();

  /// The library's own record of the planet, opaque to callers.
  struct State;
  const State* state_for_library() const { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

/// One colour of the map's palette.
struct Colour {
  std::uint8_t red, green, blue;
};
/// Colours of the map's indices: 0 black, 1-15 water from deep to shallow, 16-31
/// land from the coast to the peaks, 32 ice over water, 33-48 ice over land.
inline constexpr int kPaletteColours = kPaletteSize;
std::array<Colour, kPaletteColours> MapPalette();
/// The same with the lakes' and rivers' colours after it.
std::array<Colour, kWaterPaletteColours> WaterPalette();

/// A view of the planet.
struct ViewOptions {
  Projection projection = Projection::kEquirectangular;
  double centre_lon = 180.0;  ///< degrees, -360 to 360
  double centre_lat = 0.0;    ///< degrees, -90 to 90; 0 for the cylindrical projections
  std::int32_t width = 0;     ///< pixels, 1 to kMaxSide; 0 (both) for the projection's default
  std::int32_t height = 0;
  double grid = 0.0;    ///< degrees between grid lines, 0.01 to 90; 0 for none
  bool shade = false;   ///< shaded land, in truecolour; needs a planet that kept its shade
  bool rivers = false;  ///< lakes and rivers drawn; needs a planet with water
  /// The palette of the map's classes; unused when a colour table is given.
  ColourScheme colours = ColourScheme::kClassic;
  /// Colours each cell by its height instead (a planet that kept its heights):
  /// the nearest stop's index in an indexed view (at most kMaxIndexedColours
  /// colours, else kInvalidArgument), the interpolated colour in a shaded one;
  /// ice, lakes and rivers are coloured by their heights too. Empty for none.
  ColourTable colour_table{};
  /// The shade falls on the sea floor too (a shaded view); else water is flat.
  bool shade_sea = false;
};

/// An image: one byte a pixel (a colour index) or three (red, green, blue), row by row.
struct Image {
  std::int32_t width = 0, height = 0;
  int channels = 1;
  std::vector<std::uint8_t> pixels;
};

/// Draws the view into `image`: indices, or RGB when shaded. kInvalidArgument
/// for a view out of range or a shade the planet did not keep, or an unmade
/// planet; kNoMemory.
Result Render(const Planet& planet, const ViewOptions& view, Image& image, int threads = 0);

/// How a file is written.
struct WriteOptions {
  /// Threads for the view (and a parallel PNG's deflate); 0 or less for every core.
  int threads = 0;
  /// Told of each row written (Stage::kWriting); may be empty.
  ProgressFn progress;
  /// Set from anywhere to stop the write (kCancelled; the output is incomplete).
  const std::atomic<bool>* cancel = nullptr;
  /// Metadata for the formats that carry it, in order, before the library's own.
  std::vector<TextEntry> text;
  /// The sphere the georeferenced formats (GeoTIFF) place the map on: its radius
  /// in kilometres, more than 0 (kInvalidArgument otherwise).
  double radius_km = kDefaultRadiusKm;
  /// Every PNG's image data deflated in fixed pieces on `threads` threads: the
  /// same pixels and chunks as without, other (and the same at any thread count)
  /// image data. False keeps libpng's bytes.
  bool parallel_png = false;
};

/// A view of a planet, drawn and ready to be written any number of times.
/// Move-only. The map itself (the equirectangular view of the map's own size,
/// centred on longitude 180, unshaded, without a grid) is the planet's classes()
/// and is not copied, so the planet must outlive such a view; every other view
/// holds its own pixels, and the planet's kept shade may be released once it
/// is drawn (a shaded cylindrical view at least as large as the map shares the
/// shades instead of holding an image of them, and keeps them until it goes).
class View {
 public:
  View();
  ~View();
  View(View&&) noexcept;
  View& operator=(View&&) noexcept;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  /// The view's size; 0 until drawn.
  std::int32_t width() const;
  std::int32_t height() const;
  /// True for a shaded (truecolour) view.
  bool shaded() const;

  /// The library's own record of the view, opaque to callers.
  struct State;
  State* state_for_library() const { return state_.get(); }

 private:
  std::unique_ptr<State> state_;
};

/// Draws `view` of the planet into `out`: kInvalidArgument for a view out of
/// range, a shade the planet did not keep or an unmade planet; kNoMemory. Takes
/// 1 byte a pixel of the view (2 when shaded, but 1 for a shaded equirectangular
/// or Mercator view at least as large as the map) unless it is the map itself.
Result Draw(const Planet& planet, const ViewOptions& view, View& out, int threads = 0);

/// Writes a drawn view in `format` to `stream` and closes the stream (in every
/// case but a null one). A shaded view needs a truecolour format. Results:
/// kInvalidArgument (nothing written), kWriteError with errno, kCancelled,
/// kNoMemory.
Result WriteView(const View& view, MapFormat format, std::FILE* stream,
                 const WriteOptions& options = {});

/// Writes the map as `view` shows it, in `format`, to `stream`, and closes the
/// stream (in every case but a null one). A shaded view needs a truecolour
/// format. Results: kInvalidArgument (nothing written), kWriteError with errno,
/// kCancelled, kNoMemory.
Result WriteMap(const Planet& planet, const ViewOptions& view, MapFormat format, std::FILE* stream,
                const WriteOptions& options = {});
/// The same to a file at `path`, created or truncated. On failure the file may be
/// incomplete: a caller that must never leave one writes to a stream of its own.
Result WriteMapFile(const Planet& planet, const ViewOptions& view, MapFormat format,
                    const std::string& path, const WriteOptions& options = {});

/// Writes the kept heightmap in `format` to `stream` and closes it; the formats
/// with metadata carry the options' text and then MinZ, MaxZ and SeaLevel (and,
/// for smooth heights, Smooth, SmoothMin and SmoothMax: the samples then span
/// SmoothMin to SmoothMax). A PFM holds the smooth heights themselves, or the
/// kept heights as floats. kInvalidArgument when the planet kept neither.
Result WriteHeightmap(const Planet& planet, HeightmapFormat format, std::FILE* stream,
                      const WriteOptions& options = {});
Result WriteHeightmapFile(const Planet& planet, HeightmapFormat format, const std::string& path,
                          const WriteOptions& options = {});

/// Writes the water's flow (flow()) in `format` to `stream` and closes it: as a
/// 16-bit PNG, PGM or raw file, each sample is the nearest whole number to
/// 65535 ln(flow / FlowMin) / ln(FlowMax / FlowMin) (the formats with metadata
/// carry FlowScale "log", FlowMin and FlowMax, shares of the sphere's surface);
/// as PFM, the flows themselves. kInvalidArgument without water.
Result WriteFlow(const Planet& planet, HeightmapFormat format, std::FILE* stream,
                 const WriteOptions& options = {});
/// Writes the rivers as GeoJSON LineStrings (each with its Strahler "order" and
/// its "flow" where it ends) and the lakes as Polygons ("level", "area"), in
/// longitude and latitude after RFC 7946, to `stream`, and closes it.
/// kInvalidArgument without water.
Result WriteRiversGeoJson(const Planet& planet, std::FILE* stream);

}  // namespace faultmap

#include "faultmap/geo.h"
#include "faultmap/globe.h"
