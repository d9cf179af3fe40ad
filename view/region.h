// A region of the map: the cells of a box of longitude and latitude, at the
// map's own resolution, and the layers cut to it.
//
// The box runs east from LON0 to LON1 (crossing the seam at longitude 0 where
// LON1 < LON0, so 350 to 10 is 20 degrees wide) and between the two latitudes,
// in either order. It takes every cell it overlaps: the region's edges are the
// cells' edges, so its extent can be a little larger than the box asked for,
// and that extent is what the region reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace faultmap {

/// The cells of a region of an X x Y map and the extent they cover.
struct RegionCells {
  std::int32_t x0 = 0, y0 = 0;         ///< the first column (0 to X - 1) and row
  std::int32_t width = 0, height = 0;  ///< columns (1 to X) and rows (1 to Y)
  std::int32_t X = 0, Y = 0;           ///< the whole map's sides
  double west = 0.0, east = 0.0;       ///< 360 x0 / X and 360 (x0 + width) / X: east may pass 360
  double north = 0.0, south = 0.0;     ///< 90 - 180 y0 / Y and 90 - 180 (y0 + height) / Y
};

/// The cells of the box for an X x Y map (each 1 to 65535). Longitudes -360 to
/// 360, latitudes -90 to 90. Returns null and fills `cells`, or says why the box
/// cannot be taken ("the latitudes must differ", ...).
const char* RegionCellsOf(double lon0, double lat0, double lon1, double lat1, std::int32_t X,
                          std::int32_t Y, RegionCells& cells);

/// Copies the region's cells of a row-major layer (layer[y * X + x]) into `out`
/// (cells.width * cells.height values, row by row), wrapping at the seam.
template <class T>
void CropLayer(const T* layer, const RegionCells& cells, T* out) {
  const std::int64_t X = cells.X, w = cells.width;
  const std::int64_t first = std::min<std::int64_t>(w, X - cells.x0);  // columns before the seam
  for (std::int64_t j = 0; j < cells.height; ++j) {
    const T* row = layer + (cells.y0 + j) * X;
    T* to = out + j * w;
    std::memcpy(to, row + cells.x0, static_cast<std::size_t>(first) * sizeof(T));
    std::memcpy(to + first, row, static_cast<std::size_t>(w - first) * sizeof(T));
  }
}

}  // namespace faultmap
