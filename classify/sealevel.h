// Sea level and colour classes: the heights of the raster become water indices
// 1-15 below a sea level chosen from a histogram of height classes, and land
// indices 16-31 at or above it.
#pragma once

#include <cstdint>

namespace faultmap {

/// Cells per height class, filled afresh by every ClassifyWorldMap. Only entries
/// 1-31 receive counts; the others stay 0 but take part in the class search.
extern std::int64_t Histogram[256];

/// Percent per cent of the XRange * YRange cells, the product formed first and
/// truncated toward zero: the water and the ice budget. Any Percent; exact
/// whenever the budget fits 64 bits (always for sides up to 65535), clamped to
/// the 64-bit range otherwise.
std::int64_t PercentOfCells(std::int32_t Percent);

/// Height class of h, floor(30 (h - MinZ + 1) / (MaxZ - MinZ + 1)) + 1: 1 to 31
/// for MinZ <= h <= MaxZ, 31 only at MaxZ. Needs MinZ <= MaxZ.
std::int32_t HeightClass(std::int32_t h, std::int32_t MinZ, std::int32_t MaxZ);

/// The class search over Histogram: the first j from 0 to 255 at which the
/// running count exceeds W (strictly), or 256 when none does.
std::int32_t SeaLevelClass(std::int64_t W);

/// The sea level at the upper edge of class j (0 to 256):
/// MinZ + floor((MaxZ - MinZ + 1) j / 30). It may lie far outside the 32-bit
/// range. Needs MinZ <= MaxZ.
std::int64_t SeaLevel(std::int32_t j, std::int32_t MinZ, std::int32_t MaxZ);

/// Colour index of height h (MinZ <= h <= MaxZ) for the sea level Threshold
/// (>= MinZ): 1-15 below it, 16-31 at or above it. A land band of no width
/// (Threshold == MaxZ) gives its cells 16.
std::int32_t ColourIndex(std::int32_t h, std::int64_t Threshold, std::int32_t MinZ,
                         std::int32_t MaxZ);

/// Rewrites every height of WorldMapArray with its colour index (1-31), the sea
/// level chosen so that more than PercentWater per cent of the cells are water.
/// Any PercentWater: below 0 gives no water, 100 or more no land. Heights are
/// expected in MinZ..MaxZ; one outside counts as the nearer end. With MaxZ < MinZ
/// there is no range to classify against and the raster stays as it is. Looks
/// each height's class and colour up in a table over MinZ..MaxZ when that range
/// is small enough, else computes them cell by cell; either way in tiles over
/// ThreadCount threads, the tiles' counts summed in tile order. The results,
/// Histogram included, are ClassifyWorldMapLiteral's for every input and every
/// number of threads. Progress reaches the listener from the calling thread only.
void ClassifyWorldMap(std::int32_t PercentWater, std::int32_t MinZ, std::int32_t MaxZ);

/// ClassifyWorldMap as the literal stage does it, the reference: two divisions
/// per cell, the class in the first pass and the colour index in the second.
void ClassifyWorldMapLiteral(std::int32_t PercentWater, std::int32_t MinZ, std::int32_t MaxZ);

}  // namespace faultmap
