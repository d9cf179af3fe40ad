// The climate stage: a mean annual temperature and precipitation for every cell
// of a classified map, and ice caps frozen where it is coldest. (The biomes they
// give are biome.h's.)
//
// Temperature. The sea-level temperature of a row follows its latitude
// (SeaLevelTemperature, faultmap/climate.h); a land cell is colder by
// kLapseRate degrees a kilometre of its height above the sea level, the
// heights' whole range standing relief_km high. Water cells sit at the sea
// level.
//
// Precipitation. Moisture rides the prevailing wind of each latitude band along
// the rows: the trade winds and the polar easterlies blow westward (toward
// lower columns), the westerlies eastward, and between the bands (25-35 and
// 55-65 degrees) the two directions are blended, each a sweep of its own. A
// sweep walks its row once round in the wind's direction from the seam, its
// air first walked from dry air at the ground over the cells before the seam,
// as many as it takes for the start to count for less than kWarmUpMemory of
// the air's moisture and of its height above the ground, so that
// it arrives at the seam as it would have after going round (a short row is
// gone round again, at most kWarmUpLaps times); and records, cell by cell:
//   - over water, the air takes up moisture toward the saturation of the sea's
//     surface temperature, a share dx / kEvaporationKm of what it lacks;
//   - a share f of the air's moisture rains out: dx / kRainoutKm times the
//     band's convergence (0.6 + 0.4 cos 6 latitude: rising air at the equator
//     and the polar front, sinking air near 30 degrees and at the poles), plus,
//     over land, the height the air must climb over kUpliftKm; at most all of
//     it. The air flows at the ground's height or above: where the ground is
//     higher it climbs to it, and downwind of a height it sinks back toward
//     the ground, keeping exp(-dx / kSinkingKm) of its height above it over
//     each cell, so that a slope's terraces lift it once, not step by step;
//   - over land, kRecycled of that rain evaporates again into the air.
// A cell's precipitation is what rained on it over its length dx (the cell's
// width along its parallel on a planet of Earth's radius), in millimetres a
// year. A range across the wind rains out the air that climbs it and leaves
// its lee in a rain shadow. The rows are independent and each row's sweeps
// run in a fixed order in double precision, so the layers do not depend on the
// number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "faultmap/climate.h"

namespace faultmap {

/// The model's constants, in kilometres (see the header's comment).
inline constexpr double kPlanetRadiusKm = 6371.0;
inline constexpr double kEvaporationKm = 500.0;
inline constexpr double kRainoutKm = 1000.0;
inline constexpr double kUpliftKm = 2.5;
inline constexpr double kSinkingKm = 1000.0;
inline constexpr double kWarmUpMemory = 1e-9;
inline constexpr int kWarmUpLaps = 8;
inline constexpr double kRecycled = 0.4;
/// The moisture the air holds when saturated over a sea at 0 degrees C, in
/// millimetres a year times kilometres (rained out over a kilometre it gives
/// that many millimetres a year), and its growth per degree.
inline constexpr double kSaturation0 = 1.2e6;
inline constexpr double kSaturationPerDegree = 0.04;

/// What the climate is computed from: row by row, X * Y each.
struct ClimateInput {
  std::int32_t X = 0, Y = 0;       ///< 1 to 65535 each
  std::span<const float> heights;  ///< raw or smooth heights, in fault steps
  double min = 0.0, max = 0.0;     ///< the heights' range; relief_km spans it
  double sea_level = 0.0;          ///< heights below it are water
  /// The colour classes (classify/palette.h): below kFirstLand water, from it
  /// land; the ice indices count as what they cover.
  std::span<const std::uint8_t> classes;
};

/// An allocator that leaves the values it makes room for uninitialised: a
/// layer is written cell by cell over the threads anyway, and zeroing it
/// first, on one thread, would cost as much as computing it.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  explicit UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
/// A layer of one value a cell, row by row.
template <class T>
using Layer = std::vector<T, UninitialisedAllocator<T>>;

/// The two layers, row by row.
struct ClimateLayers {
  Layer<float> temperature;    ///< degrees C
  Layer<float> precipitation;  ///< millimetres a year, 0 or more
};

/// The latitude of row y's centre, in degrees: 90 - 180 (y + 0.5) / Y.
double RowLatitude(std::int32_t y, std::int32_t Y);

/// The temperature of a cell `elevation_km` above the sea level where the sea's
/// surface has `sea_temperature`: sea_temperature - kLapseRate * elevation_km.
inline double CellTemperature(double sea_temperature, double elevation_km) {
  return sea_temperature - kLapseRate * elevation_km;
}

/// The share of a row's precipitation that the westerlies bring, 0 to 1, at
/// `latitude` degrees: 0 within 25 degrees of the equator and beyond 65, 1
/// from 35 to 55, a smooth step between.
double WesterlyShare(double latitude);

/// The temperature and precipitation of `input` for `options` (its ice model
/// and `enabled` play no part), on up to ThreadCount threads. Throws
/// std::bad_alloc when the 8 bytes a cell cannot be had.
ClimateLayers ComputeClimate(const ClimateInput& input, const ClimateOptions& options,
                             int ThreadCount);

/// The cells each hemisphere's ice took.
struct ClimateIce {
  std::int64_t North = 0, South = 0;
};

/// Freezes the coldest cells of each hemisphere (the rows above the middle
/// row, and the rest; the middle row of an odd height is the north's) until
/// its ice exceeds the budget of PercentIce per cent of all the cells, as the
/// classic caps each do: water becomes kFirstIce, land k becomes k +
/// kLandToIce (classes 1-31 on entry). The cells are taken in the order of
/// their temperature, and at equal temperatures the rows nearer the pole
/// first; the cells of the last row reached that are as cold as the last cell
/// taken freeze with it, so each hemisphere ends with more than its budget and
/// less than one row's cells more, or frozen whole when it has no more cells
/// than that. A budget of 0 or
/// less, or above the number of cells, freezes nothing, as the classic caps.
/// Works on up to ThreadCount threads (256 KiB of counts each); the result
/// does not depend on how many.
ClimateIce FreezeColdest(std::span<std::uint8_t> classes, std::int32_t X, std::int32_t Y,
                         std::span<const float> temperature, std::int32_t PercentIce,
                         int ThreadCount);

}  // namespace faultmap
