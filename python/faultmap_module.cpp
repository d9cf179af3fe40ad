// The Python module: planets as numpy arrays, on the library's public API and
// the program's safe save. A planet's layers are handed out as read-only views
// of the library's own memory, each holding its planet alive.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/savefile.h"
#include "faultmap/faultmap.h"

namespace py = pybind11;

namespace faultmap::python {
namespace {

// A whole number within low..high, or the program's own words for one out of
// range, naming the option.
long long Checked(const py::object& value, const char* option, long long low, long long high) {
  // bool is a subclass of int in Python, so without the second test True would pass as 1. Floats
  // are refused too, even whole ones such as 2.0.
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string("option ") + option + ": " +
                         py::repr(value).cast<std::string>() + " is not a whole number");
  }
  int overflow = 0;
  // A number too big for long long comes back as -1 with `overflow` set. The flag has to be tested
  // as well, because -1 lies inside some of the ranges: 2**70 given as water would otherwise be
  // taken for -1.
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || n < low || n > high) {
    // Uses str and not n, so that an overflowing number is shown as the caller wrote it.
    throw py::value_error(std::string("option ") + option + ": " +
                          py::str(value).cast<std::string>() + " is out of range (" +
                          std::to_string(low) + " to " + std::to_string(high) + ")");
  }
  return n;
}

// These strings are what a progress callback receives as its first argument. The empty string
// after the switch covers a value outside the enumerators.
const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kFaults: return "faults";
    case Stage::kSeaLevel: return "sea level";
    case Stage::kWater: return "water";
    case Stage::kIce: return "ice";
    case Stage::kWriting: return "writing";
  }
  return "";
}

// None becomes 0, which a caller cannot pass directly because Checked starts at 1. PyPlanet stores
// the result, and it is the default for later renders and saves of that planet.
int Threads(const py::object& threads) {
  if (threads.is_none()) return 0;
  return static_cast<int>(Checked(threads, "'--threads'", 1, 1024));
}

// Turns a failed Result into the Python exception for its code; each path throws, as [[noreturn]]
// demands. The GIL must be held, since the exceptions are Python objects.
[[noreturn]] void Raise(const Result& r, const std::string& path = "") {
  switch (r.code) {
    case ResultCode::kNoMemory: PyErr_NoMemory(); throw py::error_already_set();
    case ResultCode::kInvalidArgument: throw py::value_error(r.message);
    case ResultCode::kWriteError:
    case ResultCode::kRowMissing: {
      // A failure that carries no errno is reported as EIO, so the OSError has a usable number in
      // any case.
      const int e = r.error_number != 0 ? r.error_number : EIO;
      // The tuple becomes OSError's arguments (errno, message, filename), from which Python picks
      // the subclass: ENOENT, for example, arrives as FileNotFoundError. Without a path the
      // filename is None.
      PyErr_SetObject(PyExc_OSError, py::make_tuple(e, std::strerror(e),
                                                    path.empty() ? py::object(py::none())
                                                                 : py::object(py::str(path)))
                                         .ptr());
      throw py::error_already_set();
    }
    // PyPlanet calls RaiseIfStopped before Raise, so a stop by Ctrl-C or by the callback surfaces
    // as its own exception and not as this one.
    case ResultCode::kCancelled: throw py::value_error("cancelled");
    case ResultCode::kOk: break;
  }
  throw py::value_error(r.message);
}

// The listener of a make or a write with the GIL let go: it takes the GIL back
// for a moment at each report, so that Ctrl-C (a pending KeyboardInterrupt)
// and the caller's own callback can stop the work.
class Listener {
 public:
  // `callback` may be None; the reports then serve only to notice signals.
  explicit Listener(py::object callback) : callback_(std::move(callback)) {}
  // The returned function holds a pointer to this Listener, which must outlive the work it reports
  // on.
  ProgressFn Fn() {
    return [this](Stage stage, std::int64_t done, std::int64_t total) {
      // Once stopped, later reports return before taking the GIL, so threads that are winding down
      // do not queue for it.
      if (stop_.load(std::memory_order_relaxed)) return;
      py::gil_scoped_acquire gil;
      // Python's own SIGINT handler only sets a flag; this call runs the pending handlers, and a
      // non-zero return means one of them raised. It does so on the main thread only and returns 0
      // on others.
      if (PyErr_CheckSignals() != 0) {
        // The default constructor fetches the pending Python error and clears it from the
        // interpreter, so it can wait here until the work has ended.
        error_.emplace();
        // The error is stored before the flag is raised, so the reason is in place once the work
        // sees the request to stop.
        stop_ = true;
        return;
      }
      if (callback_.is_none()) return;
      try {
        // The callback's return value is ignored: to stop the work it has to raise.
        callback_(StageName(stage), done, total);
      } catch (py::error_already_set& e) {
        // Kept here and thrown later by RaiseIfStopped, so that a Python exception does not unwind
        // through the library's own frames.
        error_.emplace(std::move(e));
        stop_ = true;
      }
    };
  }
  const std::atomic<bool>* stop() const { return &stop_; }
  // Raises what stopped the work, once the GIL is held again.
  void RaiseIfStopped() {
    // The error is moved out and the slot emptied before the throw, so a second call raises
    // nothing.
    if (error_) {
      py::error_already_set e = std::move(*error_);
      error_.reset();
      throw e;
    }
  }

 private:
  // Dropping this reference needs the GIL, so a Listener must be destroyed outside any block that
  // releases it.
  py::object callback_;
  // Atomic because the work polls it through stop() while a report may be setting it, without a
  // shared lock.
  std::atomic<bool> stop_{false};
  std::optional<py::error_already_set> error_;
};

// The object behind Python's Planet: the checked parameters and the planet made from them. The
// constructor does all the work and the other methods are const, so the layers handed out as views
// are not remade under them.
class PyPlanet {
 public:
  PyPlanet(const py::object& width, const py::object& height, const py::object& seed,
           const py::object& faults, const py::object& water, const py::object& ice,
           const py::object& threads, const py::object& progress, double smooth,
           const std::optional<double>& rivers, double lake_min, bool climate) {
    params_.width = static_cast<std::int32_t>(Checked(width, "'--width' (-x)", 1, kMaxSide));
    params_.height = static_cast<std::int32_t>(Checked(height, "'--height' (-y)", 1, kMaxSide));
    // The range covers signed and unsigned 32-bit seeds, and the mask keeps the bit pattern: -1
    // and 4294967295 give the same planet.
    params_.seed = static_cast<std::uint32_t>(
        Checked(seed, "'--seed' (-s)", INT32_MIN, UINT32_MAX) & 0xFFFFFFFFll);
    params_.faults = static_cast<std::int32_t>(Checked(faults, "'--faults' (-f)", 0, INT32_MAX));
    params_.water =
        static_cast<std::int32_t>(Checked(water, "'--water' (-w)", INT32_MIN, INT32_MAX));
    params_.ice = static_cast<std::int32_t>(Checked(ice, "'--ice' (-i)", INT32_MIN, INT32_MAX));
    threads_ = Threads(threads);
    // Lives outside the block that releases the GIL, since it owns Python references, and until
    // after Make, which uses its function and its flag.
    Listener listener(progress);
    MakeOptions options;
    options.threads = threads_;
    options.progress = listener.Fn();
    options.cancel = listener.stop();
    // The heights and heightmap properties hand out views of two of these layers.
    options.keep = {.heights = true, .heightmap = true, .shade = true};
    // Exactly 0 means no smoothing. The range test is written as a negation so that NaN, which
    // fails any comparison, is refused as well.
    if (smooth != 0.0 && !(smooth > 0.0 && smooth <= 90.0)) {
      throw py::value_error(
          "option '--smooth': " + py::repr(py::float_(smooth)).cast<std::string>() +
          " is out of range (more than 0, at most 90)");
    }
    options.smooth = smooth;
    if (rivers) {
      // Both ends are excluded, and NaN is refused by the same negated form.
      if (!(*rivers > 0.0 && *rivers < 1.0)) {
        throw py::value_error(
            "option '--rivers': " + py::repr(py::float_(*rivers)).cast<std::string>() +
            " is out of range (more than 0, less than 1)");
      }
      // lake_min is looked at only when rivers is given; without water it has no effect.
      if (!(lake_min >= 0.0 && lake_min < 1.0)) {
        throw py::value_error(
            "option '--lake-min': " + py::repr(py::float_(lake_min)).cast<std::string>() +
            " is out of range (at least 0, less than 1)");
      }
      options.water = {.enabled = true, .rivers = *rivers, .lake_min = lake_min};
      // Remembered for Save, which writes the share into the file's text.
      rivers_ = *rivers;
    }
    options.climate.enabled = climate;
    Result made;
    {
      // Released for the long computation, so other Python threads can run; Listener takes it back
      // for each report. The arguments were converted above, while it was still held.
      const py::gil_scoped_release free;
      made = planet_.Make(params_, options);
    }
    // Comes before the test of `made`, so a KeyboardInterrupt or the callback's own exception wins
    // over the plain "cancelled". It also raises when the stop came too late for Make to act on
    // it.
    listener.RaiseIfStopped();
    if (!made) Raise(made);
  }

  const Planet& planet() const { return planet_; }
  const PlanetParameters& parameters() const { return params_; }
  int threads() const { return threads_; }
  /// The rivers' share the planet was made with; 0 without water.
  double rivers() const { return rivers_; }

 private:
  PlanetParameters params_;
  double rivers_ = 0.0;
  int threads_ = 0;
  Planet planet_;
};

// A read-only view of `data` (height x width elements) that keeps `owner` alive.
template <class T>
py::array ReadOnlyView(const T* data, std::int32_t width, std::int32_t height, py::handle owner) {
  // Row-major strides in bytes: an int32 layer of 640 x 320 has shape (320, 640) and strides
  // (2560, 4). Passing an owner makes pybind11 wrap the memory and hold a reference; without one
  // it would copy the data.
  py::array_t<T> a({static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)},
                   {static_cast<py::ssize_t>(width) * static_cast<py::ssize_t>(sizeof(T)),
                    static_cast<py::ssize_t>(sizeof(T))},
                   data, owner);
  // pybind11 marks an array writable when its base is not itself an array, so the flag is cleared
  // here. Assigning to an element then raises ValueError in Python.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

template <std::size_t N>
py::array PaletteArray(const std::array<Colour, N>& colours) {
  // No data pointer and no owner are passed, so numpy allocates the memory and the caller may
  // change it without touching the library's colours.
  py::array_t<std::uint8_t> p({static_cast<py::ssize_t>(N), py::ssize_t{3}});
  // Skips the bounds check on each access; the indices stay within the N x 3 shape made just
  // above.
  auto m = p.mutable_unchecked<2>();
  for (std::size_t i = 0; i < N; ++i) {
    m(i, 0) = colours[i].red;
    m(i, 1) = colours[i].green;
    m(i, 2) = colours[i].blue;
  }
  return p;
}

py::array Palette() { return PaletteArray(MapPalette()); }

// Checks the view arguments for both Render and Save, so the two accept the same values and raise
// the same messages. It builds Python objects for those messages and so needs the GIL.
ViewOptions ViewOf(const std::string& projection, std::pair<double, double> center,
                   const std::optional<std::pair<std::int64_t, std::int64_t>>& size, double grid,
                   bool shade, bool rivers = false) {
  ViewOptions view;
  view.rivers = rivers;
  const ProjectionInfo* p = ProjectionNamed(projection);
  if (p == nullptr) {
    throw py::value_error("option '--projection': unknown projection '" + projection + "' (" +
                          ProjectionList() + ")");
  }
  view.projection = p->projection;
  const auto [lon, lat] = center;
  // Longitudes from -360 to 360 let callers count from either side of zero. NaN fails the
  // comparisons and is refused too.
  if (!(lon >= -360.0 && lon <= 360.0 && lat >= -90.0 && lat <= 90.0)) {
    throw py::value_error("option '--center': (" +
                          py::repr(py::make_tuple(lon, lat)).cast<std::string>() +
                          ") is out of range (LON -360 to 360, LAT -90 to 90)");
  }
  // A cylindrical view can be turned around the axis only, so any other latitude is an error
  // rather than being ignored.
  if (p->cylindrical && lat != 0.0) {
    throw py::value_error(std::string("option '--center': the ") + p->name +
                          " view takes a latitude of 0 only");
  }
  view.centre_lon = lon;
  view.centre_lat = lat;
  if (size) {
    const auto [w, h] = *size;
    // The sides arrive as 64-bit numbers, so something like 5000000000 is reported as out of range
    // before the narrowing casts below could wrap it.
    if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) {
      throw py::value_error("option '--view-size': " + std::to_string(w) + "x" + std::to_string(h) +
                            " is out of range (each side 1 to " + std::to_string(kMaxSide) + ")");
    }
    view.width = static_cast<std::int32_t>(w);
    view.height = static_cast<std::int32_t>(h);
  }
  // 0 stands for no grid and skips the range test; any other value must lie between the finest
  // grid and 90 degrees.
  if (grid != 0.0 && !(grid >= kFinestGrid && grid <= 90.0)) {
    throw py::value_error("option '--grid': " + py::repr(py::float_(grid)).cast<std::string>() +
                          " is out of range (0.01 to 90)");
  }
  view.grid = grid;
  view.shade = shade;
  return view;
}

py::array Render(const PyPlanet& self, const std::string& projection,
                 std::pair<double, double> center,
                 const std::optional<std::pair<std::int64_t, std::int64_t>>& size, double grid,
                 bool shade, bool rivers, const py::object& threads) {
  const ViewOptions view = ViewOf(projection, center, size, grid, shade, rivers);
  // On the heap because the pixels have to outlive this call as the returned array's memory.
  auto image = std::make_unique<Image>();
  Result r;
  {
    const py::gil_scoped_release free;
    r = faultmap::Render(self.planet(), view, *image,
                         threads.is_none() ? self.threads() : Threads(threads));
  }
  if (!r) Raise(r);
  // The image's pixels become the array's own: no copy.
  Image* raw = image.release();
  // The capsule becomes the array's base: when the last reference to the array goes, the capsule
  // goes with it and deletes the image. Unlike a planet's layers this array stays writable, as
  // nothing else uses the pixels.
  const py::capsule owner(raw, [](void* p) { delete static_cast<Image*>(p); });
  std::vector<py::ssize_t> shape = {raw->height, raw->width};
  // An index image stays two-dimensional; an RGB one gets the third axis, (height, width, 3). No
  // strides are given, so the pixels are taken as tightly packed rows.
  if (raw->channels == 3) shape.push_back(3);
  return py::array_t<std::uint8_t>(shape, raw->pixels.data(), owner);
}

// The options that remake a planet and its view, as the program writes them
// into its files.
std::string RemakeOptions(const PlanetParameters& s, const ViewOptions& v) {
  // The six numbers are written out even when they are 0; the view options below appear only where
  // they differ from the default. Width 640, height 320, seed 42, 500 faults, water 60 and ice 10
  // with the default view give "-x 640 -y 320 -s 42 -f 500 -w 60 -i 10".
  std::string text = "-x " + std::to_string(s.width) + " -y " + std::to_string(s.height) + " -s " +
                     std::to_string(s.seed) + " -f " + std::to_string(s.faults) + " -w " +
                     std::to_string(s.water) + " -i " + std::to_string(s.ice);
  const auto degrees = [](double d) {
    char buf[32];
    // %g drops trailing zeros, so 90.0 is written as 90 and 22.5 stays 22.5.
    std::snprintf(buf, sizeof buf, "%g", d);
    return std::string(buf);
  };
  if (v.projection != Projection::kEquirectangular) {
    text += std::string(" --projection=") + InfoOf(v.projection).name;
  }
  // The default centre is (180, 0). If either coordinate differs both are written, since the
  // option takes the pair.
  if (v.centre_lon != 180.0 || v.centre_lat != 0.0) {
    text += " --center=" + degrees(v.centre_lon) + "," + degrees(v.centre_lat);
  }
  // Testing the width is enough: ViewOf sets both sides or neither.
  if (v.width > 0)
    text += " --view-size=" + std::to_string(v.width) + "x" + std::to_string(v.height);
  if (v.grid != 0.0) text += " --grid=" + degrees(v.grid);
  if (v.shade) text += " --shade";
  return text;
}

// The stop signals' dispositions, put back when the save is over: the safe save
// catches them while its files are pending, and Python's own handler for Ctrl-C
// must come back afterwards.
class SavedStopSignals {
 public:
  SavedStopSignals() {
    // A null new action makes sigaction a pure query, so constructing the guard changes nothing.
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &saved_[i]);
  }
  ~SavedStopSignals() {
    // Dispositions belong to the whole process and not to a thread or a scope. Restoring them in
    // the destructor covers the paths that leave by an exception as well.
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }
  SavedStopSignals(const SavedStopSignals&) = delete;
  SavedStopSignals& operator=(const SavedStopSignals&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  std::array<struct sigaction, 4> saved_{};
};

// Takes the errno as a value, so it is read at the call, before building Python objects can
// overwrite it.
[[noreturn]] void RaiseOs(int e, const std::string& path) {
  PyErr_SetObject(PyExc_OSError, py::make_tuple(e, std::strerror(e), path).ptr());
  throw py::error_already_set();
}

// Works in three steps: check all arguments while no file exists yet, create the pending files,
// then draw, write, sync and commit with the GIL released. Errors in the last step are noted and
// raised once the GIL is back.
void Save(const PyPlanet& self, const std::string& path, const std::string& projection,
          std::pair<double, double> center,
          const std::optional<std::pair<std::int64_t, std::int64_t>>& size, double grid, bool shade,
          bool rivers, const std::optional<std::string>& heightmap, const py::object& threads,
          double radius, bool parallel_png) {
  // The extension alone picks the format, and it is looked up first, so a mistyped name fails at
  // once.
  const MapFormatInfo* format = MapFormatOfName(path);
  if (format == nullptr) {
    throw py::value_error("option '--output' (-o): '" + path + "' has no known extension (" +
                          ExtensionList(kMapFormats) + ")");
  }
  const HeightmapFormatInfo* heightmap_format = nullptr;
  if (heightmap) {
    heightmap_format = HeightmapFormatOfName(*heightmap);
    if (heightmap_format == nullptr) {
      throw py::value_error("option '--heightmap': '" + *heightmap + "' has no known extension (" +
                            ExtensionList(kHeightmapFormats) + ")");
    }
  }
  const ViewOptions view = ViewOf(projection, center, size, grid, shade, rivers);
  // Shading needs colours beyond the palette, which an indexed format cannot hold.
  if (view.shade && !format->truecolour) {
    throw py::value_error("option '--shade' needs a .png map (a GIF holds only the " +
                          std::to_string(kPaletteSize) + " map colours)");
  }
  // Infinity and NaN are refused here along with zero and negative radii.
  if (!(radius > 0.0 && radius <= 1000000.0)) {
    throw py::value_error("option '--radius': the radius must be more than 0, at most 1000000");
  }
  WriteOptions write;
  write.radius_km = radius;
  // Settled while the GIL is held, because the check of a given thread count calls into Python.
  write.threads = threads.is_none() ? self.threads() : Threads(threads);
  write.parallel_png = parallel_png;
  std::string remake = RemakeOptions(self.parameters(), view);
  if (rivers) {
    char share[32];
    // The share comes from the planet, since the `rivers` argument only says whether to draw them.
    std::snprintf(share, sizeof share, "%g", self.rivers());
    remake += std::string(" --rivers=") + share;
  }
  // Left out at the default radius, like the view options at their defaults.
  if (radius != kDefaultRadiusKm) {
    char km[32];
    std::snprintf(km, sizeof km, "%g", radius);
    remake += std::string(" --radius=") + km;
  }
  // One set of text entries goes with the write options to both the map and the heightmap.
  write.text = {{"faultmap", remake}, {"Software", std::string("faultmap ") + Version()}};

  // Declared before the size guard and the pending files, so it is destroyed after them: the old
  // signal handlers return only when the files have been dealt with. Moving it below them would
  // reverse that.
  const SavedStopSignals signals;
  SizeLimitGuard size_limit;
  PendingFile map(size_limit), height_file(size_limit);
  // Both files are created before anything is drawn, so a missing directory or a lack of
  // permission shows up before the long work starts.
  if (!map.Create(path)) RaiseOs(errno, path);
  if (heightmap && !height_file.Create(*heightmap)) RaiseOs(errno, *heightmap);
  Result r;
  // Failures in the block below are only recorded, as a Python exception cannot be built without
  // the GIL.
  int error = 0;
  std::string failed_path;
  {
    const py::gil_scoped_release free;
    // The heightmap goes first and the map follows only if it succeeded. When no heightmap is
    // named, `r` is still as constructed, which the next test takes for success.
    if (heightmap) {
      r = WriteHeightmap(self.planet(), heightmap_format->format, height_file.TakeStream(), write);
      if (!r) failed_path = *heightmap;
    }
    if (r) {
      faultmap::View drawn;
      r = Draw(self.planet(), view, drawn, write.threads);
      if (r) r = WriteView(drawn, format->format, map.TakeStream(), write);
      if (!r) failed_path = path;
    }
    // Both files reach the disk before either takes its final name. The chain stops at the first
    // failure, and errno is read at once, before another call can change it.
    if (r && !map.SyncToDisk()) {
      error = errno;
      failed_path = path;
    } else if (r && heightmap && !height_file.SyncToDisk()) {
      error = errno;
      failed_path = *heightmap;
    } else if (r) {
      // The order matters: `failed` is an index into this list, so 0 means the map and anything
      // else the heightmap.
      std::vector<PendingFile*> files = {&map};
      if (heightmap) files.push_back(&height_file);
      std::size_t failed = 0;
      if (!CommitAll(files, failed)) {
        error = errno;
        failed_path = failed == 0 ? path : *heightmap;
      }
    }
  }
  // At most one of the two tests fires, because `error` is set only when `r` is a success. The
  // first carries the library's own result, the second an errno from the sync or the commit.
  if (!r) Raise(r, failed_path);
  if (error != 0) RaiseOs(error, failed_path);
}

// The map's convention: column x spans longitudes 360 x / X to 360 (x + 1) / X
// degrees east, row y latitudes 90 - 180 y / Y down to 90 - 180 (y + 1) / Y.
std::pair<double, double> LonLat(const PyPlanet& self, double x, double y) {
  // Doubles, so that the divisions below are not integer ones. The half added to x and y gives the
  // cell's centre: in a 640 x 320 planet cell (0, 0) lies at 0.28125 degrees east, 89.71875 north.
  // The range of x and y is not checked.
  const double X = self.parameters().width, Y = self.parameters().height;
  return {360.0 * (x + 0.5) / X, 90.0 - 180.0 * (y + 0.5) / Y};
}

std::pair<std::int64_t, std::int64_t> CellAt(const PyPlanet& self, double lon, double lat) {
  // Any finite longitude is accepted and wrapped below, while a latitude outside the poles is an
  // error. The negated test also catches a NaN latitude.
  if (!std::isfinite(lon) || !(lat >= -90.0 && lat <= 90.0)) {
    throw py::value_error("the point must have a finite longitude and a latitude from -90 to 90");
  }
  const std::int64_t X = self.parameters().width, Y = self.parameters().height;
  // fmod keeps the sign of its first argument, so negative longitudes give a negative fraction
  // that is moved up by one turn: -90 becomes -0.25, then 0.75, which is column 480 of 640.
  const double turns = std::fmod(lon, 360.0) / 360.0;
  auto x = static_cast<std::int64_t>(
      std::floor((turns < 0 ? turns + 1.0 : turns) * static_cast<double>(X)));
  auto y = static_cast<std::int64_t>(std::floor((90.0 - lat) / 180.0 * static_cast<double>(Y)));
  // Half-open cells: the last edge of each range belongs to the last cell.
  x = std::min(std::max<std::int64_t>(x, 0), X - 1);
  // Latitude -90 computes to row Y, one past the end, and is pulled back to Y - 1. The clamp on x
  // is needed for a tiny negative longitude, whose fraction plus 1.0 can round to exactly 1.
  y = std::min(std::max<std::int64_t>(y, 0), Y - 1);
  return {x, y};
}

}  // namespace
}  // namespace faultmap::python

// The name given here must match the compiled module's file name, since Python looks for an init
// function called after it.
PYBIND11_MODULE(faultmap, m) {
  using faultmap::python::PyPlanet;
  namespace fp = faultmap::python;
  m.doc() = R"(Fractal maps of whole imaginary planets, as numpy arrays.

A planet is cut along random great circles into a height field on an
equirectangular raster (columns from longitude 0 eastward, rows from the north
pole), flooded to a sea level that makes the requested share water, and given
polar ice caps. The same numbers give the same arrays and files as the
faultmap program, at any number of threads.

    import faultmap
    p = faultmap.Planet(640, 320, seed=42, faults=500, water=60, ice=10)
    p.classes          # uint8 colour indices, shape (320, 640)
    p.save("earth.gif")
)";
  m.attr("__version__") = faultmap::Version();
  // The lambda runs once, at import. A tuple is returned so that callers cannot alter the shared
  // list of names.
  m.attr("PROJECTIONS") = [] {
    py::list names;
    for (const faultmap::ProjectionInfo& p : faultmap::kProjections) names.append(p.name);
    return py::tuple(names);
  }();
  // One array made at import and shared by all users of the module; a planet's `palette` property
  // makes a new one at each access.
  m.attr("palette") = fp::Palette();
  m.attr("water_palette") = fp::PaletteArray(faultmap::WaterPalette());
  m.attr("LAKE") = faultmap::kLakeIndex;
  // Names are added in the order of the enum's values, so an element of a planet's `biomes` array
  // indexes this tuple directly.
  m.attr("BIOMES") = [] {
    py::list names;
    for (int i = 0; i < faultmap::kBiomeCount; ++i) {
      names.append(std::string(faultmap::BiomeName(static_cast<faultmap::Biome>(i))));
    }
    return py::tuple(names);
  }();
  m.attr("RIVER") = faultmap::kRiverIndex;

  // The arguments after py::kw_only must be named by the caller, so more options can be added
  // without upsetting positional calls. The Python-object parameters are left unconverted for
  // Checked, which words the range errors itself.
  py::class_<PyPlanet>(m, "Planet", R"(One planet, made when the object is created.

Planet(width, height, seed=0, faults=0, water=0, ice=0, threads=None, progress=None)

The numbers mean what the program's options mean, with the same ranges:
width and height 1 to 65535, seed -2147483648 to 4294967295 (its 32-bit
pattern counts), faults 0 to 2147483647, water the per cent of cells that are
at least water, ice the per cent each polar cap grows past. threads is 1 to
1024, or None for every core; no array depends on it. progress, if given, is
called as progress(stage, done, total) while the planet is made. smooth, 0 or
more than 0 to 90, smooths the heights over that many degrees of arc for the
heightmap, the shading, the water and the smooth array, as --smooth does.
rivers, a share of the surface (more than 0, less than 1), drains the land as
--rivers=SHARE does, with lakes from lake_min (--lake-min): then flow,
river_order, lakes, water_classes and river_figures hold the water. climate=True
makes the temperature, precipitation and biomes layers (the program's climate
with its default parameters). Making it lets
go of the GIL; Ctrl-C stops it with KeyboardInterrupt. Raises ValueError for a
value out of range (the program's message) and MemoryError when the planet's
memory cannot be had.

heights, classes and heightmap are read-only views of the planet's own memory,
shape (height, width): they keep the planet alive and stay valid as long as
they exist. palette is a copy.)")
      .def(py::init<const py::object&, const py::object&, const py::object&, const py::object&,
                    const py::object&, const py::object&, const py::object&, const py::object&,
                    double, const std::optional<double>&, double, bool>(),
           py::arg("width"), py::arg("height"), py::arg("seed") = 0, py::arg("faults") = 0,
           py::arg("water") = 0, py::arg("ice") = 0, py::kw_only(), py::arg("threads") = py::none(),
           py::arg("progress") = py::none(), py::arg("smooth") = 0.0,
           py::arg("rivers") = py::none(), py::arg("lake_min") = faultmap::kDefaultLakeShare,
           py::arg("climate") = false)
      .def_property_readonly("width", [](const PyPlanet& p) { return p.parameters().width; })
      .def_property_readonly("height", [](const PyPlanet& p) { return p.parameters().height; })
      .def_property_readonly("seed", [](const PyPlanet& p) { return p.parameters().seed; })
      .def_property_readonly("faults", [](const PyPlanet& p) { return p.parameters().faults; })
      .def_property_readonly("water", [](const PyPlanet& p) { return p.parameters().water; })
      .def_property_readonly("ice", [](const PyPlanet& p) { return p.parameters().ice; })
      .def_property_readonly(
          "heights",
          [](const py::object& self) {
            // The property takes the Python object and not a PyPlanet reference, because
            // ReadOnlyView needs that object as the owner that keeps the memory alive.
            const PyPlanet& p = self.cast<const PyPlanet&>();
            return fp::ReadOnlyView(p.planet().heights().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "int32 heights in fault steps before classification, (height, width); a view.")
      .def_property_readonly(
          "classes",
          [](const py::object& self) {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            return fp::ReadOnlyView(p.planet().classes().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "uint8 colour indices after the ice (0-48, rows of palette); a view.")
      .def_property_readonly(
          "heightmap",
          [](const py::object& self) {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            return fp::ReadOnlyView(p.planet().heightmap().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "uint16 samples of the heights, as the heightmap files hold them; a view.")
      .def_property_readonly(
          "smooth",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            // An empty layer was not made. ReadOnlyView takes its shape from the planet's width
            // and height, not from the layer's length, so an empty one must be turned into None
            // before it gets there. The optional layers below follow the same pattern, and the
            // lambda names its return type because its two returns differ.
            if (p.planet().smooth().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().smooth().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "float32 smooth heights in fault steps when made with smooth=DEG, else None; "
          "a view. The heightmap then holds their samples.")
      .def_property_readonly(
          "flow",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            if (p.planet().flow().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().flow().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "float64 area upstream of each cell, itself included, as a share of the "
          "sphere's surface, when made with rivers=SHARE, else None; a view.")
      .def_property_readonly(
          "river_order",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            if (p.planet().rivers().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().rivers().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "uint8 Strahler order of each river cell (0 for none), else None; a view.")
      .def_property_readonly(
          "lakes",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            if (p.planet().lakes().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().lakes().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "int32 lake of each cell (0 for none, k for the k-th), else None; a view.")
      .def_property_readonly(
          "water_classes",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            if (p.planet().water_classes().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().water_classes().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "uint8 colour indices with lakes (LAKE) and rivers (RIVER) drawn, rows of "
          "water_palette, else None; a view.")
      .def_property_readonly(
          "temperature",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            if (p.planet().temperature().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().temperature().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "float32 mean annual temperature in degrees Celsius when made with climate=True, "
          "else None; a view.")
      .def_property_readonly(
          "precipitation",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            if (p.planet().precipitation().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().precipitation().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "float32 precipitation in millimetres a year when made with climate=True, else None; "
          "a view.")
      .def_property_readonly(
          "biomes",
          [](const py::object& self) -> py::object {
            const PyPlanet& p = self.cast<const PyPlanet&>();
            if (p.planet().biomes().empty()) return py::none();
            return fp::ReadOnlyView(p.planet().biomes().data(), p.parameters().width,
                                    p.parameters().height, self);
          },
          "uint8 biome of each cell (an index into BIOMES) when made with climate=True, else "
          "None; a view.")
      .def_property_readonly(
          "river_figures",
          [](const PyPlanet& p) -> py::object {
            // The figures exist for any planet, so the flag decides whether the river numbers mean
            // anything.
            if (!p.planet().figures().water) return py::none();
            const faultmap::RiverFigures& f = p.planet().figures().rivers;
            // A new dict at each access: changing it does not affect the planet.
            py::dict d;
            d["river_cells"] = f.river_cells;
            d["mouths"] = f.mouths;
            d["longest_pixels"] = f.longest_pixels;
            d["longest_degrees"] = f.longest_degrees;
            d["lakes"] = f.lakes;
            d["lake_share_of_land"] = f.lake_share_of_land;
            return d;
          },
          "What the water shows, as a dict, when made with rivers=SHARE, else None.")
      .def_property_readonly(
          "palette", [](const PyPlanet&) { return fp::Palette(); },
          "The 49 colours of the indices, (49, 3) uint8; a copy.")
      .def_property_readonly("min_z", [](const PyPlanet& p) { return p.planet().figures().MinZ; })
      .def_property_readonly("max_z", [](const PyPlanet& p) { return p.planet().figures().MaxZ; })
      .def_property_readonly(
          "sea_level", [](const PyPlanet& p) { return p.planet().figures().sea_level; },
          "Heights below it are water.")
      .def_property_readonly(
          "water_cells", [](const PyPlanet& p) { return p.planet().figures().water_cells; },
          "Cells of water before the ice.")
      .def_property_readonly(
          "ice_cells",
          [](const PyPlanet& p) {
            return p.planet().figures().ice_north + p.planet().figures().ice_south;
          },
          "Cells turned to ice by both caps.")
      .def_property_readonly("ice_north",
                             [](const PyPlanet& p) { return p.planet().figures().ice_north; })
      .def_property_readonly("ice_south",
                             [](const PyPlanet& p) { return p.planet().figures().ice_south; })
      .def("render", &fp::Render, py::arg("projection") = "equirectangular",
           py::arg("center") = std::pair<double, double>{180.0, 0.0}, py::arg("size") = py::none(),
           py::arg("grid") = 0.0, py::arg("shade") = false, py::arg("rivers") = false,
           py::arg("threads") = py::none(),
           R"(A view of the planet: uint8 colour indices (height, width), or RGB
(height, width, 3) when shade is true. projection is one of PROJECTIONS,
center (lon, lat) in degrees, size (width, height) or None for the
projection's own, grid the degrees between grid lines (0 for none); rivers
draws the lakes and rivers of a planet made with rivers=SHARE.)")
      .def("save", &fp::Save, py::arg("path"), py::kw_only(),
           py::arg("projection") = "equirectangular",
           py::arg("center") = std::pair<double, double>{180.0, 0.0}, py::arg("size") = py::none(),
           py::arg("grid") = 0.0, py::arg("shade") = false, py::arg("rivers") = false,
           py::arg("heightmap") = py::none(), py::arg("threads") = py::none(),
           py::arg("radius") = faultmap::kDefaultRadiusKm, py::arg("parallel_png") = false,
           R"(Saves the map (.gif, .png or .tif, by the name's extension) as the
program does, byte for byte, and its heightmap (.png, .pgm, .r16, .pfm or .tif)
too when named. A GeoTIFF lies on a sphere of `radius` kilometres.
parallel_png deflates every PNG in pieces on the threads, as the program's
--parallel-png does: the same pixels, other bytes (the same at any thread count).
Each file is written beside its target and replaces it only once every file
is complete: a failed save leaves no file changed and nothing behind.
Raises ValueError for a bad name or view, OSError (with errno and the file's
name) when a file cannot be written.)")
      .def("__repr__", [](const PyPlanet& p) {
        // Written in the form of a constructor call with the six basic numbers; the keyword-only
        // options are not shown.
        const faultmap::PlanetParameters& s = p.parameters();
        return "faultmap.Planet(" + std::to_string(s.width) + ", " + std::to_string(s.height) +
               ", seed=" + std::to_string(s.seed) + ", faults=" + std::to_string(s.faults) +
               ", water=" + std::to_string(s.water) + ", ice=" + std::to_string(s.ice) + ")";
      });

  m.def("lon_lat", &fp::LonLat, py::arg("planet"), py::arg("x"), py::arg("y"),
        "The longitude and latitude in degrees of the centre of cell (x, y).");
  // A cell's centre leads back to the same cell: in a 640 x 320 planet lon_lat of (100, 50) is
  // (56.53125, 61.59375), which computes to 100.5 and 50.5 here and is floored to (100, 50).
  m.def("cell", &fp::CellAt, py::arg("planet"), py::arg("lon"), py::arg("lat"),
        "The cell (x, y) holding the point at lon, lat degrees: lon_lat's inverse.");
}
