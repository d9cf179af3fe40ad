// One run of the program: the value both front ends produce (the dialogue's
// answers or the command line's options), the arrays it needs, and the one
// function that makes the map and saves it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "png/heightmap_writer.h"
#include "view/projection.h"

namespace faultmap {

/// The file format of the map, chosen by the output's extension.
enum class MapFormat { kGif, kPng };

/// Everything that decides a run's files, bytes and messages.
struct RunRequest {
  std::int32_t width = 320;   ///< XRange, 1 to 65535
  std::int32_t height = 160;  ///< YRange, 1 to 65535
  std::uint32_t seed = 0;
  std::int32_t faults = 0;  ///< 0 or less: no faults
  std::int32_t percent_water = 0;
  std::int32_t percent_ice = 0;

  /// The map's name in the messages, as composed ("earth.GIF", "maps/x.png").
  std::string map_name;
  /// Where it is written: map_name, or map_name below a harness's directory.
  std::string map_path;
  /// Written to standard output instead of a file (map_name and map_path unused).
  bool map_to_stdout = false;
  MapFormat map_format = MapFormat::kGif;

  /// The heightmap's name and path as for the map; no name for no heightmap.
  std::string heightmap_name;
  std::string heightmap_path;
  HeightmapFormat heightmap_format = HeightmapFormat::kUnknown;

  /// The view of the planet that the map image shows. The defaults give the
  /// saved map itself.
  Projection projection = Projection::kEquirectangular;
  double center_lon = 180.0;     ///< degrees, -360 to 360
  double center_lat = 0.0;       ///< degrees, -90 to 90; 0 for the cylindrical views
  std::int32_t view_width = 0;   ///< 0 for the projection's default size
  std::int32_t view_height = 0;  ///< 0 for the projection's default size
  double grid_degrees = 0.0;     ///< 0 for no graticule, else 0 < DEG <= 90
  bool shade = false;            ///< relief shading (a truecolour PNG)

  /// The options that remake this map, for the files' text chunks.
  std::string remake_options;
  /// No closing message.
  bool quiet = false;
};

/// The raster and the sine table of one run, released (and their globals
/// cleared) when this goes.
class RunArrays {
 public:
  RunArrays();
  ~RunArrays();
  RunArrays(const RunArrays&) = delete;
  RunArrays& operator=(const RunArrays&) = delete;

  /// Takes the raster (XRange x YRange cells of 4 bytes) and the sine table
  /// (2 x XRange floats) for the current XRange and YRange. Returns false,
  /// having written "I can't allocate enough memory!" once, when either fails.
  bool Allocate();

 private:
  struct Blocks;
  std::unique_ptr<Blocks> blocks_;
};

/// Bounds a harness can put on one run, so that arbitrary answers stay fast and
/// stay inside a scratch directory. The program itself runs with the defaults.
struct RunLimits {
  /// Sides above this are refused as a side above 65535 is.
  std::int32_t max_side = 65535;
  /// More faults than this are cut to this many.
  std::int32_t max_faults = std::numeric_limits<std::int32_t>::max();
  /// When set, every '/' in the name becomes '_', so no directory is reached.
  bool flatten_name = false;
  /// When set, the files are saved in this directory instead of the working one;
  /// the messages still show the names as composed.
  const char* save_dir = nullptr;
  /// More threads than this are cut to this many (the options mode's --threads).
  int max_threads = 1024;
};

/// The program's version as --version shows it: "faultmap VERSION".
std::string VersionText();

/// The path a name is saved at under `limits` (flattened, below save_dir).
std::string SavePath(std::string name, const RunLimits& limits);

/// Makes the map that `request` describes and saves it, with its heightmap when
/// one is asked for. Needs XRange and YRange set to the request's sides, the
/// arrays allocated and the sine table filled. `column` is where the cursor
/// stands on the terminal's line (for the progress line). Returns the process's
/// exit status: 0 when everything was saved, 1 after one message on standard
/// error otherwise; an existing file is replaced only when everything succeeded.
int MakeMap(const RunRequest& request, int column);

}  // namespace faultmap
