// Water that runs off the land: the depressions of the heights filled by a
// priority flood, every cell given one downstream neighbour (D8), and the area
// upstream of each cell accumulated, with lakes where a filled depression is
// large enough. The map's water is the outlet of everything.
//
// The raster is equirectangular, row by row from the north pole, each row from
// longitude 0 eastward: the seam wraps (column X - 1 neighbours column 0) and
// each pole row is joined across its pole. Beyond the pole, the step (dx, -1)
// from cell x of row 0 leads to cell x + dx + X / 2 (modulo X) of row 0, and
// likewise the step (dx, +1) from the last row: a traveller heading north-west
// over the pole comes down the meridian opposite, still a little west of it.
// With X even the cell straight across is x + X / 2 and its neighbours there are
// x + X / 2 - 1 to x + X / 2 + 1. With X odd the antipode of a cell's centre
// falls on the edge between columns x + (X - 1) / 2 and x + (X + 1) / 2: those
// two are its neighbours beyond the pole (dx = 0 and dx = 1), and the step
// with dx = -1 leads nowhere, so that every neighbour is a neighbour both ways.
// A step that comes back to the cell itself (on a map 1 or 2 cells wide) leads
// nowhere too.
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
  std::span<const float> heights;        ///< X * Y finite heights, row by row (raw or smooth)
  std::span<const std::uint8_t> outlet;  ///< X * Y flags: non-zero for the map's water
  /// Empty, or X * Y finite weights of 0 or more: each cell then gives its area
  /// times its weight to the flow (the rain that falls on it), while the lakes
  /// are still measured by their area.
  std::span<const float> weight;
};

struct DrainageOptions {
  /// A filled depression whose area (its share of the sphere's surface) is more
  /// than this becomes a lake; smaller ones are drained across as flats. A
  /// negative value counts as 0: every depression is a lake.
  double lake_min = 1e-5;
  /// Threads for the parts that split (below 1 counts as 1); the result never
  /// depends on them.
  int threads = 1;
};

/// One lake: a filled depression standing at its spill level.
///
/// The flood raises every cell of a depression to the lowest level at which
/// its water can leave. A lake is a connected set of cells at one filled level
/// holding the raised cells and the cells at that level that only the raised
/// ones connect to lower ground (a saddle between two pits, say); cells at the
/// level that reach lower ground without crossing raised ones (the pass, or a
/// terrace the depression was dug into) stay dry land and drain as a flat.
struct Lake {
  float level = 0.0f;      ///< the spill height, the lake's surface
  std::int64_t cells = 0;  ///< its cells
  double area = 0.0;       ///< its share of the sphere's surface
  /// The one cell (index y * X + x) its water leaves by: a cell of the lake on
  /// its shore, whose direction points out of it onto the pass (the rim cell
  /// at the lake's level). Of several, the lowest index and then the first
  /// direction.
  std::int64_t outlet = 0;
};

/// The drainage of a map.
struct Drainage {
  std::int32_t X = 0, Y = 0;
  /// X * Y D8 directions (0-7, kDirectionDx/Dy), kOutlet for the map's water.
  /// Following them from any land cell reaches an outlet in finitely many
  /// steps: through lakes, whose every cell leads to the lake's outlet, and
  /// over flats, which drain toward their lower edge and away from higher
  /// ground. A land cell beside the water drains into it. A map without water
  /// has one outlet of land: its lowest cell (the first, by index, of equals).
  std::vector<std::uint8_t> direction;
  /// X * Y: the area upstream of each cell, itself included, as a share of the
  /// sphere's surface (CellArea). An outlet cell holds its own area plus what
  /// flows into it, so the flow into the outlets, the sum over them of flow
  /// less their own area, equals the area of all the other cells (the land,
  /// less a waterless map's outlet). Each cell's sum is its own area, then its
  /// upstream neighbours' flows in the order of their direction from it, so
  /// the bits never depend on the threads.
  std::vector<double> flow;
  /// X * Y: 0 for no lake, k + 1 for a cell of lakes[k].
  std::vector<std::int32_t> lake;
  /// The lakes in the order of their outlets' cell index.
  std::vector<Lake> lakes;
};

/// Each cell's share of the sphere's surface for a map of Y rows and X columns
/// (0 <= y < Y; sides at least 1): (sin of the row's north edge - sin of its
/// south edge) / (2 X), computed as cos(latitude of the row's centre)
/// sin(pi / (2 Y)) / X so that the rows by the poles lose nothing to
/// cancellation. The shares of all X * Y cells add up to 1.
double CellArea(std::int32_t y, std::int32_t X, std::int32_t Y);

/// The cell (index y * X + x) one step in direction d (0-7) from `cell` of a
/// map X x Y, under the seam and pole rules above; -1 where the step leads
/// nowhere.
std::int64_t NeighbourCell(std::int32_t X, std::int32_t Y, std::int64_t cell, int d);

/// The cell `cell` drains into; -1 for an outlet.
std::int64_t Downstream(const Drainage& drainage, std::int64_t cell);

/// The drainage of `input`.
///
/// Slopes are drops over distances on the sphere: a north-south step is 1, an
/// east-west step in row y is 2 Y cos(latitude of the row's centre) / X of it,
/// and a diagonal is the hypotenuse of the two in the row the step starts from;
/// a step over a pole is counted as the one it is by its direction. The
/// steepest descent wins, the first direction of equals.
///
/// Memory: beyond the input and the 13 bytes a cell of the result, 4 bytes a
/// cell (the filled heights) while the flood, the directions, the lakes and
/// the flats are worked out, then 1 (the count of each cell's upstream
/// neighbours) while the flow is accumulated; and the queues: 8 bytes for each
/// cell of the flood's frontier (up to twice that while its heap splits a
/// bucket), 4 for each cell of the lake or the ring of a flat being searched.
/// The flats' distances from their edges are kept in the flow's storage
/// before the flow. On maps of 8192 x 4096 with 20000 faults and 60 % water
/// the peak is 18.5 bytes a cell, the result included (bench/drainage_bench.cpp).
///
/// Throws std::invalid_argument for sides out of range, spans of another size
/// or a height that is not finite; std::bad_alloc when memory cannot be had.
Drainage Drain(const DrainageInput& input, const DrainageOptions& options);

}  // namespace faultmap
