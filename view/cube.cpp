/*
 * Draws a face of a cube by finding, for each pixel, the map cell that lies in that pixel's
 * direction from the cube's centre. CubeFaceDirection turns a pixel into a direction,
 * MapCellOfDirection turns the direction into a cell number, and RenderCubeFace copies that cell's
 * bytes unblended, so the image holds only values present in the map.
 */
#include "view/cube.h"

#include <algorithm>
#include <cmath>

#include "core/parallel.h"

namespace faultmap {
namespace {

constexpr double kCubePi = 3.14159265358979323846;
// Rows a tile of a face covers.
constexpr std::int64_t kCubeBand = 16;

}  // namespace

void CubeFaceDirection(int face, std::int32_t size, std::int32_t i, std::int32_t j, double& x,
                       double& y, double& z) {
  // Taken at pixel centres: size 4 gives -0.75, -0.25, 0.25 and 0.75. The direction is not of unit
  // length.
  const double s = (2.0 * i + 1.0) / size - 1.0, t = (2.0 * j + 1.0) / size - 1.0;
  switch (face) {
    case 0: x = 1.0, y = -t, z = -s; break;
    case 1: x = -1.0, y = -t, z = s; break;
    case 2: x = s, y = 1.0, z = t; break;
    case 3: x = s, y = -1.0, z = -t; break;
    case 4: x = s, y = -t, z = 1.0; break;
    default: x = -s, y = -t, z = -1.0; break;
  }
}

std::int64_t MapCellOfDirection(double x, double y, double z, std::int32_t X, std::int32_t Y) {
  const double lon = std::atan2(x, z) * (180.0 / kCubePi);
  const double lat = std::atan2(y, std::hypot(x, z)) * (180.0 / kCubePi);
  // The columns and rows as ViewGeometry takes them: half-open cells, the
  // point just west of the seam in the last column.
  double turn = lon / 360.0;
  // Brings the turn into one round: longitude -90 gives -0.25, then 0.75.
  turn -= std::floor(turn);
  // The bound catches a turn that rounds up to 1.
  const std::int64_t column = std::min<std::int64_t>(static_cast<std::int64_t>(turn * X), X - 1);
  const double r = std::max(0.0, (90.0 - lat) / 180.0 * Y);
  // Latitude -90 gives r = Y, one past the last row.
  const std::int64_t row = std::min<std::int64_t>(static_cast<std::int64_t>(r), Y - 1);
  return row * X + column;
}

void RenderCubeFace(int face, std::int32_t size, const std::uint8_t* map, const std::uint8_t* shade,
                    std::int32_t X, std::int32_t Y, std::uint8_t* image, std::uint8_t* image_shade,
                    int ThreadCount) {
  const std::int64_t side = size;
  // Rounded up so that a short last band is drawn: 40 rows make 3 tiles.
  ParallelFor(ThreadCount, (side + kCubeBand - 1) / kCubeBand, [&](std::int64_t tile, int) {
    const std::int64_t j_end = std::min(side, (tile + 1) * kCubeBand);
    for (std::int64_t j = tile * kCubeBand; j < j_end; ++j) {
      for (std::int64_t i = 0; i < side; ++i) {
        double x = 0, y = 0, z = 0;
        CubeFaceDirection(face, size, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), x,
                          y, z);
        const std::int64_t cell = MapCellOfDirection(x, y, z, X, Y);
        image[j * side + i] = map[cell];
        if (shade != nullptr && image_shade != nullptr) image_shade[j * side + i] = shade[cell];
      }
    }
  });
}

}  // namespace faultmap
