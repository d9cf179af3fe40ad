// Where each pixel of a view looks on the planet, and where each point of the
// planet lands in a view.
//
// Conventions, shared by every view:
// - Map column x (0 to X - 1) covers longitudes 360 x / X to 360 (x + 1) / X
//   degrees, east positive; row y (0 to Y - 1) covers latitudes from
//   90 - 180 y / Y down to 90 - 180 (y + 1) / Y. The saved map spans 0-360
//   degrees and is centred on longitude 180, latitude 0.
// - In every view longitude grows to the right and north is up (where the
//   centre is not a pole). A view is centred by rotating the sphere so that its
//   centre comes to the middle of the image.
// - A pixel shows the map cell that holds the point under the pixel's centre
//   (cells are half-open: a point exactly on a cell edge belongs to the cell
//   east of it, or south of it). Pixels outside the projection's outline show
//   the background, index 0.
// - Equirectangular and Mercator fill the image's width with 360 degrees of
//   longitude, the view's centre in the middle. Equirectangular stretches 180
//   degrees of latitude over the height; Mercator keeps its shapes true (the
//   same scale down as across), so the latitudes it shows depend on the image's
//   proportions, and none beyond 85 degrees north or south (those rows are
//   background). Orthographic, azimuthal and Mollweide keep their outline's
//   shape: the largest disc (or 2:1 ellipse) that fits, centred.
// - Azimuthal is the azimuthal equidistant projection: distance from the
//   centre of the disc is proportional to the angle from the view's centre, and
//   the rim is the antipode.
#pragma once

#include <cstdint>
#include <vector>

#include "faultmap/types.h"

namespace faultmap {

/// Everything that fixes a view's pixels.
struct ViewSettings {
  Projection projection = Projection::kEquirectangular;
  /// Longitude of the view's centre in degrees, -360 to 360.
  double centre_lon = 180.0;
  /// Latitude of the view's centre in degrees, -90 to 90; 0 for the cylindrical
  /// projections (equirectangular, Mercator), which cannot be tilted.
  double centre_lat = 0.0;
  /// Image size in pixels, each 1 to 65535.
  std::int32_t width = 0, height = 0;
  /// Degrees between grid lines (meridians from longitude 0, parallels from the
  /// equator), kFinestGrid <= grid <= 90; 0 draws no grid.
  double grid = 0.0;
};

/// Largest side of a view, the most a GIF can hold.
constexpr std::int32_t kMaxViewSide = kMaxSide;

/// Why `settings` cannot be drawn, as a short phrase ("the centre's latitude must be
/// 0 for this projection", ...), or nullptr when it can. NaNs and infinities are
/// refused like any other value out of range.
const char* ViewSettingsProblem(const ViewSettings& settings);

/// One view of an X x Y map, set up once: the inverse projection that picks each
/// pixel's cell and the forward one that places the grid.
class ViewGeometry {
 public:
  /// Sets up `settings` for an X x Y map (each 1 to 65535). Throws
  /// std::invalid_argument when ViewSettingsProblem(settings) is not null or a map side
  /// is out of range.
  ViewGeometry(const ViewSettings& settings, std::int32_t X, std::int32_t Y);

  /// The cell (y * X + x) under the centre of pixel (i, j), 0 <= i < width,
  /// 0 <= j < height, or -1 when that centre lies outside the outline.
  std::int64_t PixelCell(std::int32_t i, std::int32_t j) const;

  /// Fills cells[0..width) with PixelCell(i, j) for the whole row j, faster than
  /// pixel by pixel and with the same results.
  void RowCells(std::int32_t j, std::int64_t* cells) const;

  /// Where the point at longitude `lon`, latitude `lat` (degrees; lat in -90..90,
  /// any lon) lands: image coordinates, the pixel (i, j) holding the point being
  /// (floor(px), floor(py)). False when the point is not shown (the far side of
  /// the globe, beyond Mercator's cut-off, the azimuthal view's antipode).
  bool Project(double lon, double lat, double& px, double& py) const;

  /// True when Project shows no point inside the rectangle of longitudes lon0
  /// to lon1 and latitudes lat0 to lat1 (degrees, each pair in either order and
  /// at most a few degrees apart; its edges may be shown): the globe's far side,
  /// Mercator's polar caps. False when some point inside may be shown.
  bool Hides(double lon0, double lon1, double lat0, double lat1) const;

  const ViewSettings& settings() const { return settings_; }

  /// True when RowCells costs a table lookup a pixel (the cylindrical views), so
  /// that a row's cells can be had again whenever they are needed.
  bool RowCellsAreCheap() const { return !columns_.empty(); }

 private:
  /// What every pixel of an image row shares: how far above the image's middle
  /// its centres lie, in pixels, and what follows from that alone.
  struct Row {
    double up = 0;
    /// y * X of the map row the whole image row shows (cylindrical views, the
    /// untilted Mollweide), or -1 (all background, or no single row).
    std::int64_t start = -1;
    double v = 0;  // up in units of the outline's vertical semi-axis
    double cos_theta = 0, cos_phi = 0, sin_phi = 0;  // Mollweide's angles for the row
  };
  Row RowOf(std::int32_t j) const;
  std::int64_t CellOf(const Row& row, std::int32_t i) const;

  /// The map column of longitude lon and the map row of latitude lat (degrees,
  /// lat in -90..90), and the cell of both.
  std::int64_t ColumnAt(double lon) const;
  std::int64_t RowAt(double lat) const;
  std::int64_t CellAt(double lon, double lat) const;
  /// Map column of the centre of pixel column i in a cylindrical view: exact.
  std::int64_t CylinderColumn(std::int32_t i) const;
  /// Cell under the point (lon, lat) of the view's own frame (radians), whose
  /// centre is (0, 0), given as the unit vector (cx, cy, cz).
  std::int64_t RotatedCell(double cx, double cy, double cz) const;

  ViewSettings settings_;
  std::int32_t X_, Y_;
  double sin_lat0_, cos_lat0_;
  // The radius (or semi-axis) of the outline, in pixels.
  double radius_;
  // Cylindrical views: the offset of the image's left edge, in map columns, as
  // a whole part and a fraction in [0, 1).
  std::int64_t offset_whole_;
  double offset_fraction_;
  // Cylindrical views: CylinderColumn(i) for every pixel column, the same in
  // every row, so that a row costs no divisions.
  std::vector<std::int64_t> columns_;
};

}  // namespace faultmap
