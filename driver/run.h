// One run of the program: the value both front ends produce (the dialogue's
// answers or the command line's options), and the one function that makes the
// map through the library and saves it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "driver/progress.h"
#include "faultmap/faultmap.h"

namespace faultmap {

/// What a file beside the map holds.
enum class FileKind {
  kHeightmap,      ///< format: a HeightmapFormat
  kFlow,           ///< the water's flow; format: a HeightmapFormat
  kRiversGeoJson,  ///< the rivers and lakes as GeoJSON; no format
  kNormalMap,      ///< format: a NormalConvention
  kCubeFace,       ///< format: a CubeFace
  // The climate's layers; format: a LayerFormat.
  kTemperatureMap,
  kPrecipitationMap,
  kBiomeMap,
  // Georeferencing and metadata (--world-file, --info).
  kWorldFile,  ///< format: a GeoImage, the image it places
  kPrj,        ///< format: a GeoImage, the image whose sphere it names
  kAuxXml,     ///< format: a GeoImage; GDAL's file of the image's sphere
  kInfo,       ///< the run's metadata as JSON, written after every other file
};

/// The images a world file or .prj goes beside.
enum class GeoImage { kMap, kHeightmap };

/// A file a run saves beside the map, written after the make and committed with
/// the map (all or none).
struct OutputFile {
  FileKind kind = FileKind::kHeightmap;
  /// The option that names it, as messages name options ("'--heightmap'").
  std::string option;
  /// What it is, in the closing message of a map written to standard output
  /// and in the check that no two files are one ("heightmap").
  std::string what;
  /// Its name in the messages, as composed, and where it is written (the name,
  /// or the name below a harness's directory).
  std::string name, path;
  /// The kind's own choice of format: the value of that kind's format enum.
  int format = 0;
};

/// Everything that decides a run's files, bytes and messages.
struct RunRequest {
  std::int32_t width = 320;   ///< XRange, 1 to 65535
  std::int32_t height = 160;  ///< YRange, 1 to 65535
  std::uint32_t seed = 0;
  std::int32_t faults = 0;  ///< 0 or less: no faults
  std::int32_t percent_water = 0;
  std::int32_t percent_ice = 0;
  /// Threads the stages may use; 0 for every core.
  int threads = 0;

  /// The map's name in the messages, as composed ("earth.GIF", "maps/x.png").
  std::string map_name;
  /// Where it is written: map_name, or map_name below a harness's directory.
  std::string map_path;
  /// Written to standard output instead of a file (map_name and map_path unused).
  bool map_to_stdout = false;
  MapFormat map_format = MapFormat::kGif;

  /// The files saved beside the map, in the order the options name them.
  std::vector<OutputFile> files;
  /// The heightmap's smoothing in degrees of arc (0 < DEG <= 90); 0 for none.
  double smooth_degrees = 0.0;
  /// The colour classes from the smooth heights.
  bool classes_from_smooth = false;
  /// Water that runs off the land; view.rivers draws it.
  WaterOptions water;
  /// The light of the shading (view.shade), in range (LightProblem gives null).
  Light light;
  /// The climate: its temperatures, relief and ice model. Its layers are made
  /// when a climate file or the climate's ice asks for them.
  ClimateOptions climate;

  /// The view of the planet that the map image shows. The defaults give the
  /// saved map itself.
  ViewOptions view;

  /// The normal map's relief, a multiple of the shading's (0 < K <= 1000).
  double normal_strength = 1.0;
  /// The box the map, the heightmap and every layer are cut to, when set.
  bool cropped = false;
  Region region;
  /// An animated GIF of the view turning, when above 0: frames and milliseconds each.
  std::int32_t frames = 0;
  std::int32_t frame_delay_ms = 100;

  /// Every PNG of the run deflated in pieces on the threads (WriteOptions::
  /// parallel_png): the same pixels, other bytes.
  bool parallel_png = false;

  /// The options that remake this map, for the files' text chunks.
  std::string remake_options;
  /// No closing message.
  bool quiet = false;
  /// The first file of `kind`, or null.
  const OutputFile* Find(FileKind kind) const {
    for (const OutputFile& f : files) {
      if (f.kind == kind) return &f;
    }
    return nullptr;
  }

  /// Lines for standard error just before the closing message of a saved map
  /// (each without its line end): what a user should know of the map made.
  std::vector<std::string> notes;

  // Georeferencing and metadata.
  /// The sphere's radius in kilometres for the georeferenced files.
  double radius_km = kDefaultRadiusKm;
  /// The metadata goes to standard output once every file is saved (--info=-).
  bool info_to_stdout = false;
  /// The metadata's command and options; MakeMap adds the files written.
  InfoRequest info;
};

/// Bounds a harness can put on one run, so that arbitrary answers stay fast and
/// stay inside a scratch directory. The program itself runs with the defaults.
struct RunLimits {
  /// Sides above this are refused as a side above 65535 is.
  std::int32_t max_side = kMaxSide;
  /// More faults than this are cut to this many.
  std::int32_t max_faults = std::numeric_limits<std::int32_t>::max();
  /// When set, every '/' in the name becomes '_', so no directory is reached.
  bool flatten_name = false;
  /// When set, the files are saved in this directory instead of the working one;
  /// the messages still show the names as composed.
  const char* save_dir = nullptr;
  /// More threads than this are cut to this many (the options mode's --threads).
  int max_threads = 1024;
  /// Threads a run uses unless its options say otherwise; 0 for every core.
  int threads = 0;
  /// Quiet time before the progress line shows, in nanoseconds (0 or more): a
  /// harness that wants to see the line of a short run sets 0.
  std::int64_t progress_delay_ns = kProgressDelayNs;
};

/// The program's version as --version shows it: "faultmap VERSION".
std::string VersionText();

/// The name as `limits` have it: every '/' turned to '_' when they flatten names.
std::string LimitedName(std::string name, const RunLimits& limits);

/// The path a name is saved at under `limits` (flattened, below save_dir).
std::string SavePath(std::string name, const RunLimits& limits);

/// What Make must do and keep for `request`'s files and view (threads included;
/// no progress listener).
MakeOptions MakeOptionsFor(const RunRequest& request);

/// Makes the map that `request` describes and saves it, with its heightmap when
/// one is asked for, in `planet` (whose memory the caller may have taken for the
/// request's sides already). `column` is where the cursor stands on the
/// terminal's line and `progress_delay_ns` the quiet time before the progress
/// line shows (ProgressLine). Returns the process's exit status: 0
/// when everything was saved, 1 after one message on standard error otherwise;
/// an existing file is replaced only when everything succeeded.
int MakeMap(const RunRequest& request, Planet& planet, int column, std::int64_t progress_delay_ns);

}  // namespace faultmap
