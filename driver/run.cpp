#include "driver/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "classify/icecaps.h"
#include "classify/indexmap.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "driver/progress.h"
#include "driver/savefile.h"
#include "gif/gif_writer.h"
#include "png/heightmap_writer.h"
#include "png/png_writer.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"
#include "terrain/heightmap.h"
#include "terrain/random.h"
#include "terrain/raster_block.h"
#include "terrain/stage_progress.h"
#include "view/projection.h"
#include "view/shading.h"
#include "view/view.h"

#ifndef FAULTMAP_VERSION
#define FAULTMAP_VERSION "unknown"
#endif

namespace faultmap {

namespace {

// Every message after the work has begun goes out once the progress line is gone.
int Fail(const std::string& message) {
  StopProgress();
  std::fputs(message.c_str(), stderr);
  return 1;
}

std::string CannotCreate(const std::string& name) {
  return "I can't create " + name + ": " + std::strerror(errno) + "\n";
}

// The map's file, or standard output: a stream to write, then made durable and
// put in place.
class MapOutput {
 public:
  // Creates the temporary file (or takes standard output). False, with errno
  // set, when it cannot.
  bool Open(const RunRequest& request) {
    to_stdout_ = request.map_to_stdout;
    if (!to_stdout_) return file_.Create(request.map_path);
    // The writer closes what it is given; standard output itself stays open.
    const int fd = dup(1);
    if (fd < 0) return false;
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) close(fd);
    return stream_ != nullptr;
  }
  std::FILE* TakeStream() {
    if (!to_stdout_) return file_.TakeStream();
    std::FILE* s = stream_;
    stream_ = nullptr;
    return s;
  }
  PendingFile* file() { return to_stdout_ ? nullptr : &file_; }

 private:
  bool to_stdout_ = false;
  PendingFile file_;
  std::FILE* stream_ = nullptr;
};

// The view the map image shows, its size resolved.
ViewSettings ViewOf(const RunRequest& request) {
  ViewSettings view;
  view.projection = request.projection;
  view.centre_lon = request.center_lon;
  view.centre_lat = request.center_lat;
  view.grid = request.grid_degrees;
  if (request.view_width > 0) {
    view.width = request.view_width;
    view.height = request.view_height;
  } else {
    DefaultViewSize(view.projection, XRange, YRange, view.width, view.height);
  }
  return view;
}

// The saved map itself: no projection to compute, the packed rows go straight out.
bool IsTheMapItself(const ViewSettings& view, bool shade) {
  return view.projection == Projection::kEquirectangular &&
         (view.centre_lon == 180.0 || view.centre_lon == -180.0) && view.centre_lat == 0.0 &&
         view.width == XRange && view.height == YRange && view.grid == 0.0 && !shade;
}

// Rows handed to a writer, with the writing stage's progress once a row.
RowSource Reporting(RowSource rows, std::int32_t height) {
  return [rows = std::move(rows), height, done = std::int64_t{0}](std::int32_t y) mutable {
    const std::uint8_t* row = rows(y);
    ReportProgress(Stage::kWriting, ++done, height);
    return row;
  };
}

WriteResult WriteHeightmap(const RunRequest& request, std::FILE* stream,
                           std::span<const std::uint16_t> samples, std::int32_t MinZ,
                           std::int32_t MaxZ, std::int64_t sea_level) {
  const std::vector<TextEntry> text = {
      {"faultmap", request.remake_options},    {"Software", VersionText()},
      {"MinZ", std::to_string(MinZ)},          {"MaxZ", std::to_string(MaxZ)},
      {"SeaLevel", std::to_string(sea_level)},
  };
  const RowSource rows = Reporting(
      [samples](std::int32_t y) {
        return reinterpret_cast<const std::uint8_t*>(samples.data() + std::int64_t{y} * XRange);
      },
      YRange);
  switch (request.heightmap_format) {
    case HeightmapFormat::kPng: return WriteGreyPng16(stream, XRange, YRange, text, rows);
    case HeightmapFormat::kPgm: return WritePgm16(stream, XRange, YRange, text, rows);
    case HeightmapFormat::kRaw16: return WriteRaw16(stream, XRange, YRange, rows);
    case HeightmapFormat::kUnknown: break;
  }
  std::fclose(stream);
  return WriteResult::kInvalidArguments;
}

}  // namespace

std::string VersionText() { return std::string("faultmap ") + FAULTMAP_VERSION; }

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct RunArrays::Blocks {
  RasterBlock raster;
  std::unique_ptr<float, FreeDeleter> sines;
  Blocks() : raster(CellCount()) {
    sines.reset(
        static_cast<float*>(std::malloc(static_cast<std::size_t>(2 * XRange) * sizeof(float))));
    SinIterPhi = sines.get();
  }
  ~Blocks() { SinIterPhi = nullptr; }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
};

RunArrays::RunArrays() = default;
RunArrays::~RunArrays() = default;

bool RunArrays::Allocate() {
  blocks_ = std::make_unique<Blocks>();
  if (!blocks_->raster || !blocks_->sines) {
    blocks_.reset();
    std::fputs("I can't allocate enough memory!\n", stderr);
    return false;
  }
  return true;
}

std::string SavePath(std::string name, const RunLimits& limits) {
  if (limits.flatten_name) {
    for (char& c : name) c = c == '/' ? '_' : c;
  }
  return limits.save_dir != nullptr ? std::string(limits.save_dir) + "/" + name : name;
}

int MakeMap(const RunRequest& request, int column) {
  // The targets are checked, and their temporary files made, before the work: a
  // missing or unwritable directory is reported at once, not after the map.
  MapOutput map;
  if (!map.Open(request)) {
    std::fputs(CannotCreate(request.map_name).c_str(), stderr);
    return 1;
  }
  const bool with_heightmap = !request.heightmap_name.empty();
  PendingFile heightmap;
  if (with_heightmap && !heightmap.Create(request.heightmap_path)) {
    std::fputs(CannotCreate(request.heightmap_name).c_str(), stderr);
    return 1;
  }
  // With two files, a write error says which one failed.
  const auto write_error = [&](const std::string& name) {
    return Fail(with_heightmap && !name.empty() ? "error writing output file " + name + "\n"
                                                : std::string("error writing output file\n"));
  };
  const ViewSettings view = ViewOf(request);

  StartProgress(column);
  std::int32_t MinZ = -1;
  std::int32_t MaxZ = 1;
  srand(request.seed);
  // A map narrower than two columns has no column a fault could change, and
  // nothing draws from the random source afterwards: its faults can be skipped,
  // which keeps an absurd number of them from taking hours to change nothing.
  const std::int32_t NumberOfFaults = XRange / 2 == 0 ? 0 : request.faults;
  // The stages that run, each with the reference form its tests compare it with:
  // BuildHeightField / BuildHeightFieldLiteral (terrain/fastfield_test.cpp),
  // BuildHeightmap / BuildHeightmapLiteral (terrain/heightmap_test.cpp),
  // ClassifyWorldMap / ClassifyWorldMapLiteral (classify/sealevel_test.cpp),
  // PackIndexMap / PackIndexMapLiteral (classify/indexmap_test.cpp),
  // AddIceCaps / AddIceCapsLiteral (classify/icecaps_test.cpp),
  // GIFEncode / GIFEncodeLiteral (gif/gif_writer_test.cpp).
  BuildHeightField(NumberOfFaults, MinZ, MaxZ);

  // The heights are only here until classification: what needs them takes them now.
  std::vector<std::uint16_t> samples;
  if (with_heightmap) {
    samples.resize(static_cast<std::size_t>(CellCount()));
    BuildHeightmap(MinZ, MaxZ, samples);
  }
  std::vector<std::uint8_t> shade;
  if (request.shade) {
    shade.resize(static_cast<std::size_t>(CellCount()));
    ComputeShade(WorldMapArray, XRange, YRange, MinZ, MaxZ, shade.data());
  }
  ClassifyWorldMap(request.percent_water, MinZ, MaxZ);
  const std::int64_t Threshold =
      SeaLevel(SeaLevelClass(PercentOfCells(request.percent_water)), MinZ, MaxZ);

  // The heightmap is written, and its samples let go, before the map's image is made.
  if (with_heightmap) {
    const WriteResult written =
        WriteHeightmap(request, heightmap.TakeStream(), samples, MinZ, MaxZ, Threshold);
    std::vector<std::uint16_t>().swap(samples);
    if (written != WriteResult::kWritten) return write_error(request.heightmap_name);
  }

  PackIndexMap();
  AddIceCaps(request.percent_ice);

  // The image: the packed map itself, or a view drawn from it.
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> image_shade;
  RowSource rows;
  if (IsTheMapItself(view, request.shade)) {
    rows = [](std::int32_t y) { return IndexMap + std::int64_t{y} * XRange; };
  } else {
    const ViewGeometry geometry(view, XRange, YRange);
    const std::size_t pixels = static_cast<std::size_t>(view.width) * view.height;
    image.resize(pixels);
    if (request.shade) {
      image_shade.resize(pixels);
      RenderView(geometry, IndexMap, shade.data(), image.data(), image_shade.data());
      std::vector<std::uint8_t>().swap(shade);
      rows = ShadedRows(image.data(), image_shade.data(), view.width, PaletteChannel(Red),
                        PaletteChannel(Green), PaletteChannel(Blue), kFirstLand);
    } else {
      RenderView(geometry, IndexMap, image.data());
      rows = IndexedRows(image.data(), view.width);
    }
  }
  rows = Reporting(std::move(rows), view.height);

  WriteResult written = WriteResult::kWritten;
  if (request.map_format == MapFormat::kGif) {
    written = GIFEncode(map.TakeStream(), view.width, view.height, 1, 0, 8, Red, Green, Blue, rows);
  } else {
    const std::vector<TextEntry> text = {{"faultmap", request.remake_options},
                                         {"Software", VersionText()}};
    written = request.shade ? WriteRgbPng(map.TakeStream(), view.width, view.height, text, rows)
                            : WriteIndexedPng(map.TakeStream(), view.width, view.height, Red, Green,
                                              Blue, text, rows);
  }
  if (written != WriteResult::kWritten) return write_error(request.map_name);

  // Both files are complete and on disk before either replaces anything.
  PendingFile* map_file = map.file();
  if (map_file != nullptr && !map_file->SyncToDisk()) return write_error(request.map_name);
  if (with_heightmap && !heightmap.SyncToDisk()) return write_error(request.heightmap_name);
  std::vector<PendingFile*> files;
  if (map_file != nullptr) files.push_back(map_file);
  if (with_heightmap) files.push_back(&heightmap);
  std::size_t failed = 0;
  if (!CommitAll(files, failed)) {
    return Fail(
        CannotCreate(files[failed] == &heightmap ? request.heightmap_name : request.map_name));
  }
  StopProgress();
  if (!request.quiet) {
    std::string saved =
        request.map_to_stdout ? "written to standard output" : "saved as " + request.map_name;
    if (with_heightmap) {
      saved += request.map_to_stdout ? "; heightmap saved as " : " and ";
      saved += request.heightmap_name;
    }
    std::fprintf(stderr, "Map created, %s.\n", saved.c_str());
  }
  return 0;
}

}  // namespace faultmap
