#include "view/region.h"

#include <cmath>

namespace faultmap {
namespace {

// An edge this close to a cell's edge (in cells) is taken as on it: a box typed
// in decimals must not gain a sliver of a cell from the rounding of its digits.
constexpr double kEdgeSnap = 1e-6;

double Snapped(double cells) {
  const double nearest = std::round(cells);
  return std::fabs(cells - nearest) <= kEdgeSnap ? nearest : cells;
}

}  // namespace

const char* RegionCellsOf(double lon0, double lat0, double lon1, double lat1, std::int32_t X,
                          std::int32_t Y, RegionCells& cells) {
  // Written so that a NaN fails every test.
  if (!(lon0 >= -360.0 && lon0 <= 360.0 && lon1 >= -360.0 && lon1 <= 360.0))
    return "the longitudes must lie between -360 and 360 degrees";
  if (!(lat0 >= -90.0 && lat0 <= 90.0 && lat1 >= -90.0 && lat1 <= 90.0))
    return "the latitudes must lie between -90 and 90 degrees";
  if (X < 1 || Y < 1) return "the map has no cells";
  double span = lon1 - lon0;
  if (span < 0.0) span += 360.0;
  if (!(span > 0.0 && span <= 360.0)) return "the longitudes must differ by at most 360 degrees";
  if (lat0 == lat1) return "the latitudes must differ";
  double start = lon0 / 360.0;
  start -= std::floor(start);
  const double first = std::floor(Snapped(start * X));
  const double end = std::ceil(Snapped((start + span / 360.0) * X));
  const double north = lat0 > lat1 ? lat0 : lat1, south = lat0 > lat1 ? lat1 : lat0;
  const double top = std::floor(Snapped((90.0 - north) / 180.0 * Y));
  const double bottom = std::ceil(Snapped((90.0 - south) / 180.0 * Y));
  cells.X = X, cells.Y = Y;
  cells.x0 = static_cast<std::int32_t>(first >= X ? first - X : first);
  cells.width = static_cast<std::int32_t>(std::fmin(end - first, X));
  cells.y0 = static_cast<std::int32_t>(std::fmin(std::fmax(0.0, top), Y - 1.0));
  cells.height = static_cast<std::int32_t>(std::fmin(bottom, Y)) - cells.y0;
  if (cells.width < 1) cells.width = 1;
  if (cells.height < 1) cells.height = 1;
  cells.west = 360.0 * cells.x0 / X;
  cells.east = 360.0 * (std::int64_t{cells.x0} + cells.width) / X;
  cells.north = 90.0 - 180.0 * cells.y0 / Y;
  cells.south = 90.0 - 180.0 * (std::int64_t{cells.y0} + cells.height) / Y;
  return nullptr;
}

}  // namespace faultmap
