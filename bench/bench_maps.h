// Maps for the benchmarks: the height fields of three sizes, built once each by
// the program's own synthesis (it takes seconds at the largest size), and the
// finished maps that the classification and the ice caps make of them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "classify/icecaps.h"
#include "classify/sealevel.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"

namespace faultmap {

struct BenchMap {
  std::int32_t width = 0, height = 0, faults = 0;
  std::int32_t MinZ = -1, MaxZ = 1;
  std::vector<std::int32_t> heights;   // after BuildHeightFieldLiteral
  std::vector<std::int32_t> classes;   // after ClassifyWorldMap
  std::vector<std::int32_t> finished;  // after AddIceCaps: what the GIF writer gets
  std::vector<float> sines;
};

// The benchmarks' proportions of water and ice.
constexpr std::int32_t kBenchWater = 60;
constexpr std::int32_t kBenchIce = 10;

/// Points the shared raster globals at `cells` of a width x height map.
inline void InstallRaster(std::vector<std::int32_t>& cells, std::int32_t width,
                          std::int32_t height) {
  XRange = width;
  YRange = height;
  WorldMapArray = cells.data();
}

/// The map of size index 0 (640 x 320, 500 faults), 1 (4096 x 2048, 5000 faults)
/// or 2 (8192 x 4096, 20000 faults), built on first use.
inline const BenchMap& MapOfSize(std::int64_t index) {
  struct Size {
    std::int32_t width, height, faults;
  };
  static constexpr Size kSizes[3] = {{640, 320, 500}, {4096, 2048, 5000}, {8192, 4096, 20000}};
  static BenchMap maps[3];
  BenchMap& m = maps[index];
  if (m.width != 0) return m;

  const Size s = kSizes[index];
  m.width = s.width;
  m.height = s.height;
  m.faults = s.faults;
  m.heights.resize(static_cast<std::size_t>(std::int64_t{s.width} * s.height));
  m.sines.resize(2 * static_cast<std::size_t>(s.width));
  InstallRaster(m.heights, s.width, s.height);
  SinIterPhi = m.sines.data();
  FillSineTable();
  srand(12345);
  BuildHeightFieldLiteral(s.faults, m.MinZ, m.MaxZ);

  m.classes = m.heights;
  InstallRaster(m.classes, s.width, s.height);
  ClassifyWorldMapLiteral(kBenchWater, m.MinZ, m.MaxZ);
  m.finished = m.classes;
  InstallRaster(m.finished, s.width, s.height);
  AddIceCapsLiteral(kBenchIce);
  return m;
}

/// "640x320, 500 faults" for a map's benchmark label.
inline std::string MapLabel(const BenchMap& m) {
  return std::to_string(m.width) + "x" + std::to_string(m.height) + ", " +
         std::to_string(m.faults) + " faults";
}

}  // namespace faultmap
