#include "view/projection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace faultmap {
namespace {

constexpr double kViewPi = 3.14159265358979323846;
constexpr double kDegree = kViewPi / 180.0;
// Mercator shows no latitude beyond this, in degrees.
constexpr double kMercatorLimit = 85.0;
// A cylindrical view's offset (in map columns) this close to a whole number is
// taken as that number: a centre typed as 180 + 360 n / X in decimals must turn
// the map by exactly n columns, whatever the rounding of its digits.
constexpr double kColumnSnap = 1e-6;

bool IsCylindrical(Projection p) {
  return p == Projection::kEquirectangular || p == Projection::kMercator;
}

// Sine and cosine of the centre's latitude, exact at the equator and the poles
// so that a polar view is a true rotation by a right angle.
void SinCosDegrees(double degrees, double& s, double& c) {
  if (degrees == 0.0) {
    s = 0.0, c = 1.0;
  } else if (degrees == 90.0 || degrees == -90.0) {
    s = degrees > 0 ? 1.0 : -1.0, c = 0.0;
  } else {
    s = std::sin(degrees * kDegree), c = std::cos(degrees * kDegree);
  }
}

// The auxiliary angle theta of Mollweide's projection for latitude phi
// (radians): 2 theta + sin 2 theta = pi sin phi, by Newton's method on 2 theta.
double MollweideTheta(double phi) {
  if (std::fabs(phi) >= kViewPi / 2) return phi > 0 ? kViewPi / 2 : -kViewPi / 2;
  const double target = kViewPi * std::sin(phi);
  double t = 2.0 * phi;
  for (int step = 0; step < 60; ++step) {
    const double delta = (t + std::sin(t) - target) / (1.0 + std::cos(t));
    t -= delta;
    if (std::fabs(delta) < 1e-13) break;
  }
  return t / 2.0;
}

}  // namespace

const char* ViewSettingsProblem(const ViewSettings& settings) {
  switch (settings.projection) {
    case Projection::kEquirectangular:
    case Projection::kOrthographic:
    case Projection::kMollweide:
    case Projection::kMercator:
    case Projection::kAzimuthal: break;
    default: return "unknown projection";
  }
  // Written so that a NaN fails every test.
  if (!(settings.centre_lon >= -360.0 && settings.centre_lon <= 360.0))
    return "the centre's longitude must lie between -360 and 360 degrees";
  if (!(settings.centre_lat >= -90.0 && settings.centre_lat <= 90.0))
    return "the centre's latitude must lie between -90 and 90 degrees";
  if (IsCylindrical(settings.projection) && settings.centre_lat != 0.0)
    return "the centre's latitude must be 0 for this projection";
  if (settings.width < 1 || settings.width > kMaxViewSide || settings.height < 1 ||
      settings.height > kMaxViewSide)
    return "the view's width and height must lie between 1 and 65535";  // kMaxSide
  if (!(settings.grid == 0.0 || (settings.grid >= kFinestGrid && settings.grid <= 90.0)))
    return "the grid's spacing must lie between 0.01 and 90 degrees";
  return nullptr;
}

ViewGeometry::ViewGeometry(const ViewSettings& settings, std::int32_t X, std::int32_t Y)
    : settings_(settings), X_(X), Y_(Y) {
  if (const char* problem = ViewSettingsProblem(settings)) throw std::invalid_argument(problem);
  if (X < 1 || X > kMaxSide || Y < 1 || Y > kMaxSide)
    throw std::invalid_argument("the map's sides must lie between 1 and 65535");
  SinCosDegrees(settings.centre_lat, sin_lat0_, cos_lat0_);
  const double w = settings.width, h = settings.height;
  radius_ =
      settings.projection == Projection::kMollweide ? std::min(w / 2.0, h) : std::min(w, h) / 2.0;
  // The image's left edge lies 180 degrees west of the centre: in map columns,
  // (centre_lon - 180) X / 360.
  double offset = (settings.centre_lon - 180.0) / 360.0 * X;
  const double nearest = std::round(offset);
  if (std::fabs(offset - nearest) <= kColumnSnap) offset = nearest;
  const double whole = std::floor(offset);
  offset_whole_ = static_cast<std::int64_t>(whole);
  offset_fraction_ = offset - whole;
  if (settings.projection == Projection::kEquirectangular ||
      settings.projection == Projection::kMercator) {
    columns_.resize(static_cast<std::size_t>(settings.width));
    for (std::int32_t i = 0; i < settings.width; ++i) {
      columns_[static_cast<std::size_t>(i)] = CylinderColumn(i);
    }
  }
}

std::int64_t ViewGeometry::ColumnAt(double lon) const {
  double t = lon / 360.0;
  t -= std::floor(t);
  // t can round up to 1 just west of the seam: that point is in the last column.
  return std::min<std::int64_t>(static_cast<std::int64_t>(t * X_), X_ - 1);
}

std::int64_t ViewGeometry::RowAt(double lat) const {
  const double r = std::max(0.0, (90.0 - lat) / 180.0 * Y_);
  return std::min<std::int64_t>(static_cast<std::int64_t>(r), Y_ - 1);
}

std::int64_t ViewGeometry::CellAt(double lon, double lat) const {
  return RowAt(lat) * X_ + ColumnAt(lon);
}

std::int64_t ViewGeometry::CylinderColumn(std::int32_t i) const {
  // Pixel i's centre lies (2i + 1) X / (2 width) columns right of the left
  // edge: its whole part and remainder are integers, so only the offset's
  // fraction is rounded, and a whole offset turns the map exactly.
  const std::int64_t two_w = 2 * std::int64_t{settings_.width};
  const std::int64_t across = (2 * std::int64_t{i} + 1) * X_;
  const std::int64_t carry =
      offset_fraction_ * static_cast<double>(two_w) + static_cast<double>(across % two_w) >=
              static_cast<double>(two_w)
          ? 1
          : 0;
  std::int64_t x = (offset_whole_ + across / two_w + carry) % X_;
  if (x < 0) x += X_;
  return x;
}

std::int64_t ViewGeometry::RotatedCell(double cx, double cy, double cz) const {
  // Tilt the view's frame up by the centre's latitude about the east axis, then
  // turn it to the centre's longitude.
  const double x = cx * cos_lat0_ - cz * sin_lat0_;
  const double z = std::clamp(cx * sin_lat0_ + cz * cos_lat0_, -1.0, 1.0);
  return CellAt(settings_.centre_lon + std::atan2(cy, x) / kDegree, std::asin(z) / kDegree);
}

ViewGeometry::Row ViewGeometry::RowOf(std::int32_t j) const {
  Row row;
  row.up = settings_.height / 2.0 - (j + 0.5);
  switch (settings_.projection) {
    case Projection::kEquirectangular:
      row.start = (2 * std::int64_t{j} + 1) * Y_ / (2 * std::int64_t{settings_.height}) * X_;
      break;
    case Projection::kMercator: {
      // Same scale down as across: 360 degrees over the width.
      const double lat = std::atan(std::sinh(row.up * (2.0 * kViewPi / settings_.width))) / kDegree;
      row.start = std::fabs(lat) > kMercatorLimit ? -1 : RowAt(lat) * X_;
      break;
    }
    case Projection::kOrthographic:
    case Projection::kAzimuthal: row.v = row.up / radius_; break;
    case Projection::kMollweide: {
      row.v = row.up / (radius_ / 2.0);
      if (std::fabs(row.v) > 1.0) {
        row.start = -1;
        break;
      }
      const double theta = std::asin(row.v);
      row.cos_theta = std::sqrt(1.0 - row.v * row.v);
      const double phi =
          std::asin(std::clamp((2.0 * theta + std::sin(2.0 * theta)) / kViewPi, -1.0, 1.0));
      row.cos_phi = std::cos(phi), row.sin_phi = std::sin(phi);
      // Untilted, the row is a parallel: one map row for all of it.
      if (sin_lat0_ == 0.0) row.start = RowAt(phi / kDegree) * X_;
      break;
    }
  }
  return row;
}

std::int64_t ViewGeometry::CellOf(const Row& row, std::int32_t i) const {
  const double right = i + 0.5 - settings_.width / 2.0;
  switch (settings_.projection) {
    case Projection::kEquirectangular:
    case Projection::kMercator: return row.start < 0 ? -1 : row.start + CylinderColumn(i);
    case Projection::kOrthographic: {
      const double u = right / radius_;
      const double d = u * u + row.v * row.v;
      if (d > 1.0) return -1;
      return RotatedCell(std::sqrt(1.0 - d), u, row.v);
    }
    case Projection::kAzimuthal: {
      const double u = right / radius_;
      const double r = std::sqrt(u * u + row.v * row.v);
      if (r > 1.0) return -1;
      if (r == 0.0) return RotatedCell(1.0, 0.0, 0.0);
      const double c = kViewPi * r, s = std::sin(c) / r;
      return RotatedCell(std::cos(c), u * s, row.v * s);
    }
    case Projection::kMollweide: {
      const double u = right / radius_;
      if (row.start < 0 && std::fabs(row.v) > 1.0) return -1;
      if (u * u + row.v * row.v > 1.0) return -1;
      const double lambda =
          row.cos_theta > 0.0 ? std::clamp(kViewPi * u / row.cos_theta, -kViewPi, kViewPi) : 0.0;
      if (row.start >= 0) return row.start + ColumnAt(settings_.centre_lon + lambda / kDegree);
      return RotatedCell(row.cos_phi * std::cos(lambda), row.cos_phi * std::sin(lambda),
                         row.sin_phi);
    }
  }
  return -1;
}

std::int64_t ViewGeometry::PixelCell(std::int32_t i, std::int32_t j) const {
  return CellOf(RowOf(j), i);
}

void ViewGeometry::RowCells(std::int32_t j, std::int64_t* cells) const {
  const Row row = RowOf(j);
  if (!columns_.empty()) {
    const std::int64_t start = row.start;
    const std::int64_t* column = columns_.data();
    for (std::int32_t i = 0; i < settings_.width; ++i)
      cells[i] = start < 0 ? -1 : start + column[i];
    return;
  }
  for (std::int32_t i = 0; i < settings_.width; ++i) cells[i] = CellOf(row, i);
}

bool ViewGeometry::Project(double lon, double lat, double& px, double& py) const {
  const double w = settings_.width, h = settings_.height;
  if (settings_.projection == Projection::kEquirectangular ||
      settings_.projection == Projection::kMercator) {
    double t = (lon - settings_.centre_lon) / 360.0 + 0.5;
    t -= std::floor(t);
    px = t * w;
    if (settings_.projection == Projection::kEquirectangular) {
      py = (90.0 - lat) / 180.0 * h;
      return true;
    }
    if (std::fabs(lat) > kMercatorLimit) return false;
    py = h / 2.0 - std::asinh(std::tan(lat * kDegree)) * (w / (2.0 * kViewPi));
    return true;
  }
  const double lambda = (lon - settings_.centre_lon) * kDegree, phi = lat * kDegree;
  const double x = std::cos(phi) * std::cos(lambda), y = std::cos(phi) * std::sin(lambda),
               z = std::sin(phi);
  // Into the view's frame: the inverse of RotatedCell's tilt.
  const double fx = x * cos_lat0_ + z * sin_lat0_, fy = y, fz = z * cos_lat0_ - x * sin_lat0_;
  switch (settings_.projection) {
    case Projection::kOrthographic:
      if (fx < 0.0) return false;
      px = w / 2.0 + fy * radius_, py = h / 2.0 - fz * radius_;
      return true;
    case Projection::kAzimuthal: {
      const double r = std::hypot(fy, fz);
      if (r == 0.0) {
        if (fx < 0.0) return false;
        px = w / 2.0, py = h / 2.0;
        return true;
      }
      const double scale = std::atan2(r, fx) / kViewPi / r * radius_;
      px = w / 2.0 + fy * scale, py = h / 2.0 - fz * scale;
      return true;
    }
    case Projection::kMollweide: {
      const double view_lon = std::atan2(fy, fx), view_lat = std::atan2(fz, std::hypot(fx, fy));
      const double theta = MollweideTheta(view_lat);
      px = w / 2.0 + radius_ * (view_lon / kViewPi) * std::cos(theta);
      py = h / 2.0 - radius_ / 2.0 * std::sin(theta);
      return true;
    }
    // The cylinders were placed above, before the rotation.
    case Projection::kEquirectangular:
    case Projection::kMercator: return false;
  }
  return false;
}

bool ViewGeometry::Hides(double lon0, double lon1, double lat0, double lat1) const {
  switch (settings_.projection) {
    case Projection::kMercator:
      return std::min(lat0, lat1) >= kMercatorLimit || std::max(lat0, lat1) <= -kMercatorLimit;
    case Projection::kOrthographic: {
      // Every point of the rectangle is within its width plus its height
      // (radians) of its corner (lon0, lat0), along a parallel and a meridian,
      // and the height towards the viewer, fx, changes by at most the distance
      // moved: below minus that at the corner, it is below 0 everywhere, by
      // more than any rounding of Project's.
      const double reach = (std::fabs(lon1 - lon0) + std::fabs(lat1 - lat0)) * kDegree;
      const double lambda = (lon0 - settings_.centre_lon) * kDegree, phi = lat0 * kDegree;
      const double fx = std::cos(phi) * std::cos(lambda) * cos_lat0_ + std::sin(phi) * sin_lat0_;
      return fx < -reach - 1e-9;
    }
    case Projection::kEquirectangular:
    case Projection::kMollweide:
    case Projection::kAzimuthal: return false;
  }
  return false;
}

}  // namespace faultmap
