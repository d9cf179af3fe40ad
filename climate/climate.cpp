#include "climate/climate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "classify/palette.h"
#include "classify/sealevel.h"
#include "core/parallel.h"

namespace faultmap {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// Rows a tile of the parallel loops holds: enough work to pay for taking a tile.
constexpr std::int32_t kRowsPerTile = 8;

std::int64_t TilesOf(std::int32_t rows) { return (rows + kRowsPerTile - 1) / kRowsPerTile; }

// The band's convergence: the rising air of the equator and the polar front
// rains more, the sinking air near 30 degrees and at the poles less.
double Convergence(double latitude) { return 0.6 + 0.4 * std::cos(6.0 * latitude * kDegree); }

double Saturation(double sea_temperature) {
  return kSaturation0 * std::exp(kSaturationPerDegree * sea_temperature);
}

// What a sweep of one row reads: per cell its height above the sea level (0
// for water) and whether it is water; per row the cell's length along the
// wind, the saturation of the air over its sea and the rain-out share of flat
// ground.
struct RowWeather {
  std::int32_t X = 0;
  const double* elevation = nullptr;
  const std::uint8_t* water = nullptr;
  double dx = 0.0, saturation = 0.0, evaporation = 0.0, rainout = 0.0;
  double sinking = 0.0;  // the share of its height above the ground the air keeps over a cell
};

// One step of a sweep: the air over cell x, with moisture q flowing at height
// `air`, takes up or rains out its moisture; returns what rained (mm a year
// times km).
inline double Step(const RowWeather& row, std::int32_t x, double& q, double& air) {
  const double z = row.elevation[x];
  double share = row.rainout;
  const bool water = row.water[x] != 0;
  if (water) {
    q += (row.saturation - q) * row.evaporation;
  } else if (z > air) {
    share += (z - air) * (1.0 / kUpliftKm);
  }
  air = z > air ? z : z + (air - z) * row.sinking;
  share = std::min(share, 1.0);
  const double fall = q * share;
  q -= water ? fall : fall * (1.0 - kRecycled);
  return fall;
}

// The cells a sweep walks before the seam to set the air it arrives with: back
// from the seam until what the air held before them counts for less than
// kWarmUpMemory of its moisture (each cell keeps at most 1 - e of it over
// water, less the flat ground's rain, and 1 - f (1 - kRecycled) over land,
// climbs aside) and of its height above the ground, going round the row again
// where it is short, at most kWarmUpLaps times.
std::int64_t WarmUpCells(const RowWeather& row, bool eastward) {
  const std::int32_t X = row.X;
  const double keep_water = std::log((1.0 - row.evaporation) * (1.0 - row.rainout));
  const double keep_land = std::log(1.0 - row.rainout * (1.0 - kRecycled));
  const double forget = std::log(kWarmUpMemory);
  // The air's height forgets its start as exp(-distance / kSinkingKm).
  const double least = std::ceil(-forget * kSinkingKm / row.dx);
  double memory = 0.0;
  const std::int64_t most = std::int64_t{kWarmUpLaps} * X;
  for (std::int64_t n = 0; n < most; ++n) {
    if (static_cast<double>(n) >= least && memory < forget) return n;
    const auto back = static_cast<std::int32_t>(n % X);
    const std::int32_t x = eastward ? X - 1 - back : back;
    memory += row.water[x] != 0 ? keep_water : keep_land;
  }
  return most;
}

// Adds weight times the rain of each cell of the row (mm a year) to rain[],
// in the wind's direction round the row from the seam, the air first walked
// over WarmUpCells before the seam from dry air at the ground. Every step is
// in double, in one order.
void Sweep(const RowWeather& row, bool eastward, double weight, double* rain) {
  const std::int32_t X = row.X;
  const std::int64_t warm_up = WarmUpCells(row, eastward);
  double q = 0.0;
  // The height the air flows at: pushed up by the ground, sinking back toward
  // it downwind, so that the terraces of a slope the air has already climbed
  // (or of a lee it is sinking over) lift it no further.
  double air = 0.0;
  const double per_km = weight / row.dx;
  // The warm-up's first cell, warm_up cells upwind of the seam.
  auto x = static_cast<std::int32_t>(warm_up % X);
  x = eastward ? (X - x) % X : (x + X - 1) % X;
  air = row.elevation[x];
  for (std::int64_t n = 0; n < warm_up; ++n) {
    Step(row, x, q, air);
    x = eastward ? (x + 1 == X ? 0 : x + 1) : (x == 0 ? X - 1 : x - 1);
  }
  if (eastward) {
    for (x = 0; x < X; ++x) rain[x] += Step(row, x, q, air) * per_km;
  } else {
    for (x = X - 1; x >= 0; --x) rain[x] += Step(row, x, q, air) * per_km;
  }
}

}  // namespace

double SeaLevelTemperature(double latitude, const ClimateOptions& options) {
  return options.pole + (options.equator - options.pole) * std::cos(latitude * kDegree);
}

double RowLatitude(std::int32_t y, std::int32_t Y) {
  return 90.0 - 180.0 * (static_cast<double>(y) + 0.5) / static_cast<double>(Y);
}

double WesterlyShare(double latitude) {
  const double a = std::fabs(latitude);
  const auto step = [](double t) { return t * t * (3.0 - 2.0 * t); };
  if (a <= 25.0 || a >= 65.0) return 0.0;
  if (a < 35.0) return step((a - 25.0) / 10.0);
  if (a <= 55.0) return 1.0;
  return step((65.0 - a) / 10.0);
}

ClimateLayers ComputeClimate(const ClimateInput& input, const ClimateOptions& options,
                             int ThreadCount) {
  const std::int32_t X = input.X, Y = input.Y;
  const auto cells = static_cast<std::size_t>(std::int64_t{X} * Y);
  ClimateLayers layers;
  layers.temperature.resize(cells);
  layers.precipitation.resize(cells);
  const double km_per_step =
      input.max > input.min ? options.relief_km / (input.max - input.min) : 0.0;
  const std::int64_t tiles = TilesOf(Y);
  const int workers = WorkersFor(ThreadCount, tiles);
  // Each worker's row of heights, water flags and rain.
  std::vector<std::vector<double>> elevation(static_cast<std::size_t>(workers)),
      rain(static_cast<std::size_t>(workers));
  std::vector<std::vector<std::uint8_t>> water(static_cast<std::size_t>(workers));
  for (int w = 0; w < workers; ++w) {
    elevation[static_cast<std::size_t>(w)].resize(static_cast<std::size_t>(X));
    rain[static_cast<std::size_t>(w)].resize(static_cast<std::size_t>(X));
    water[static_cast<std::size_t>(w)].resize(static_cast<std::size_t>(X));
  }
  ParallelFor(ThreadCount, tiles, [&](std::int64_t tile, int worker) {
    double* z = elevation[static_cast<std::size_t>(worker)].data();
    double* r = rain[static_cast<std::size_t>(worker)].data();
    std::uint8_t* wet = water[static_cast<std::size_t>(worker)].data();
    const auto first = static_cast<std::int32_t>(tile * kRowsPerTile);
    const std::int32_t last = std::min(Y, first + kRowsPerTile);
    for (std::int32_t y = first; y < last; ++y) {
      const std::int64_t at = std::int64_t{y} * X;
      const double latitude = RowLatitude(y, Y);
      const double sea = SeaLevelTemperature(latitude, options);
      for (std::int32_t x = 0; x < X; ++x) {
        const std::uint8_t c = input.classes[static_cast<std::size_t>(at + x)];
        // Ice counts as what it covers: 32 is frozen water.
        const bool is_water = c < kFirstLand || c == kFirstIce;
        wet[x] = is_water ? 1 : 0;
        const double above = input.heights[static_cast<std::size_t>(at + x)] - input.sea_level;
        z[x] = is_water || above <= 0.0 ? 0.0 : above * km_per_step;
        layers.temperature[static_cast<std::size_t>(at + x)] =
            static_cast<float>(CellTemperature(sea, z[x]));
        r[x] = 0.0;
      }
      RowWeather row;
      row.X = X;
      row.elevation = z;
      row.water = wet;
      row.dx = 2.0 * 3.14159265358979323846 * kPlanetRadiusKm * std::cos(latitude * kDegree) /
               static_cast<double>(X);
      row.saturation = Saturation(sea);
      row.evaporation = std::min(1.0, row.dx / kEvaporationKm);
      row.rainout = std::min(1.0, row.dx * Convergence(latitude) / kRainoutKm);
      row.sinking = std::exp(-row.dx / kSinkingKm);
      const double westerly = WesterlyShare(latitude);
      if (westerly > 0.0) Sweep(row, true, westerly, r);
      if (westerly < 1.0) Sweep(row, false, 1.0 - westerly, r);
      for (std::int32_t x = 0; x < X; ++x) {
        layers.precipitation[static_cast<std::size_t>(at + x)] = static_cast<float>(r[x]);
      }
    }
  });
  return layers;
}

namespace {

// A cell's place in the order of freezing as one 48-bit number: its
// temperature's bits made to sort as the floats do, then its row's distance
// from the pole.
inline std::uint64_t FreezeKey(float temperature, std::uint32_t rank) {
  const auto bits = std::bit_cast<std::uint32_t>(temperature);
  const std::uint32_t ordered = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return (std::uint64_t{ordered} << 16) | rank;
}

constexpr int kDigitBits = 16;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;

// One hemisphere: rows first..last-1, ranked from the pole.
struct Hemisphere {
  std::int32_t first = 0, last = 0;
  bool north = true;
  std::uint32_t Rank(std::int32_t y, std::int32_t Y) const {
    return static_cast<std::uint32_t>(north ? y : Y - 1 - y);
  }
};

std::int64_t FreezeHemisphere(std::span<std::uint8_t> classes, std::int32_t X, std::int32_t Y,
                              std::span<const float> temperature, const Hemisphere& h,
                              std::int64_t Threshold, int ThreadCount) {
  const std::int32_t rows = h.last - h.first;
  if (rows <= 0) return 0;
  const std::int64_t cells = std::int64_t{rows} * X;
  const std::int64_t tiles = TilesOf(rows);
  const auto row_tile = [&](std::int64_t tile, const auto& visit) {
    const auto first = static_cast<std::int32_t>(h.first + tile * kRowsPerTile);
    const std::int32_t last = std::min(h.last, first + kRowsPerTile);
    for (std::int32_t y = first; y < last; ++y) {
      const std::uint32_t rank = h.Rank(y, Y);
      const std::int64_t at = std::int64_t{y} * X;
      for (std::int32_t x = 0; x < X; ++x) visit(at + x, FreezeKey(temperature[at + x], rank));
    }
  };
  // The key of the cell that takes the hemisphere past its budget: the
  // (Threshold + 1)-th smallest, found a 16-bit digit at a time from the top
  // by counting the keys that share the digits found so far. The counts are
  // whole numbers summed, so they do not depend on the threads.
  std::uint64_t key = ~std::uint64_t{0};
  if (Threshold < cells) {
    const int workers = WorkersFor(ThreadCount, tiles);
    std::vector<std::vector<std::uint32_t>> counts(static_cast<std::size_t>(workers));
    std::int64_t wanted = Threshold;  // keys to pass over before the one sought
    std::uint64_t prefix = 0;
    for (int shift = 32; shift >= 0; shift -= kDigitBits) {
      for (auto& c : counts) c.assign(kDigits, 0);
      const int above = shift + kDigitBits;
      ParallelFor(ThreadCount, tiles, [&](std::int64_t tile, int worker) {
        std::uint32_t* c = counts[static_cast<std::size_t>(worker)].data();
        row_tile(tile, [&](std::int64_t, std::uint64_t k) {
          if (above >= 48 || (k >> above) == prefix) ++c[(k >> shift) & (kDigits - 1)];
        });
      });
      std::size_t digit = 0;
      for (;; ++digit) {
        std::int64_t n = 0;
        for (const auto& c : counts) n += c[digit];
        if (wanted < n) break;
        wanted -= n;
      }
      prefix = (prefix << kDigitBits) | digit;
    }
    key = prefix;
  }
  std::vector<std::int64_t> frozen(static_cast<std::size_t>(tiles));
  ParallelFor(ThreadCount, tiles, [&](std::int64_t tile, int) {
    std::int64_t n = 0;
    row_tile(tile, [&](std::int64_t at, std::uint64_t k) {
      if (k > key) return;
      std::uint8_t& c = classes[static_cast<std::size_t>(at)];
      c = static_cast<std::uint8_t>(Frozen(c));
      ++n;
    });
    frozen[static_cast<std::size_t>(tile)] = n;
  });
  std::int64_t total = 0;
  for (const std::int64_t n : frozen) total += n;
  return total;
}

}  // namespace

ClimateIce FreezeColdest(std::span<std::uint8_t> classes, std::int32_t X, std::int32_t Y,
                         std::span<const float> temperature, std::int32_t PercentIce,
                         int ThreadCount) {
  const std::int64_t cells = std::int64_t{X} * Y;
  const std::int64_t Threshold = PercentOfCells(PercentIce, cells);
  if (Threshold <= 0 || cells < Threshold) return {};
  const std::int32_t middle = (Y + 1) / 2;
  ClimateIce ice;
  ice.North =
      FreezeHemisphere(classes, X, Y, temperature, {0, middle, true}, Threshold, ThreadCount);
  ice.South =
      FreezeHemisphere(classes, X, Y, temperature, {middle, Y, false}, Threshold, ThreadCount);
  return ice;
}

}  // namespace faultmap
