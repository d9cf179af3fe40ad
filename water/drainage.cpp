// A stand-in holding only CellArea until the drainage itself arrives; the
// drainage's own file replaces this one whole.
#include "water/drainage.h"

#include <cmath>

namespace faultmap {

double CellArea(std::int32_t y, std::int32_t X, std::int32_t Y) {
  const double pi = 3.14159265358979323846;
  const double north = std::sin(pi / 2 - pi * y / Y), south = std::sin(pi / 2 - pi * (y + 1) / Y);
  return (north - south) / (2.0 * X);
}

}  // namespace faultmap
