// The six faces of a cube map of the planet, for planet shaders and skyboxes,
// in OpenGL's cube map convention.
//
// The planet's frame: x = cos(lat) sin(lon), y = sin(lat), z = cos(lat) cos(lon),
// so +Y is the north pole, +Z longitude 0 and +X longitude 90 on the equator
// (right-handed, y up). Face f's pixel (i, j) of a size x size face, row j from
// the top, looks along the direction OpenGL samples there, with
// s = (2 i + 1) / size - 1 and t = (2 j + 1) / size - 1:
//   +X (1, -t, -s)   -X (-1, -t, s)   +Y (s, 1, t)
//   -Y (s, -1, -t)   +Z (s, -t, 1)    -Z (-s, -t, -1)
// The four faces around the equator show the planet from outside with north up
// and east to the right, centred on longitudes 90, 270, 0 and 180 (+X, -X, +Z,
// -Z; laid side by side as -X, +Z, +X, -Z they run east without a break); +Y
// looks down on the north pole with longitude 180 up, -Y on the south pole with
// longitude 0 up. A pixel shows the map cell holding its direction, by the
// conventions of view/projection.h.
#pragma once

#include <cstdint>

namespace faultmap {

/// Faces in the order of their files: +X, -X, +Y, -Y, +Z, -Z.
inline constexpr int kCubeFaceCount = 6;

/// The direction (not of unit length) under the centre of pixel (i, j) of `face`
/// (0 to 5, in the order above) of a size x size face (size >= 1).
void CubeFaceDirection(int face, std::int32_t size, std::int32_t i, std::int32_t j, double& x,
                       double& y, double& z);

/// The cell (y * X + x) of an X x Y map (each >= 1) holding the direction
/// (x, y, z) of the planet's frame (not all 0).
std::int64_t MapCellOfDirection(double x, double y, double z, std::int32_t X, std::int32_t Y);

/// Draws `face` (size x size pixels, size >= 1) of the map (map[y * X + x], X * Y
/// colour indices) into image (size * size bytes), and, when shade and
/// image_shade are not null, each pixel's cell's shade into image_shade. Works
/// on up to ThreadCount threads; the result does not depend on how many.
void RenderCubeFace(int face, std::int32_t size, const std::uint8_t* map, const std::uint8_t* shade,
                    std::int32_t X, std::int32_t Y, std::uint8_t* image, std::uint8_t* image_shade,
                    int ThreadCount);

}  // namespace faultmap
