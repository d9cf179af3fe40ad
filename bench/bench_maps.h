// The maps every benchmark measures, in one list with one seed; and, for the
// stages after the synthesis, their height fields built once each by the
// program's own synthesis (it takes seconds at the largest size), with the
// finished maps that the classification and the ice caps make of them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "classify/icecaps.h"
#include "classify/sealevel.h"
#include "core/raster.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"

namespace faultmap {
namespace bench {

/// One measured map: its size and number of faults.
struct MapCase {
  std::int32_t width, height, faults;
};
/// The seed of every benchmark's map.
inline constexpr std::uint32_t kSeed = 42;
inline constexpr MapCase kMapCases[] = {
    {640, 320, 500},
    {4096, 2048, 5000},
    {8192, 4096, 20000},
};
/// The percentages of water and ice of every benchmark's map.
inline constexpr std::int32_t kWater = 60;
inline constexpr std::int32_t kIce = 10;
/// The index of the last map case, for benchmark::DenseRange(0, kLastMapCase).
inline constexpr int kLastMapCase = static_cast<int>(std::size(kMapCases)) - 1;

}  // namespace bench

struct BenchMap {
  std::int32_t width = 0, height = 0, faults = 0;
  std::int32_t MinZ = -1, MaxZ = 1;
  std::vector<std::int32_t> heights;   // after BuildHeightFieldLiteral
  std::vector<std::int32_t> classes;   // after ClassifyWorldMap
  std::vector<std::int32_t> finished;  // after AddIceCaps: what the GIF writer gets
};

/// The map of bench::kMapCases[index] (index 0 to bench::kLastMapCase), built
/// on first use.
inline const BenchMap& MapOfSize(std::int64_t index) {
  static BenchMap maps[std::size(bench::kMapCases)];
  BenchMap& m = maps[index];
  if (m.width != 0) return m;

  const bench::MapCase s = bench::kMapCases[index];
  m.width = s.width;
  m.height = s.height;
  m.faults = s.faults;
  Raster raster(s.width, s.height);
  SineTable table(s.width);
  if (!raster || !table) std::abort();
  const auto cells = [&] {
    return std::vector<std::int32_t>(raster.WorldMapArray,
                                     raster.WorldMapArray + raster.CellCount());
  };
  FillSineTable(table);
  Random random(bench::kSeed);
  const HeightRange range = BuildHeightFieldLiteral(raster, table, random, s.faults);
  m.MinZ = range.MinZ;
  m.MaxZ = range.MaxZ;
  m.heights = cells();

  ClassifyWorldMapLiteral(raster, bench::kWater, range);
  m.classes = cells();
  AddIceCapsLiteral(raster, bench::kIce);
  m.finished = cells();
  return m;
}

/// "640x320, 500 faults" for a map's benchmark label.
inline std::string MapLabel(const BenchMap& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + ", " +
         std::to_string(m.faults) + " faults";
}

}  // namespace faultmap
