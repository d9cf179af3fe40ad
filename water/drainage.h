// Water that runs off the land: the depressions of the heights filled by a
// priority flood, every cell given one downstream neighbour (D8), and the area
// upstream of each cell accumulated, with lakes where a filled depression is
// large enough. The map's water is the outlet of everything.
//
// The raster is equirectangular, row by row from the north pole, each row from
// longitude 0 eastward: the seam wraps (column X - 1 neighbours column 0) and
// each pole row is joined across its pole (cell x of row 0 neighbours, beyond
// the pole, cells x + X / 2 - 1 to x + X / 2 + 1 of row 0, modulo X; likewise
// for the last row).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace faultmap {

/// D8 directions: the neighbour a cell drains into, as (dx, dy) in map cells
/// before the seam and pole rules apply. kDirectionDx[d], kDirectionDy[d] for
/// d in 0-7, clockwise from east: E, SE, S, SW, W, NW, N, NE.
inline constexpr std::int8_t kDirectionDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr std::int8_t kDirectionDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
/// The direction of a cell that drains nowhere: an outlet (the map's water).
inline constexpr std::uint8_t kOutlet = 8;

/// What the drainage is computed from.
struct DrainageInput {
  std::int32_t X = 0, Y = 0;             ///< columns and rows, each 1 to 65535
  std::span<const float> heights;        ///< X * Y heights, row by row (raw or smooth)
  std::span<const std::uint8_t> outlet;  ///< X * Y flags: non-zero for the map's water
};

struct DrainageOptions {
  /// A filled depression whose area (its share of the sphere's surface) is more
  /// than this becomes a lake; smaller ones are drained across as flats.
  double lake_min = 1e-5;
  /// Threads for the parts that split; the result never depends on them.
  int threads = 1;
};

/// One lake: a filled depression standing at its spill level.
struct Lake {
  float level = 0.0f;       ///< the spill height, the lake's surface
  std::int64_t cells = 0;   ///< its cells
  double area = 0.0;        ///< its share of the sphere's surface
  std::int64_t outlet = 0;  ///< the one cell (index y * X + x) its water leaves by
};

/// The drainage of a map.
struct Drainage {
  std::int32_t X = 0, Y = 0;
  /// X * Y D8 directions (0-7, kDirectionDx/Dy), kOutlet for the map's water.
  /// Following them from any land cell reaches the water in finitely many
  /// steps (through lakes, which drain through their outlet).
  std::vector<std::uint8_t> direction;
  /// X * Y: the area upstream of each cell, itself included, as a share of the
  /// sphere's surface; an outlet cell holds what flows into it plus itself.
  /// The flow into the water equals the land's area.
  std::vector<double> flow;
  /// X * Y: 0 for no lake, k + 1 for a cell of lakes[k].
  std::vector<std::int32_t> lake;
  /// The lakes in the order of their outlets' cell index.
  std::vector<Lake> lakes;
};

/// Each cell's share of the sphere's surface for a map of Y rows and X columns:
/// (sin of the row's north edge - sin of its south edge) / (2 X). The shares
/// of all X * Y cells add up to 1.
double CellArea(std::int32_t y, std::int32_t X, std::int32_t Y);

/// The drainage of `input`. Throws std::bad_alloc when its memory cannot be had.
Drainage Drain(const DrainageInput& input, const DrainageOptions& options);

}  // namespace faultmap
