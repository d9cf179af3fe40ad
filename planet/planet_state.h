// What a Planet holds, shared by the library's files that make, draw and write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "climate/climate.h"
#include "core/block.h"
#include "core/raster.h"
#include "faultmap/faultmap.h"
#include "terrain/heightfield.h"
#include "water/drainage.h"
#include "water/network.h"

namespace faultmap {

/// A planet's shades, one byte a cell, in a block that the views drawn from them
/// may share: a cylindrical view as large as the map reads its pixels' shades
/// from the cells (planet/write.cpp) and keeps them when the planet lets go.
/// Never changed once made; a new make or a crop replaces the block.
struct Shades {
  std::shared_ptr<const Block<std::uint8_t>> block;
  bool empty() const { return !block || block->empty(); }
  const std::uint8_t* data() const { return block ? block->data() : nullptr; }
  std::size_t size() const { return block ? block->size() : 0; }
};

struct Planet::State {
  PlanetParameters params;
  Raster raster;
  SineTable table;
  Figures figures;
  bool made = false;
  std::vector<std::int32_t> heights;
  // Zeroed by the kernel as the threads that make the samples first touch it.
  Block<std::uint16_t> heightmap;
  Shades shade;
  std::vector<float> smooth;
  // The water, when asked for: its drainage, its rivers and the classes with
  // both drawn in.
  Drainage drainage;
  RiverNetwork network;
  std::vector<std::uint8_t> water_classes;
  // The water's layers cut to a region (Crop): drainage and network stay the
  // whole planet's, for the GeoJSON, whose coordinates lay over any region.
  std::vector<double> region_flow;
  std::vector<std::int32_t> region_lakes;
  std::vector<std::uint8_t> region_rivers;

  // A cropped planet (Crop, planet/globe.cpp): the whole map's cells it kept,
  // and the heights just outside them that its normal map takes as neighbours:
  // the rows above and below (width + 2 values each, from the column west of the
  // first to the one east of the last, wrapped; a pole row stands for the row
  // beyond it), then the columns west and east (height values each).
  bool cropped = false;
  RegionExtent crop;
  std::vector<double> rim;
  // The climate's layers (planet/climate.cpp).
  Layer<float> temperature, precipitation;
  Layer<std::uint8_t> biomes;
};

/// A failed result of `code`, with its message and errno.
Result Failure(ResultCode code, std::string message, int error_number);
/// The shortage of memory, in the program's words.
Result NoMemory();
/// `threads`, or every core for 0 or less.
int ThreadsOf(int threads);
/// kInvalidArgument, in the library's words, for climate options out of range.
Result CheckClimate(const ClimateOptions& climate);
/// The raster's heights (before classification) as floats, row by row. Throws
/// std::bad_alloc when their 4 bytes a cell cannot be had.
Layer<float> HeightsByRows(const Raster& raster, int ThreadCount);

}  // namespace faultmap
