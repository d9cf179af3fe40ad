// The library's surface over its stages: a planet is made by running them in
// order on values it owns, and what the later stages need of the heights is
// taken from them before classification overwrites them.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "classify/icecaps.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "climate/biome.h"
#include "climate/climate.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/raster.h"
#include "faultmap/faultmap.h"
#include "planet/planet_state.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"
#include "terrain/heightmap.h"
#include "terrain/random.h"
#include "terrain/smooth.h"
#include "view/shading.h"
#include "water/drainage.h"
#include "water/network.h"
#include "water/paint.h"

#ifndef FAULTMAP_VERSION
#define FAULTMAP_VERSION "unknown"
#endif

namespace faultmap {

const char* Version() { return FAULTMAP_VERSION; }

Result Failure(ResultCode code, std::string message, int error_number) {
  Result r;
  r.code = code;
  r.error_number = error_number;
  r.message = std::move(message);
  return r;
}

Result NoMemory() {
  return Failure(ResultCode::kNoMemory, "I can't allocate enough memory!", ENOMEM);
}

int ThreadsOf(int threads) { return threads > 0 ? threads : AvailableCores(); }

namespace {

// The smooth heights rounded to whole steps (halves away from zero) put into the
// raster in place of its own, for a classification of the smooth surface; their
// range.
HeightRange RoundIntoRaster(std::span<const float> smooth, Raster& raster) {
  const std::int32_t X = raster.XRange, Y = raster.YRange;
  for (std::int32_t x = 0; x < X; ++x) {
    std::int32_t* column = raster.WorldMapArray + std::int64_t{x} * Y;
    for (std::int32_t y = 0; y < Y; ++y) {
      column[y] = static_cast<std::int32_t>(std::lround(smooth[std::int64_t{y} * X + x]));
    }
  }
  return FindHeightRange(raster);
}

std::span<const std::uint8_t> classes_of(const Raster& raster) {
  return {raster.IndexMap, static_cast<std::size_t>(raster.CellCount())};
}

// The drainage of the heights with the map's water (its classes below the first
// land, before any ice) as the outlet, and the rivers on it.
void MakeWater(const Raster& raster, std::span<const float> heights,
               std::span<const float> precipitation, const WaterOptions& water,
               const RunContext& context, Planet::State& s) {
  context.Report(Stage::kWater, 0, 2);
  const std::span<const std::uint8_t> classes = classes_of(raster);
  std::vector<std::uint8_t> outlet(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) outlet[i] = classes[i] < kFirstLand ? 1 : 0;
  DrainageInput input;
  input.X = raster.XRange;
  input.Y = raster.YRange;
  input.heights = heights;
  input.outlet = outlet;
  // With a climate each cell gives its area times its rain over the land's
  // mean rain, so that the flow stays a share of the surface on average and
  // the rivers' threshold keeps its meaning.
  std::vector<float> weight;
  if (!precipitation.empty()) {
    double rain = 0.0, land = 0.0;
    for (std::int64_t y = 0; y < raster.YRange; ++y) {
      const double area = CellArea(static_cast<std::int32_t>(y), raster.XRange, raster.YRange);
      for (std::int64_t x = 0, c = y * raster.XRange; x < raster.XRange; ++x, ++c) {
        if (outlet[c] != 0) continue;
        rain += area * precipitation[c];
        land += area;
      }
    }
    const double mean = land > 0.0 ? rain / land : 0.0;
    weight.resize(classes.size());
    // The sea's own rain is no river's: an outlet keeps its area alone.
    for (std::size_t i = 0; i < weight.size(); ++i) {
      weight[i] = mean > 0.0 && outlet[i] == 0 ? static_cast<float>(precipitation[i] / mean) : 1.0f;
    }
    input.weight = weight;
  }
  DrainageOptions drain;
  drain.lake_min = water.lake_min;
  drain.threads = context.ThreadCount;
  s.drainage = Drain(input, drain);
  context.Report(Stage::kWater, 1, 2);
  s.network = FindRivers(s.drainage, water.rivers);
  context.Report(Stage::kWater, 2, 2);
}

}  // namespace

Planet::Planet() : state_(std::make_unique<State>()) {}
Planet::~Planet() = default;
Planet::Planet(Planet&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
Planet& Planet::operator=(Planet&& other) noexcept {
  state_ = std::exchange(other.state_, nullptr);
  return *this;
}

Result Planet::Allocate(std::int32_t width, std::int32_t height) {
  if (!state_) state_ = std::make_unique<State>();
  State& s = *state_;
  s.made = false;
  s.cropped = false;
  s.raster = Raster();
  s.table = SineTable();
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    return Failure(
        ResultCode::kInvalidArgument,
        "the map must be from 1 to " + std::to_string(kMaxSide) + " pixels wide and high", EINVAL);
  }
  Raster raster(width, height);
  SineTable table(width);
  if (!raster || !table) return NoMemory();
  FillSineTable(table);
  s.raster = std::move(raster);
  s.table = std::move(table);
  return {};
}

Result Planet::Make(const PlanetParameters& params, const MakeOptions& options) {
  if (!state_) state_ = std::make_unique<State>();
  State& s = *state_;
  s.made = false;
  s.params = params;
  s.heights.clear();
  s.heightmap = Block<std::uint16_t>();
  s.shade = Shades();
  s.smooth.clear();
  s.drainage = Drainage();
  s.network = RiverNetwork();
  s.water_classes.clear();
  s.cropped = false;
  s.rim.clear();
  s.region_flow.clear();
  s.region_lakes.clear();
  s.region_rivers.clear();
  s.temperature.clear();
  s.precipitation.clear();
  s.biomes.clear();
  s.figures = Figures();
  if (options.smooth != 0.0 && !(options.smooth > 0.0 && options.smooth <= kMaxSmoothDegrees)) {
    return Failure(ResultCode::kInvalidArgument,
                   "the smoothing must be more than 0 and at most 90 degrees", EINVAL);
  }
  const WaterOptions& water = options.water;
  if (water.enabled && !(water.rivers > 0.0 && water.rivers < 1.0 && water.lake_min >= 0.0 &&
                         water.lake_min < 1.0)) {
    return Failure(ResultCode::kInvalidArgument,
                   "the rivers' share must be more than 0 and less than 1, the lakes' at least 0 "
                   "and less than 1",
                   EINVAL);
  }
  if (options.classes_from_smooth && options.smooth == 0.0) {
    return Failure(ResultCode::kInvalidArgument, "classes from smooth heights need a smoothing",
                   EINVAL);
  }
  if (const char* problem = LightProblem(options.light)) {
    return Failure(ResultCode::kInvalidArgument, problem, EINVAL);
  }
  const bool climate = options.climate.enabled || options.climate.ice == IceModel::kClimate;
  if (climate) {
    if (Result r = CheckClimate(options.climate); !r) return r;
  }
  if (s.raster.XRange != params.width || s.raster.YRange != params.height || !s.table) {
    if (Result r = Allocate(params.width, params.height); !r) return r;
  }
  Raster& raster = s.raster;
  raster.IndexMap = nullptr;
  RunContext context;
  context.ThreadCount = ThreadsOf(options.threads);
  context.progress = options.progress;
  context.cancel = options.cancel;
  try {
    Random random(params.seed);
    // A map narrower than two columns has no column a fault could change, and
    // nothing draws from the random source afterwards: its faults can be skipped,
    // which keeps an absurd number of them from taking hours to change nothing.
    const std::int32_t NumberOfFaults = raster.XRange / 2 == 0 ? 0 : params.faults;
    // The fault stage counts the heights for the sea level's histogram while
    // its tiles are in cache, unless the classes will come from other heights.
    HeightCounts counted;
    HeightCounts* const counts = options.classes_from_smooth ? nullptr : &counted;
    const HeightRange range =
        BuildHeightField(raster, s.table, random, NumberOfFaults, context, {}, {}, counts);

    const auto cells = static_cast<std::size_t>(raster.CellCount());
    if (options.keep.heights) {
      s.heights.resize(cells);
      CopyHeightsByRows(raster, s.heights, context.ThreadCount);
    }
    if (options.smooth > 0.0) {
      SmoothField field = SmoothHeights(raster, options.smooth, context.ThreadCount);
      s.figures.smooth = options.smooth;
      s.figures.smooth_min = field.min;
      s.figures.smooth_max = field.max;
      s.smooth = std::move(field.heights);
    }
    if (options.keep.heightmap) {
      s.heightmap = Block<std::uint16_t>(cells);
      if (!s.heightmap) throw std::bad_alloc();
    }
    if (options.keep.heightmap && !s.smooth.empty()) {
      SmoothHeightmap(s.smooth, s.figures.smooth_min, s.figures.smooth_max, s.heightmap);
    } else if (options.keep.heightmap) {
      BuildHeightmap(raster, range, s.heightmap, context.ThreadCount);
    }
    if (options.keep.shade) {
      // Zeroed by the system, so that the shading threads take its first touch.
      Block<std::uint8_t> shade(cells);
      if (!shade) throw std::bad_alloc();
      if (!s.smooth.empty()) {
        ComputeShadeOfRows(s.smooth.data(), raster.XRange, raster.YRange, s.figures.smooth_min,
                           s.figures.smooth_max, options.light, shade.data(), context.ThreadCount);
      } else {
        ComputeShade(raster.WorldMapArray, raster.XRange, raster.YRange, range.MinZ, range.MaxZ,
                     options.light, shade.data(), context.ThreadCount);
      }
      s.shade.block = std::make_shared<const Block<std::uint8_t>>(std::move(shade));
    }
    // The climate and the water read heights that classification overwrites:
    // the smooth ones, or a copy of the raw ones taken now.
    Layer<float> raw_heights;
    if ((climate || water.enabled) && s.smooth.empty()) {
      raw_heights = HeightsByRows(raster, context.ThreadCount);
    }
    const std::span<const float> surface =
        s.smooth.empty() ? std::span<const float>(raw_heights) : std::span<const float>(s.smooth);
    HeightRange classified = range;
    if (options.classes_from_smooth) classified = RoundIntoRaster(s.smooth, raster);
    const Classification classes =
        ClassifyIntoIndexMap(raster, params.water, classified, context,
                             counts != nullptr && !counts->Counts.empty() ? counts : nullptr);
    const std::span<std::uint8_t> index_map(raster.IndexMap, cells);
    if (climate) {
      ClimateInput input;
      input.X = raster.XRange;
      input.Y = raster.YRange;
      const bool smooth = !s.smooth.empty();
      input.heights = surface;
      input.min = smooth ? s.figures.smooth_min : range.MinZ;
      input.max = smooth ? s.figures.smooth_max : range.MaxZ;
      input.sea_level = static_cast<double>(classes.Threshold);
      input.classes = index_map;
      ClimateLayers layers = ComputeClimate(input, options.climate, context.ThreadCount);
      s.temperature = std::move(layers.temperature);
      s.precipitation = std::move(layers.precipitation);
    }
    // The water runs off the land before the ice covers it, so that the sea
    // under the ice is still the outlet; with a climate, each cell gives the
    // rain that falls on it.
    if (water.enabled) MakeWater(raster, surface, s.precipitation, water, context, s);
    Layer<float>().swap(raw_heights);
    IceCaps ice;
    if (options.climate.ice == IceModel::kClimate) {
      context.Report(Stage::kIce, 0, 1);
      const ClimateIce frozen = FreezeColdest(index_map, raster.XRange, raster.YRange,
                                              s.temperature, params.ice, context.ThreadCount);
      ice.North = frozen.North;
      ice.South = frozen.South;
      context.Report(Stage::kIce, 1, 1);
    } else {
      ice = AddIceCaps(raster, params.ice, context);
    }
    if (climate) {
      s.biomes = ClassifyBiomes(index_map, s.temperature, s.precipitation, context.ThreadCount);
    }
    if (water.enabled) {
      s.water_classes = PaintWater(classes_of(raster), s.drainage, s.network, water.rivers);
    }

    s.figures.MinZ = range.MinZ;
    s.figures.MaxZ = range.MaxZ;
    s.figures.sea_level = classes.Threshold;
    s.figures.water_cells = classes.WaterCells;
    s.figures.ice_north = ice.North;
    s.figures.ice_south = ice.South;
    s.figures.water = water.enabled;
    if (water.enabled) s.figures.rivers = s.network.figures;
  } catch (const Cancelled&) {
    return Failure(ResultCode::kCancelled, "cancelled", ECANCELED);
  } catch (const std::bad_alloc&) {
    return NoMemory();
  } catch (const std::logic_error& e) {
    // A stage that finds its input impossible (the water's, on a drainage it
    // cannot follow) says so; the planet stays unmade.
    return Failure(ResultCode::kInvalidArgument, e.what(), EINVAL);
  }
  s.made = true;
  return {};
}

bool Planet::made() const { return state_ && state_->made; }
const PlanetParameters& Planet::parameters() const { return state_->params; }
std::int32_t Planet::width() const { return state_ ? state_->raster.XRange : 0; }
std::int32_t Planet::height() const { return state_ ? state_->raster.YRange : 0; }
const Figures& Planet::figures() const { return state_->figures; }

std::span<const std::uint8_t> Planet::classes() const {
  if (!made()) return {};
  return {state_->raster.IndexMap, static_cast<std::size_t>(state_->raster.CellCount())};
}
std::span<const std::int32_t> Planet::heights() const {
  return state_ ? std::span<const std::int32_t>(state_->heights) : std::span<const std::int32_t>();
}
std::span<const std::uint16_t> Planet::heightmap() const {
  return state_ ? std::span<const std::uint16_t>(state_->heightmap)
                : std::span<const std::uint16_t>();
}
std::span<const float> Planet::smooth() const {
  return state_ ? std::span<const float>(state_->smooth) : std::span<const float>();
}
std::span<const std::uint8_t> Planet::shade() const {
  return state_ ? std::span<const std::uint8_t>(state_->shade.data(), state_->shade.size())
                : std::span<const std::uint8_t>();
}
std::span<const double> Planet::flow() const {
  if (!state_) return {};
  return state_->cropped ? state_->region_flow : state_->drainage.flow;
}
std::span<const std::uint8_t> Planet::rivers() const {
  if (!state_) return {};
  return state_->cropped ? state_->region_rivers : state_->network.order;
}
std::span<const std::int32_t> Planet::lakes() const {
  if (!state_) return {};
  return state_->cropped ? state_->region_lakes : state_->drainage.lake;
}
std::span<const std::uint8_t> Planet::water_classes() const {
  return state_ ? std::span<const std::uint8_t>(state_->water_classes)
                : std::span<const std::uint8_t>();
}
void Planet::ReleaseHeights() {
  if (state_) std::vector<std::int32_t>().swap(state_->heights);
}
void Planet::ReleaseHeightmap() {
  if (state_) state_->heightmap = Block<std::uint16_t>();
}
void Planet::ReleaseShade() {
  if (state_) state_->shade = Shades();
}

std::array<Colour, kPaletteColours> MapPalette() {
  static_assert(kPaletteColours == kPaletteSize);
  std::array<Colour, kPaletteColours> colours{};
  for (int i = 0; i < kPaletteColours; ++i) {
    colours[i] = {static_cast<std::uint8_t>(kPalette.Red[i]),
                  static_cast<std::uint8_t>(kPalette.Green[i]),
                  static_cast<std::uint8_t>(kPalette.Blue[i])};
  }
  return colours;
}

std::array<Colour, kWaterPaletteColours> WaterPalette() {
  std::array<Colour, kWaterPaletteColours> colours{};
  for (int i = 0; i < kWaterPaletteColours; ++i) {
    colours[i] = {static_cast<std::uint8_t>(kWaterPalette.Red[i]),
                  static_cast<std::uint8_t>(kWaterPalette.Green[i]),
                  static_cast<std::uint8_t>(kWaterPalette.Blue[i])};
  }
  return colours;
}

}  // namespace faultmap
