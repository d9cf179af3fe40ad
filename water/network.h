// The river network read off a map's drainage: which cells are river, their
// Strahler orders, the rivers as lines between confluences, the figures a user
// asks for, and the network and its lakes as GeoJSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "faultmap/water.h"
#include "water/drainage.h"

namespace faultmap {

/// One stretch of river from its source or a confluence down to the next
/// confluence, its mouth at the water, or a lake.
struct RiverLine {
  /// Its cells (index y * X + x) from upstream down; the last one is the cell
  /// it flows into (the confluence's, the water's or the lake's), so that lines
  /// meet.
  std::vector<std::int64_t> cells;
  int order = 1;      ///< Strahler order
  double flow = 0.0;  ///< the upstream area where it ends, a share of the sphere
};

// RiverFigures, what the network shows, is the library's public faultmap/water.h.


struct RiverNetwork {
  /// X * Y flags: non-zero for a river cell (land, not lake, whose flow is
  /// more than the threshold); its value is the Strahler order (1-255).
  std::vector<std::uint8_t> order;
  std::vector<RiverLine> lines;
  RiverFigures figures;
};

/// The rivers of `drainage`: every land cell that is not lake and whose flow is
/// more than `threshold` (a share of the sphere's surface).
RiverNetwork FindRivers(const Drainage& drainage, double threshold);

/// Writes the network's lines (LineStrings with "order" and "flow") and the
/// lakes (Polygons with "level" and "area") as one GeoJSON FeatureCollection
/// in longitude and latitude (RFC 7946: longitude from -180 to 180, lines and
/// polygons cut where they cross the antimeridian). False, with errno set, when
/// the stream fails.
bool WriteGeoJson(const Drainage& drainage, const RiverNetwork& network, std::FILE* stream);

}  // namespace faultmap
