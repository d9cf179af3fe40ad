#include "driver/run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/progress.h"
#include "driver/savefile.h"
#include "faultmap/faultmap.h"

namespace faultmap {

namespace {

std::string CannotCreate(const std::string& name) {
  return "I can't create " + name + ": " + std::strerror(errno) + "\n";
}

// The map's file, or standard output: a stream to write, then made durable and
// put in place.
class MapOutput {
 public:
  explicit MapOutput(SizeLimitGuard& size_limit) : size_limit_(size_limit), file_(size_limit) {}
  // Creates the temporary file (or takes standard output). False, with errno
  // set, when it cannot.
  bool Open(const RunRequest& request) {
    to_stdout_ = request.map_to_stdout;
    if (!to_stdout_) return file_.Create(request.map_path);
    // Standard output may be a file under a size limit: past it a write fails
    // and is reported, as for a file of our own, instead of the signal killing
    // the run.
    stdout_hold_.emplace(size_limit_);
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
  SizeLimitGuard& size_limit_;
  bool to_stdout_ = false;
  std::optional<SizeLimitGuard::Hold> stdout_hold_;
  PendingFile file_;
  std::FILE* stream_ = nullptr;
};

}  // namespace

std::string VersionText() { return std::string("faultmap ") + Version(); }

std::string LimitedName(std::string name, const RunLimits& limits) {
  if (limits.flatten_name) {
    for (char& c : name) c = c == '/' ? '_' : c;
  }
  return name;
}

std::string SavePath(std::string name, const RunLimits& limits) {
  name = LimitedName(std::move(name), limits);
  return limits.save_dir != nullptr ? std::string(limits.save_dir) + "/" + name : name;
}

MakeOptions MakeOptionsFor(const RunRequest& request) {
  MakeOptions make;
  make.threads = request.threads;
  const OutputFile* heightmap = request.Find(FileKind::kHeightmap);
  make.keep.heightmap = heightmap != nullptr;
  // A float heightmap of whole heights needs the heights themselves.
  make.keep.heights = heightmap != nullptr &&
                      (heightmap->format == static_cast<int>(HeightmapFormat::kPfm) ||
                       heightmap->format == static_cast<int>(HeightmapFormat::kTiff)) &&
                      request.smooth_degrees == 0.0;
  make.smooth = heightmap != nullptr || request.view.shade || request.water.enabled ||
                        request.classes_from_smooth
                    ? request.smooth_degrees
                    : 0.0;
  make.classes_from_smooth = request.classes_from_smooth;
  // A normal map is made from the heights, smooth ones when asked.
  if (request.Find(FileKind::kNormalMap) != nullptr) {
    make.smooth = request.smooth_degrees;
    if (request.smooth_degrees == 0.0) make.keep.heights = true;
  }
  make.keep.shade = request.view.shade;
  make.water = request.water;
  make.light = request.light;
  // A colour table colours each cell by its own height.
  if (!request.view.colour_table.empty()) make.keep.heights = true;
  make.climate = request.climate;
  make.climate.enabled = request.climate.enabled || request.Find(FileKind::kTemperatureMap) ||
                         request.Find(FileKind::kPrecipitationMap) ||
                         request.Find(FileKind::kBiomeMap) ||
                         request.view.colours == ColourScheme::kBiome;
  return make;
}

namespace {

// A few lines of text as a whole file: written, then the stream closed.
Result WriteText(const std::string& text, std::FILE* stream) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const int e = errno != 0 ? errno : EIO;
  if (std::fclose(stream) != 0 || !written) return {ResultCode::kWriteError, e, std::strerror(e)};
  return {};
}

// The world file of the map or of its heightmap: the view's box and size, or
// the whole map's box at the map's size. The options allow a world file only
// beside an image that has a box.
std::string WorldFileOf(const Planet& planet, const RunRequest& request, GeoImage image) {
  if (image == GeoImage::kHeightmap) {
    return WorldFileText(PlanetBox(planet), planet.width(), planet.height());
  }
  GeoBox box;
  if (!PlanetViewBox(planet, request.view, box)) return {};
  std::int32_t w = request.view.width, h = request.view.height;
  if (w <= 0 || h <= 0)
    DefaultViewSize(request.view.projection, planet.width(), planet.height(), w, h);
  return WorldFileText(box, w, h);
}

// Writes one of the files beside the map to `stream` (closing it), from the made
// planet; lets go of what only that file needed.
Result WriteOutputFile(Planet& planet, const RunRequest& request, const OutputFile& file,
                       std::FILE* stream, const WriteOptions& write) {
  switch (file.kind) {
    case FileKind::kHeightmap: {
      Result written =
          WriteHeightmap(planet, static_cast<HeightmapFormat>(file.format), stream, write);
      planet.ReleaseHeightmap();
      return written;
    }
    case FileKind::kFlow:
      return WriteFlow(planet, static_cast<HeightmapFormat>(file.format), stream, write);
    case FileKind::kRiversGeoJson: return WriteRiversGeoJson(planet, stream);
    case FileKind::kNormalMap:
      return WriteNormalMap(planet,
                            {.convention = static_cast<NormalConvention>(file.format),
                             .strength = request.normal_strength},
                            stream, write);
    case FileKind::kCubeFace: {
      View face;
      Result drawn = DrawCubeFace(planet, static_cast<CubeFace>(file.format),
                                  {.shade = request.view.shade, .rivers = request.view.rivers},
                                  face, request.threads);
      if (!drawn) {
        std::fclose(stream);
        return drawn;
      }
      return WriteView(face, MapFormat::kPng, stream, write);
    }
    case FileKind::kTemperatureMap:
      return WriteClimateLayer(planet, ClimateLayer::kTemperature,
                               static_cast<LayerFormat>(file.format), stream, write);
    case FileKind::kPrecipitationMap:
      return WriteClimateLayer(planet, ClimateLayer::kPrecipitation,
                               static_cast<LayerFormat>(file.format), stream, write);
    case FileKind::kBiomeMap:
      return WriteClimateLayer(planet, ClimateLayer::kBiome, static_cast<LayerFormat>(file.format),
                               stream, write);
    case FileKind::kWorldFile:
      return WriteText(WorldFileOf(planet, request, static_cast<GeoImage>(file.format)), stream);
    case FileKind::kPrj: return WriteText(PrjText(request.radius_km), stream);
    case FileKind::kAuxXml: return WriteText(AuxXmlText(request.radius_km), stream);
    case FileKind::kInfo: return WriteInfo(planet, request.info, stream);
  }
  std::fclose(stream);
  return {ResultCode::kInvalidArgument, EINVAL, "unknown kind of file"};
}

// What the water shows, after the closing message.
std::string WaterFigures(const RiverFigures& f) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Rivers: %lld reach the sea; the longest runs %.1f pixels (%.2f degrees). "
                "Lakes: %lld, %.2f %% of the land.\n",
                static_cast<long long>(f.mouths), f.longest_pixels, f.longest_degrees,
                static_cast<long long>(f.lakes), 100.0 * f.lake_share_of_land);
  return text;
}

// The size of a written file that is not yet in place, or -1.
std::int64_t BytesOf(const PendingFile* file) {
  struct stat st {};
  if (file == nullptr || file->temp_path().empty() || stat(file->temp_path().c_str(), &st) != 0) {
    return -1;
  }
  return st.st_size;
}

std::string FormatName(const OutputFile& file) {
  switch (file.kind) {
    case FileKind::kHeightmap: return InfoOf(static_cast<HeightmapFormat>(file.format)).name;
    case FileKind::kWorldFile: {
      const std::size_t dot = file.name.rfind('.');
      return dot == std::string::npos ? "wld" : file.name.substr(dot + 1);
    }
    case FileKind::kNormalMap:
    case FileKind::kCubeFace: return "png";
    case FileKind::kPrj: return "prj";
    case FileKind::kAuxXml: return "aux.xml";
    case FileKind::kInfo: return "json";
    case FileKind::kFlow: return InfoOf(static_cast<HeightmapFormat>(file.format)).name;
    case FileKind::kRiversGeoJson: return "geojson";
    case FileKind::kTemperatureMap:
    case FileKind::kPrecipitationMap:
    case FileKind::kBiomeMap:
      return static_cast<LayerFormat>(file.format) == LayerFormat::kPfm ? "pfm" : "png";
  }
  return "";
}

// The metadata's document when the run asks for one (else left empty): every
// file written so far with its size, the metadata files themselves left out.
Result Describe(const Planet& planet, const RunRequest& request, const PendingFile* map_file,
                const std::vector<std::unique_ptr<PendingFile>>& pending, std::string& json) {
  const bool wanted = request.info_to_stdout || request.Find(FileKind::kInfo) != nullptr;
  if (!wanted) return {};
  InfoRequest info = request.info;
  info.radius_km = request.radius_km;
  info.files.push_back({"map", "--output", request.map_to_stdout ? "-" : request.map_name,
                        InfoOf(request.map_format).name, BytesOf(map_file)});
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    const OutputFile& f = request.files[i];
    if (f.kind == FileKind::kInfo) continue;
    std::string option = f.option;
    std::erase(option, '\'');
    info.files.push_back({f.what, option, f.name, FormatName(f), BytesOf(pending[i].get())});
  }
  return InfoJson(planet, info, json);
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The default view: the saved map itself, which Draw makes without an image.
bool ShowsTheMapItself(const ViewOptions& v) {
  const ViewOptions d;
  return v.projection == d.projection && v.centre_lon == d.centre_lon &&
         v.centre_lat == d.centre_lat && v.width == 0 && v.height == 0 && v.grid == 0.0 &&
         !v.shade && v.colour_table.empty();
}

// Runs `here` on this thread and `beside` on another at the same time, and
// returns once both are done. The other thread starts with every signal
// blocked, so that a stop signal's handler runs here, where the terminal is
// drawn; when no thread can be started, `beside` runs after `here`.
void BothAtOnce(const std::function<void()>& here, const std::function<void()>& beside) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread other;
  try {
    other = std::thread(beside);
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  here();
  if (other.joinable()) {
    other.join();
  } else {
    beside();
  }
}

// The writing stage of two writers at once on one progress line: the rows of
// both files so far, of both files' rows. ProgressLine takes reports from any
// thread; the sum is taken under a lock so that it never goes back.
class WritingTogether {
 public:
  explicit WritingTogether(ProgressLine& line) : line_(line) {}
  ProgressFn Listener(int which) {
    return [this, which](Stage stage, std::int64_t done, std::int64_t total) {
      const std::lock_guard<std::mutex> hold(lock_);
      done_[which] = done;
      total_[which] = total;
      line_.Draw(stage, done_[0] + done_[1], total_[0] + total_[1]);
    };
  }

 private:
  ProgressLine& line_;
  std::mutex lock_;
  std::int64_t done_[2] = {0, 0}, total_[2] = {0, 0};
};

}  // namespace

int MakeMap(const RunRequest& request, Planet& planet, int column, std::int64_t progress_delay_ns) {
  // The targets are checked, and their temporary files made, before the work: a
  // missing or unwritable directory is reported at once, not after the map.
  SizeLimitGuard size_limit;
  MapOutput map(size_limit);
  if (!map.Open(request)) {
    std::fputs(CannotCreate(request.map_to_stdout ? "standard output" : request.map_name).c_str(),
               stderr);
    return 1;
  }
  std::vector<std::unique_ptr<PendingFile>> pending;
  for (const OutputFile& file : request.files) {
    pending.push_back(std::make_unique<PendingFile>(size_limit));
    if (!pending.back()->Create(file.path)) {
      std::fputs(CannotCreate(file.name).c_str(), stderr);
      return 1;
    }
  }

  ProgressLine progress(column, progress_delay_ns);
  // Every message after the work has begun goes out once the progress line is gone.
  const auto fail = [&progress](const std::string& message) {
    progress.Stop();
    std::fputs(message.c_str(), stderr);
    return 1;
  };
  // With several files, a write error says which one failed.
  const bool several = !request.files.empty();
  // A TIFF's libraries are loaded only when it is written, so a machine without
  // them can get that far; it is told which file needed them and why.
  const auto write_error = [&](const std::string& name, const Result* result = nullptr) {
    std::string message = several && !name.empty() ? "error writing output file " + name
                                                   : std::string("error writing output file");
    if (result != nullptr && result->error_number == ELIBACC) {
      message += ": libtiff and libgeotiff, which TIFF files need, cannot be loaded";
    }
    return fail(message + "\n");
  };

  PlanetParameters params;
  params.width = request.width;
  params.height = request.height;
  params.seed = request.seed;
  params.faults = request.faults;
  params.water = request.percent_water;
  params.ice = request.percent_ice;
  MakeOptions make = MakeOptionsFor(request);
  make.progress = progress.Listener();
  if (const Result made = planet.Make(params, make); !made) {
    return fail(made.code == ResultCode::kNoMemory ? "I can't allocate enough memory!\n"
                                                   : made.message + "\n");
  }

  // A region is cut out before anything is written: every file is of the box.
  if (request.cropped) {
    if (const Result cut = Crop(planet, request.region); !cut) {
      return fail(cut.code == ResultCode::kNoMemory ? "I can't allocate enough memory!\n"
                                                    : cut.message + "\n");
    }
  }

  WriteOptions write;
  write.threads = request.threads;
  write.parallel_png = request.parallel_png;
  write.progress = progress.Listener();
  write.text = {{"faultmap", request.remake_options}, {"Software", VersionText()}};
  write.radius_km = request.radius_km;
  // The map itself needs no image of its own: unless the run is to keep to one
  // thread, it is written on this thread while the files beside it are written
  // on another, each writer with its threads (the GIF's coder takes one core,
  // the files' deflate the others), each file synced to disk as soon as it is
  // written. Otherwise the files are written, and what only they needed let
  // go, before the map's image is made. The metadata, which gives every file's
  // size, comes last of all.
  const bool together = request.frames == 0 && !request.files.empty() && request.threads != 1 &&
                        ShowsTheMapItself(request.view);
  View view;
  std::optional<Result> map_written;
  // Files already on disk (1), or whose sync failed (-1); the same for the map.
  std::vector<int> synced(request.files.size(), 0);
  int map_synced = 0;
  if (together) {
    if (const Result drawn = Draw(planet, request.view, view, request.threads); !drawn) {
      return fail(drawn.code == ResultCode::kNoMemory ? "I can't allocate enough memory!\n"
                                                      : drawn.message + "\n");
    }
    std::vector<std::optional<Result>> files_written(request.files.size());
    WritingTogether line(progress);
    WriteOptions map_write = write, files_write = write;
    // The map's coder keeps one core; the files' deflate takes the others, not
    // one more, which would share the coder's core with it.
    files_write.threads =
        std::max(1, (request.threads > 0 ? request.threads : AvailableCores()) - 1);
    map_write.progress = line.Listener(0);
    files_write.progress = line.Listener(1);
    BothAtOnce(
        [&] {
          map_written = WriteView(view, request.map_format, map.TakeStream(), map_write);
          // To disk while the files may still be written.
          if (*map_written && map.file() != nullptr) map_synced = map.file()->SyncToDisk() ? 1 : -1;
        },
        [&] {
          // Each file goes to disk as soon as it is written, while the map is.
          for (std::size_t i = 0; i < request.files.size(); ++i) {
            if (request.files[i].kind == FileKind::kInfo) continue;
            files_written[i] = WriteOutputFile(planet, request, request.files[i],
                                               pending[i]->TakeStream(), files_write);
            if (!*files_written[i]) break;
            synced[i] = pending[i]->SyncToDisk() ? 1 : -1;
            if (synced[i] < 0) break;
          }
        });
    for (std::size_t i = 0; i < request.files.size(); ++i) {
      if (request.files[i].kind == FileKind::kInfo) continue;
      const Result& written = *files_written[i];
      if (written.code == ResultCode::kNoMemory) return fail("I can't allocate enough memory!\n");
      if (!written || synced[i] < 0) return write_error(request.files[i].name, &written);
    }
  } else {
    for (std::size_t i = 0; i < request.files.size(); ++i) {
      if (request.files[i].kind == FileKind::kInfo) continue;
      const Result written =
          WriteOutputFile(planet, request, request.files[i], pending[i]->TakeStream(), write);
      if (written.code == ResultCode::kNoMemory) return fail("I can't allocate enough memory!\n");
      if (!written) return write_error(request.files[i].name, &written);
    }
    // The view is drawn, and the shades let go, before its file is written.
    // An animation draws its frames as it writes them.
    if (const Result drawn =
            request.frames > 0 ? Result{} : Draw(planet, request.view, view, request.threads);
        !drawn) {
      return fail(drawn.code == ResultCode::kNoMemory ? "I can't allocate enough memory!\n"
                                                      : drawn.message + "\n");
    }
    planet.ReleaseShade();
    map_written = request.frames > 0 ? WriteAnimation(planet, request.view,
                                                      {request.frames, request.frame_delay_ms},
                                                      map.TakeStream(), write)
                                     : WriteView(view, request.map_format, map.TakeStream(), write);
  }
  const Result& written = *map_written;
  if (written.code == ResultCode::kNoMemory) return fail("I can't allocate enough memory!\n");
  if (!written) return write_error(request.map_name, &written);
  if (map_synced < 0) return write_error(request.map_name);
  std::string info_json;
  if (const Result described = Describe(planet, request, map.file(), pending, info_json);
      !described) {
    return fail(described.code == ResultCode::kNoMemory ? "I can't allocate enough memory!\n"
                                                        : described.message + "\n");
  }
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    if (request.files[i].kind != FileKind::kInfo) continue;
    if (!WriteText(info_json, pending[i]->TakeStream())) return write_error(request.files[i].name);
  }

  // Every file is complete and on disk before any replaces anything.
  PendingFile* map_file = map.file();
  if (map_file != nullptr && map_synced == 0 && !map_file->SyncToDisk())
    return write_error(request.map_name);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (synced[i] == 0 && !pending[i]->SyncToDisk()) return write_error(request.files[i].name);
  }
  std::vector<PendingFile*> files;
  std::vector<const std::string*> names;
  if (map_file != nullptr) {
    files.push_back(map_file);
    names.push_back(&request.map_name);
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    files.push_back(pending[i].get());
    names.push_back(&request.files[i].name);
  }
  std::size_t failed = 0;
  if (!CommitAll(files, failed)) return fail(CannotCreate(*names[failed]));
  progress.Stop();
  for (const std::string& note : request.notes) std::fprintf(stderr, "%s\n", note.c_str());
  if (!request.quiet) {
    std::string saved;
    if (request.map_to_stdout) {
      saved = "written to standard output";
      for (const OutputFile& file : request.files)
        saved += "; " + file.what + " saved as " + file.name;
    } else {
      std::vector<std::string> all = {request.map_name};
      for (const OutputFile& file : request.files) all.push_back(file.name);
      saved = "saved as " + Listed(all);
    }
    std::fprintf(stderr, "Map created, %s.\n", saved.c_str());
    if (request.water.enabled) std::fputs(WaterFigures(planet.figures().rivers).c_str(), stderr);
  }
  if (request.info_to_stdout) {
    errno = 0;
    std::fputs(info_json.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      const int e = errno != 0 ? errno : EIO;
      std::clearerr(stdout);
      std::fprintf(stderr, "faultmap: error writing standard output: %s\n", std::strerror(e));
      return 1;
    }
  }
  return 0;
}

}  // namespace faultmap
