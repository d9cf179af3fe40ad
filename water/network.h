// The river network read off a map's drainage: which cells are river, their
// Strahler orders, the rivers as lines between confluences, the figures a user
// asks for, and the network and its lakes as GeoJSON.
//
// A step over a pole is read as drainage.h has it, made precise: by direction
// k from cell x of a pole row, beyond the pole, the water lands in the same row
// at column x + kDirectionDx[k] + X / 2, modulo X.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "faultmap/water.h"
#include "water/drainage.h"

namespace faultmap {

/// One stretch of river from its source, a lake it leaves or a confluence down
/// to the next confluence, its mouth at the water, or a lake.
struct RiverLine {
  /// Its cells (index y * X + x) from upstream down, at least two; the last one
  /// is the cell it flows into (the confluence's, the water's or the lake's),
  /// so that lines meet.
  std::vector<std::int64_t> cells;
  int order = 1;      ///< Strahler order, the same all along it
  double flow = 0.0;  ///< the upstream area of its last river cell (the one before
                      ///< the cell it flows into), a share of the sphere
};

// RiverFigures, what the network shows, is the library's public faultmap/water.h.

struct RiverNetwork {
  /// X * Y flags: non-zero for a river cell (land, not lake, whose flow is
  /// more than the threshold); its value is the Strahler order (1-255).
  std::vector<std::uint8_t> order;
  /// Every stretch, in the order of their first cells' index.
  std::vector<RiverLine> lines;
  RiverFigures figures;
};

/// The rivers of `drainage`: every land cell that is not lake and whose flow is
/// more than `threshold` (a share of the sphere's surface; NaN makes none).
/// A source is order 1; where two or more tributaries of the highest order k
/// meet the river is k + 1, else it keeps the highest. A lake passes on the
/// orders of the rivers it gathers, as though they met at its outflow: the
/// river leaving a lake fed by two rivers of order 2 is order 3.
///
/// Time linear in the cells; memory beyond the result (a byte a cell, and 8
/// bytes a river cell in the lines): an eighth of a byte a cell, and a stack as
/// deep as the longest chain of river and lake cells (64 bytes a cell of it). Throws
/// std::invalid_argument when the drainage is not whole (sizes that disagree with X * Y, a
/// direction above kOutlet, a lake number above its lakes) or its directions go round in a loop
/// through river cells, std::bad_alloc when memory runs out.
RiverNetwork FindRivers(const Drainage& drainage, double threshold);

/// Writes the network's lines and the lakes as one GeoJSON FeatureCollection
/// (RFC 7946) in longitude and latitude, numbers in the C locale's form whatever
/// the program's locale: first a Feature for each line in the network's order,
/// its geometry through its cells' centres, with "order" and "flow"; then one for
/// each lake in the drainage's order, its geometry along its cells' edges, with
/// "level" and "area". Longitudes run from -180 to 180. A line whose step crosses
/// the antimeridian is cut there at the interpolated point (ending on one side,
/// going on from the other), and one whose step crosses a pole is cut at the
/// pole: such a line is a MultiLineString, any other a LineString. A lake is cut
/// along the antimeridian and its cells meeting only at a corner are apart, so a
/// lake of several pieces is a MultiPolygon, any other a Polygon; exterior rings
/// run counterclockwise, holes (islands) clockwise, with no collinear vertices.
/// Coordinates are rounded to 7 decimals; "flow", "level" and "area" are written
/// in the shortest form that reads back to the same number (null for a NaN or
/// an infinity).
///
/// Time linear in the cells. Memory beyond a 64 KiB buffer, when there are
/// lakes: a byte a cell, 16 bytes a cell of the largest lake, and 16 a corner
/// of all the lakes' rings. Returns false, with errno set, when the
/// stream fails; the stream is flushed, not closed. Throws std::invalid_argument
/// when the network's cells do not fit the drainage (see FindRivers), or the
/// drainage is not whole.
bool WriteGeoJson(const Drainage& drainage, const RiverNetwork& network, std::FILE* stream);

}  // namespace faultmap
