// Engine textures, regions and the spinning globe (faultmap/globe.h): each is
// drawn from the made planet's layers by the view stages and goes out through
// the writers the maps use.
#include "faultmap/globe.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "classify/palette.h"
#include "core/block.h"
#include "core/parallel.h"
#include "gif/animation.h"
#include "planet/planet_state.h"
#include "planet/view_state.h"
#include "view/colours.h"
#include "view/cube.h"
#include "view/normals.h"
#include "view/projection.h"
#include "view/region.h"
#include "view/view.h"

namespace faultmap {
namespace {

Result Invalid(const std::string& message) {
  return Failure(ResultCode::kInvalidArgument, message, EINVAL);
}

// Functions that take a stream own it, so a refusal has to close it as well. Used only once the
// stream is known not to be null.
Result Refused(std::FILE* stream, const std::string& message) {
  std::fclose(stream);
  return Invalid(message);
}

Result OpenFailed(const std::string& path) {
  // Taken first, since building the message allocates and may change errno.
  const int e = errno;
  return Failure(ResultCode::kWriteError, "I can't create " + path + ": " + std::strerror(e), e);
}

// The heights a normal map is made from, row by row over the planet's cells:
// the smooth ones when kept, else the whole ones.
struct Heights {
  // Both pointers are borrowed from the planet's state, so a Heights must not be used after the
  // layers are replaced, as Crop does.
  const float* smooth = nullptr;
  const std::int32_t* whole = nullptr;
  // Reads through one of the two pointers without a check; callers test the bool conversion first.
  double operator()(std::int64_t cell) const {
    return smooth != nullptr ? static_cast<double>(smooth[cell]) : static_cast<double>(whole[cell]);
  }
  explicit operator bool() const { return smooth != nullptr || whole != nullptr; }
};

Heights HeightsOf(const Planet::State& s) {
  Heights h;
  if (!s.smooth.empty()) {
    h.smooth = s.smooth.data();
  } else if (!s.heights.empty()) {
    h.whole = s.heights.data();
  }
  return h;
}

RegionExtent ExtentOfCells(const RegionCells& cells) {
  RegionExtent e;
  e.x0 = cells.x0, e.y0 = cells.y0, e.width = cells.width, e.height = cells.height;
  e.map_width = cells.X, e.map_height = cells.Y;
  e.west = cells.west, e.east = cells.east, e.north = cells.north, e.south = cells.south;
  return e;
}

// Sets no degrees; a caller that needs the box takes it from PlanetBox, which answers with
// kWholeMap when the sizes match.
RegionExtent WholeMap(std::int32_t X, std::int32_t Y) {
  RegionExtent e;
  e.width = e.map_width = X;
  e.height = e.map_height = Y;
  return e;
}

}  // namespace

// Sets up a View whose rows are computed on demand, then lets WriteView encode it as an RGB PNG.
// Only a few rows of heights are held at a time, so no full normal image is kept here.
Result WriteNormalMap(const Planet& planet, const NormalMapOptions& normals, std::FILE* stream,
                      const WriteOptions& options) {
  if (stream == nullptr) return Invalid("no stream to write to");
  if (!planet.made()) return Refused(stream, "the planet is not made");
  // Put as a negated range so that a NaN strength is refused too.
  if (!(normals.strength > 0.0 && normals.strength <= 1000.0))
    return Refused(stream, "the normal map's strength must be more than 0 and at most 1000");
  const Planet::State& s = *planet.state_for_library();
  const Heights heights = HeightsOf(s);
  if (!heights) return Refused(stream, "the planet kept no heights");
  const RegionExtent extent = ExtentOf(planet);
  const std::int64_t w = extent.width, h = extent.height;
  const bool smooth = heights.smooth != nullptr;
  // The scale comes from the whole map's size and the planet's own height range, neither of which
  // Crop changes, so a region's normals match those of the same cells in the full map.
  const NormalScale scale = NormalScaleOf(
      extent.map_width, extent.map_height, smooth ? s.figures.smooth_min : s.figures.MinZ,
      smooth ? s.figures.smooth_max : s.figures.MaxZ, normals.strength,
      normals.convention == NormalConvention::kDirectX);
  // The height at column i (-1 to w) and row j (-1 to h) of the cells held:
  // those outside come from the seam's other side, or from the rim a crop kept.
  const bool cropped = s.cropped;
  const double* rim = s.rim.data();
  const auto at = [heights, w, h, cropped, rim](std::int64_t i, std::int64_t j) {
    if (j >= 0 && j < h && i >= 0 && i < w) return heights(j * w + i);
    if (!cropped) return heights(j * w + (i < 0 ? w - 1 : 0));
    // The rim holds the row to the north, the row to the south (each w + 2 long, corners
    // included), then the west and east columns of h. With w = 4 and h = 3 these start at 0, 6, 12
    // and 15; the i + 1 makes room for the corner at column -1.
    if (j < 0) return rim[i + 1];
    if (j >= h) return rim[(w + 2) + i + 1];
    return i < 0 ? rim[2 * (w + 2) + j] : rim[2 * (w + 2) + h + j];
  };
  View view;
  View::State& v = *view.state_for_library();
  try {
    // Three rows of heights and one of normals, for the row being written.
    struct Rows {
      std::vector<double> north, here, south;
      std::vector<std::uint8_t> out;
    };
    // Shared ownership keeps the buffers alive in the row function after this scope ends. Each
    // call overwrites them, so a returned row is good only until the next call, and two threads
    // must not ask for rows at once.
    auto rows = std::make_shared<Rows>();
    rows->north.resize(static_cast<std::size_t>(w));
    rows->south.resize(static_cast<std::size_t>(w));
    // Two longer than the row, for the neighbours beyond its west and east ends.
    rows->here.resize(static_cast<std::size_t>(w + 2));
    rows->out.resize(static_cast<std::size_t>(3 * w));
    const std::int64_t y0 = extent.y0, Y = extent.map_height;
    v.rows = [rows, at, w, y0, Y, scale](std::int32_t j) -> const std::uint8_t* {
      // The rows above and below in the whole map, the row itself at a pole.
      const std::int64_t y = y0 + j;
      // Clamped in rows of the whole map, not of the region: a region's first row still has a real
      // neighbour to the north, read from the rim as row -1. Beside a pole the distance passed to
      // NormalRow is 1 instead of 2.
      const std::int64_t north = y > 0 ? y - 1 : y, south = y + 1 < Y ? y + 1 : y;
      for (std::int64_t i = 0; i < w; ++i) {
        rows->north[static_cast<std::size_t>(i)] = at(i, north - y0);
        rows->south[static_cast<std::size_t>(i)] = at(i, south - y0);
      }
      for (std::int64_t i = -1; i <= w; ++i) rows->here[static_cast<std::size_t>(i + 1)] = at(i, j);
      NormalRow(rows->north.data(), rows->here.data(), rows->south.data(),
                static_cast<double>(south - north), w, scale, rows->out.data());
      return rows->out.data();
    };
  } catch (const std::bad_alloc&) {
    std::fclose(stream);
    return NoMemory();
  }
  v.settings.width = static_cast<std::int32_t>(w);
  v.settings.height = static_cast<std::int32_t>(h);
  v.shade = true;  // RGB rows
  return WriteView(view, MapFormat::kPng, stream, options);
}

Result WriteNormalMapFile(const Planet& planet, const NormalMapOptions& normals,
                          const std::string& path, const WriteOptions& options) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) return OpenFailed(path);
  return WriteNormalMap(planet, normals, stream, options);
}

// Four faces go round the equator, so each gets a quarter of the map's width: 1024 gives 256. Maps
// narrower than 4 still get 1 pixel.
std::int32_t DefaultCubeSize(std::int32_t X) { return X / 4 > 0 ? X / 4 : 1; }

Result DrawCubeFace(const Planet& planet, CubeFace face, const CubeOptions& cube, View& out,
                    int threads) {
  // Cleared before the checks, so a refusal leaves an empty view and not the caller's previous
  // one. The out of memory path clears it again, as the image may be half built by then.
  out = View();
  if (!planet.made()) return Invalid("the planet is not made");
  const Planet::State& s = *planet.state_for_library();
  if (s.cropped) return Invalid("a cube map needs the whole planet, not a region");
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  // A size of 0 asks for the default.
  const std::int32_t size = cube.size == 0 ? DefaultCubeSize(X) : cube.size;
  if (size < 1 || size > kMaxSide) return Invalid("a cube face must be 1 to 65535 pixels wide");
  if (cube.shade && s.shade.empty()) return Invalid("the planet kept no shade");
  if (cube.rivers && s.water_classes.empty()) return Invalid("the planet has no water");
  const std::uint8_t* map = cube.rivers ? s.water_classes.data() : s.raster.IndexMap;
  const int index = static_cast<int>(face);
  // An enum class can carry a number outside its names through a cast, so the range is checked
  // before the face is drawn.
  if (index < 0 || index >= kCubeFaceCount) return Invalid("unknown cube face");
  View::State& v = *out.state_for_library();
  try {
    // Multiplied in 64 bits: 65535 x 65535 is 4294836225, too large for 32-bit signed arithmetic.
    const auto pixels = static_cast<std::size_t>(std::int64_t{size} * size);
    v.image = ViewPixels(pixels);
    if (cube.shade) v.image_shade = ViewPixels(pixels);
    RenderCubeFace(index, size, map, cube.shade ? s.shade.data() : nullptr, X, Y, v.image.data(),
                   cube.shade ? v.image_shade.data() : nullptr, ThreadsOf(threads));
  } catch (const std::bad_alloc&) {
    out = View();
    return NoMemory();
  }
  v.settings.width = v.settings.height = size;
  v.shade = cube.shade;
  // Must come before the rows are set up, as ShadedRows takes its colours from this palette.
  if (cube.rivers) v.palette = WithWater(std::move(v.palette));
  v.rows = cube.shade ? ShadedRows(v.image.data(), v.image_shade.data(), size,
                                   PaletteChannel(v.palette.red), PaletteChannel(v.palette.green),
                                   PaletteChannel(v.palette.blue), kFirstLand)
                      : IndexedRows(v.image.data(), size);
  return {};
}

// Works from sizes alone, with no planet needed, and leaves `extent` untouched when it refuses.
Result RegionExtentOf(const Region& region, std::int32_t map_width, std::int32_t map_height,
                      RegionExtent& extent) {
  if (map_width < 1 || map_width > kMaxSide || map_height < 1 || map_height > kMaxSide)
    return Invalid("the map must be from 1 to 65535 pixels wide and high");
  RegionCells cells;
  if (const char* problem = RegionCellsOf(region.lon0, region.lat0, region.lon1, region.lat1,
                                          map_width, map_height, cells)) {
    return Invalid(problem);
  }
  extent = ExtentOfCells(cells);
  return {};
}

namespace {

template <class Vector>
Vector Cropped(const Vector& layer, const RegionCells& cells) {
  // A layer the planet does not hold stays empty after the crop, so the later "kept no heights"
  // kinds of check go on working.
  if (layer.empty()) return {};
  const auto n = static_cast<std::size_t>(std::int64_t{cells.width} * cells.height);
  Vector out(n);
  // Throwing gives Crop one path for every shortage, whether the container throws by itself or
  // reports it through its size.
  if (out.size() != n) throw std::bad_alloc();  // a Block that could not be had
  CropLayer(layer.data(), cells, out.data());
  return out;
}

// The heights just outside the region, in the order planet_state.h gives.
std::vector<double> RimOf(const Heights& heights, const RegionCells& c) {
  if (!heights) return {};
  const std::int64_t X = c.X, Y = c.Y, w = c.width, h = c.height;
  const auto at = [&](std::int64_t x, std::int64_t y) {
    // C++ keeps the sign of the remainder, so adding X brings it back into range: with X = 96,
    // column -1 gives 95 and column 96 gives 0.
    x = ((x % X) + X) % X;
    // Beyond a pole the nearest row is repeated.
    y = y < 0 ? 0 : y >= Y ? Y - 1 : y;
    return heights(y * X + x);
  };
  std::vector<double> rim;
  rim.reserve(static_cast<std::size_t>(2 * (w + 2) + 2 * h));
  // Both rows run from -1 to w and so include the corners; the columns after them do not.
  // WriteNormalMap's index arithmetic depends on this order.
  for (const std::int64_t y : {std::int64_t{c.y0} - 1, std::int64_t{c.y0} + h}) {
    for (std::int64_t i = -1; i <= w; ++i) rim.push_back(at(c.x0 + i, y));
  }
  for (const std::int64_t x : {std::int64_t{c.x0} - 1, std::int64_t{c.x0} + w}) {
    for (std::int64_t j = 0; j < h; ++j) rim.push_back(at(x, c.y0 + j));
  }
  return rim;
}

}  // namespace

// Works in two stages: cropped copies of all the layers are made first, then moved into the state.
// A planet can be cropped once, because its layers no longer cover the full map afterwards.
Result Crop(Planet& planet, const Region& region) {
  if (!planet.made()) return Invalid("the planet is not made");
  // Made means a state; the library's own record is changed in place.
  auto& s = const_cast<Planet::State&>(*planet.state_for_library());
  if (s.cropped) return Invalid("the planet is cropped already");
  RegionCells cells;
  if (const char* problem = RegionCellsOf(region.lon0, region.lat0, region.lon1, region.lat1,
                                          s.raster.XRange, s.raster.YRange, cells)) {
    return Invalid(problem);
  }
  // Everything is taken before anything changes: a shortage leaves the planet whole.
  try {
    Raster raster(cells.width, cells.height);
    if (!raster) return NoMemory();
    // The class bytes share the WorldMapArray block, starting CellCount() bytes into it, so the
    // raster needs no second allocation.
    raster.IndexMap = reinterpret_cast<std::uint8_t*>(raster.WorldMapArray) + raster.CellCount();
    CropLayer(s.raster.IndexMap, cells, raster.IndexMap);
    std::vector<std::int32_t> heights = Cropped(s.heights, cells);
    Block<std::uint16_t> heightmap = Cropped(s.heightmap, cells);
    Shades shade;
    // An empty shade may have no block to read, so it is left as it is.
    if (!s.shade.empty()) {
      shade.block = std::make_shared<const Block<std::uint8_t>>(Cropped(*s.shade.block, cells));
    }
    std::vector<float> smooth = Cropped(s.smooth, cells);
    Layer<float> temperature = Cropped(s.temperature, cells);
    Layer<float> precipitation = Cropped(s.precipitation, cells);
    Layer<std::uint8_t> biomes = Cropped(s.biomes, cells);
    // Reads the uncropped heights, including cells outside the region, so it has to run before the
    // moves below replace them.
    std::vector<double> rim = RimOf(HeightsOf(s), cells);
    std::vector<std::uint8_t> water_classes = Cropped(s.water_classes, cells);
    std::vector<double> flow = Cropped(s.drainage.flow, cells);
    std::vector<std::int32_t> lakes = Cropped(s.drainage.lake, cells);
    std::vector<std::uint8_t> rivers = Cropped(s.network.order, cells);
    s.raster = std::move(raster);
    s.heights = std::move(heights);
    s.heightmap = std::move(heightmap);
    s.shade = std::move(shade);
    s.smooth = std::move(smooth);
    s.temperature = std::move(temperature);
    s.precipitation = std::move(precipitation);
    s.biomes = std::move(biomes);
    s.rim = std::move(rim);
    s.water_classes = std::move(water_classes);
    // The cropped flow, lakes and rivers go into fields of their own, while the planet's drainage
    // and network records keep their full size.
    s.region_flow = std::move(flow);
    s.region_lakes = std::move(lakes);
    s.region_rivers = std::move(rivers);
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  // From here on ExtentOf answers with the crop, and DrawCubeFace and a second Crop refuse the
  // planet.
  s.cropped = true;
  s.crop = ExtentOfCells(cells);
  return {};
}

RegionExtent ExtentOf(const Planet& planet) {
  const Planet::State* s = planet.state_for_library();
  // A planet with no state gets an extent of zero size, so callers can ask without checking first.
  if (s == nullptr) return WholeMap(0, 0);
  return s->cropped ? s->crop : WholeMap(s->raster.XRange, s->raster.YRange);
}

// Spreads the frames evenly over one full turn without repeating the first. Four frames from 180
// are centred on 180, 270, 360 and 90: the last is 450 less 360, while 360 itself is kept.
double FrameCentre(double centre_lon, std::int32_t k, std::int32_t frames) {
  double lon = centre_lon + 360.0 * k / frames;
  while (lon > 360.0) lon -= 360.0;
  return lon;
}

// All options are checked before a byte is written, and each refusal closes the stream. The frames
// come from a callback that draws one view per centre longitude, so the animation is not held here
// as a whole.
Result WriteAnimation(const Planet& planet, const ViewOptions& view,
                      const AnimationOptions& animation, std::FILE* stream,
                      const WriteOptions& options) {
  if (stream == nullptr) return Invalid("no stream to write to");
  if (!planet.made()) return Refused(stream, "the planet is not made");
  if (view.shade) return Refused(stream, "an animation is a GIF: it cannot be shaded");
  if (!view.colour_table.empty()) {
    return Refused(stream, "an animation is drawn in a colour scheme, not a colour table");
  }
  if (animation.frames < 1 || animation.frames > 3600)
    return Refused(stream, "an animation must have 1 to 3600 frames");
  if (animation.delay_ms < 10 || animation.delay_ms > 655350)
    return Refused(stream, "a frame's delay must be 10 to 655350 milliseconds");
  const Planet::State& s = *planet.state_for_library();
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  const ViewSettings base = SettingsOf(view, X, Y);
  if (const char* problem = ViewSettingsProblem(base)) return Refused(stream, problem);

  AnimationLayout layout;
  layout.width = base.width;
  layout.height = base.height;
  layout.frames = animation.frames;
  // GIF counts delays in hundredths of a second, so this rounds to the nearest: 14 ms gives 1 and
  // 15 ms gives 2. The limits checked above become 1 and 65535, which fits the format's 16-bit
  // field.
  layout.delay_cs = (animation.delay_ms + 5) / 10;
  // The 49 colours, or a scheme's 51, fit a table of 64.
  layout.BitsPerPixel = 6;
  ViewPalette palette = SchemePalette(view.colours);
  const bool biome_scheme = view.colours == ColourScheme::kBiome;
  // The biome scheme draws its own layer, so a request for rivers is ignored there instead of
  // being refused.
  const bool rivers = view.rivers && !biome_scheme;
  if (rivers && s.water_classes.empty()) return Refused(stream, "the planet has no water");
  if (rivers) palette = WithWater(std::move(palette));
  const int threads = ThreadsOf(options.threads);
  // Frames are drawn side by side; what threads are left over draw within each.
  const int within = std::max(1, threads / WorkersFor(threads, animation.frames));
  // The biome scheme draws the biome layer.
  const bool biome = view.colours == ColourScheme::kBiome;
  if (biome && s.biomes.empty()) return Refused(stream, "the planet has no climate");
  const std::uint8_t* map = biome    ? s.biomes.data()
                            : rivers ? s.water_classes.data()
                                     : s.raster.IndexMap;
  // Starts from a copy of the base settings each time and writes only to the pixels it is given,
  // so frames do not depend on the order they are drawn in.
  const FrameSource draw = [&](std::int32_t k, std::uint8_t* pixels) {
    ViewSettings frame = base;
    frame.centre_lon = FrameCentre(base.centre_lon, k, animation.frames);
    RenderView(ViewGeometry(frame, X, Y), map, pixels, within);
  };
  const auto progress = [&options, &animation](std::int32_t done) {
    if (options.progress) options.progress(Stage::kWriting, done, animation.frames);
  };
  // Cleared so that an error number left by earlier work is not reported as the cause of a failed
  // write.
  errno = 0;
  ResultCode written = ResultCode::kInvalidArgument;
  try {
    written = WriteAnimatedGif(stream, layout, palette.red, palette.green, palette.blue, draw,
                               threads, progress, options.cancel);
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  // The codes that get no message of their own leave the switch and share the refusal below it.
  switch (written) {
    case ResultCode::kOk: return {};
    case ResultCode::kWriteError: {
      const int e = errno != 0 ? errno : EIO;
      return Failure(ResultCode::kWriteError, std::strerror(e), e);
    }
    case ResultCode::kCancelled: return Failure(ResultCode::kCancelled, "cancelled", ECANCELED);
    case ResultCode::kNoMemory: return NoMemory();
    case ResultCode::kInvalidArgument:
    case ResultCode::kRowMissing: break;
  }
  return Invalid("the animation cannot be written so");
}

// On success the stream belongs to WriteAnimation, so it is not closed here.
Result WriteAnimationFile(const Planet& planet, const ViewOptions& view,
                          const AnimationOptions& animation, const std::string& path,
                          const WriteOptions& options) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) return OpenFailed(path);
  return WriteAnimation(planet, view, animation, stream, options);
}

}  // namespace faultmap
