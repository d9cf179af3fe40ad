// Sea level and colour classes: the heights of the raster become water indices
// 1-15 below a sea level chosen from a histogram of height classes, and land
// indices 16-31 at or above it.
#pragma once

#include <array>
#include <cstdint>

#include "core/progress.h"
#include "core/raster.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"

namespace faultmap {

/// What classification finds: the histogram of height classes, the class j the
/// search stopped at, the sea level, and the cells that became water (indices 1-15).
struct Classification {
  /// Cells per height class. Only entries 1-31 receive counts; the others stay 0
  /// but take part in the class search.
  std::array<std::int64_t, 256> Histogram{};
  /// The class the search stopped at, 0 to 256: SeaLevelClass(Histogram, W) for
  /// the water budget W.
  std::int32_t SeaLevelClass = 0;
  /// The sea level, SeaLevel(SeaLevelClass, MinZ, MaxZ); it may lie far outside
  /// the 32-bit range.
  std::int64_t Threshold = 0;
  /// Cells given an index below kFirstLand.
  std::int64_t WaterCells = 0;
  bool operator==(const Classification&) const = default;
};

/// Percent per cent of `cells` cells, the product formed first and truncated
/// toward zero: the water and the ice budget. Any Percent and any cells >= 0;
/// exact whenever the budget fits 64 bits (always for sides up to 65535),
/// clamped to the 64-bit range otherwise.
std::int64_t PercentOfCells(std::int32_t Percent, std::int64_t cells);

/// Height class of h, floor(30 (h - MinZ + 1) / (MaxZ - MinZ + 1)) + 1: 1 to 31
/// for MinZ <= h <= MaxZ, 31 only at MaxZ. Needs MinZ <= MaxZ.
std::int32_t HeightClass(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ);

/// The class search over Histogram: the first j from 0 to 255 at which the
/// running count exceeds W (strictly), or 256 when none does.
std::int32_t SeaLevelClass(const std::array<std::int64_t, 256>& Histogram, std::int64_t W);

/// The sea level at the upper edge of class j (0 to 256):
/// MinZ + floor((MaxZ - MinZ + 1) j / 30). It may lie far outside the 32-bit
/// range. Needs MinZ <= MaxZ for a meaning; any range gives a value.
std::int64_t SeaLevel(std::int32_t j, std::int32_t MinZ, std::int32_t MaxZ);

/// Colour index of height h (MinZ <= h <= MaxZ) for the sea level Threshold
/// (>= MinZ): 1-15 below it, 16-31 at or above it. A land band of no width
/// (Threshold == MaxZ) gives its cells 16.
std::int32_t ColourIndex(std::int32_t h, std::int64_t Threshold, std::int32_t MinZ,
                         std::int32_t MaxZ);

/// Rewrites every height of the raster with its colour index (1-31), the sea
/// level chosen so that more than PercentWater per cent of the cells are water,
/// and returns what it found. Any PercentWater: below 0 gives no water, 100 or
/// more no land. Heights are expected in range.MinZ..range.MaxZ; one outside
/// counts as the nearer end. With MaxZ < MinZ there is no range to classify
/// against: the raster stays as it is and the result is that of an empty
/// histogram (no cell counted, no water; the class and sea level those of the
/// search and formula over it), as ClassifyWorldMapLiteral gives. Looks each
/// height's class and colour up in a table over MinZ..MaxZ when that range is
/// small enough, else computes them cell by cell; either way in tiles over
/// context.ThreadCount threads, the tiles' counts summed in tile order. The
/// results are ClassifyWorldMapLiteral's for every input and every number of
/// threads. Progress (Stage::kSeaLevel, in cells: the count then the rewrite,
/// 2 * CellCount() in all) reaches the listener from the calling thread only;
/// a stop throws Cancelled there, with the raster half rewritten. The table's
/// memory (one byte a height, at most 8 MiB) is taken without throwing; when
/// it cannot be had the cells are computed one by one.
Classification ClassifyWorldMap(Raster& raster, std::int32_t PercentWater, HeightRange range,
                                const RunContext& context);

/// ClassifyWorldMap followed by PackIndexMap (classify/indexmap.h), with one
/// pass over the cells fewer: the colour indices go straight into the packed
/// bytes instead of into the cells first. Sets raster.IndexMap and leaves the
/// cells spent, as PackIndexMap does. The result and the IndexMap's bytes are
/// those of the two stages in turn for every input and every number of
/// threads; progress and a stop are as in ClassifyWorldMap, the second half of
/// the count going with the packing. Given `counts` of the raster's heights
/// over exactly `range` (as BuildHeightField fills them), the histogram comes
/// from those instead of a pass over the cells; counts over another range, or
/// not adding up to the cells, are ignored and the cells counted. The result is
/// the same either way when the counts are the cells'.
Classification ClassifyIntoIndexMap(Raster& raster, std::int32_t PercentWater, HeightRange range,
                                    const RunContext& context,
                                    const HeightCounts* counts = nullptr);

/// ClassifyWorldMap as the literal stage does it, the reference: two divisions
/// per cell, the class in the first pass and the colour index in the second.
/// One thread, no progress.
Classification ClassifyWorldMapLiteral(Raster& raster, std::int32_t PercentWater,
                                       HeightRange range);

}  // namespace faultmap
