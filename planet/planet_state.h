// What a Planet holds, shared by the library's files that make, draw and write it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/raster.h"
#include "faultmap/faultmap.h"
#include "terrain/heightfield.h"
#include "water/drainage.h"
#include "water/network.h"

namespace faultmap {

struct Planet::State {
  PlanetParameters params;
  Raster raster;
  SineTable table;
  Figures figures;
  bool made = false;
  std::vector<std::int32_t> heights;
  std::vector<std::uint16_t> heightmap;
  std::vector<std::uint8_t> shade;
  std::vector<float> smooth;
  // The water, when asked for: its drainage, its rivers and the classes with
  // both drawn in.
  Drainage drainage;
  RiverNetwork network;
  std::vector<std::uint8_t> water_classes;
};

/// A failed result of `code`, with its message and errno.
Result Failure(ResultCode code, std::string message, int error_number);
/// The shortage of memory, in the program's words.
Result NoMemory();
/// `threads`, or every core for 0 or less.
int ThreadsOf(int threads);

}  // namespace faultmap
