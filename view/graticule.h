// The grid of a view: meridians every so many degrees from longitude 0 and
// parallels from the equator, traced along the projected lines so that they stay
// unbroken however steeply they run.
#pragma once

#include <cstdint>

#include "view/projection.h"

namespace faultmap {

/// The grid's colour index: black, like the background.
constexpr std::uint8_t kGridIndex = 0;

/// What drawing a grid took, for the tests of its bound.
struct GridWork {
  /// Pieces of lines traced: a line is cut into pieces of a quarter of a degree
  /// along it (720 for a meridian, 1440 for a parallel).
  std::int64_t pieces = 0;
  /// Points projected, for the pieces and for telling where they lie.
  std::int64_t points = 0;
};

/// Sets to kGridIndex every pixel of image (width * height bytes, row-major, the
/// view's size) that a grid line of view.settings().grid degrees passes through:
/// meridians at longitudes k * grid (0 <= k * grid < 360), parallels at
/// latitudes +-m * grid (|m * grid| < 90). Each line is one pixel wide and
/// 8-connected wherever the projection is continuous; it breaks only where the
/// projection tears (the seam, the globe's edge). Draws nothing when grid is 0.
/// Works on up to ThreadCount threads; the result does not depend on how many.
///
/// The pixels are DrawGridLiteral's, but a grid finer than the pixels costs
/// about what the pixels do: where the lines already traced have blackened
/// every pixel that a stretch of the lines between them could reach, those
/// lines are not traced there. `work`, when given, receives what it took.
void DrawGrid(const ViewGeometry& view, std::uint8_t* image, int ThreadCount,
              GridWork* work = nullptr);

/// The reference: every line traced from end to end, whatever it adds.
void DrawGridLiteral(const ViewGeometry& view, std::uint8_t* image, int ThreadCount,
                     GridWork* work = nullptr);

}  // namespace faultmap
