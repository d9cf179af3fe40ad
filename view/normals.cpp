/*
 * Turns rows of heights into RGB normals: NormalScaleOf derives the slope factors that NormalRow
 * applies to neighbour differences before normalising and packing each component with NormalByte.
 */
#include "view/normals.h"

#include <cmath>

#include "view/shading.h"

namespace faultmap {

NormalScale NormalScaleOf(std::int32_t X, std::int32_t Y, double MinZ, double MaxZ, double strength,
                          bool green_down) {
  NormalScale scale;
  scale.green_down = green_down;
  scale.column_rows = 2.0 * Y / X;
  // A flat map skips this division by zero and keeps rise_per_unit at 0.
  if (MaxZ > MinZ) scale.rise_per_unit = strength * kReliefRows / 1000.0 * Y / (MaxZ - MinZ);
  return scale;
}

std::uint8_t NormalByte(double n) {
  const double level = std::floor((n + 1.0) * 127.5 + 0.5);
  return static_cast<std::uint8_t>(level < 0.0 ? 0.0 : level > 255.0 ? 255.0 : level);
}

void NormalRow(const double* north, const double* here, const double* south, double dy_rows,
               std::int64_t width, const NormalScale& scale, std::uint8_t* out) {
  for (std::int64_t i = 0; i < width; ++i, out += 3) {
    // Rise per row eastward and northward, as the shading takes them.
    const double gx = (here[i + 2] - here[i]) * scale.rise_per_unit / (2.0 * scale.column_rows);
    // A dy_rows of 0 leaves no northward baseline, so the slope is 0.
    const double gy = dy_rows > 0 ? (north[i] - south[i]) * scale.rise_per_unit / dy_rows : 0.0;
    // The unscaled normal is (-gx, -gy, 1), so length is at least 1; gx = 1, gy = 0 gives bytes
    // 37, 128, 218.
    const double length = std::sqrt(gx * gx + gy * gy + 1.0);
    out[0] = NormalByte(-gx / length);
    out[1] = NormalByte((scale.green_down ? gy : -gy) / length);
    out[2] = NormalByte(1.0 / length);
  }
}

}  // namespace faultmap
