#include "terrain/random.h"

namespace faultmap {

namespace {
std::uint32_t state = 1;
}

void srand(std::uint32_t seed) { state = seed; }

int rand() {
  // Unsigned arithmetic wraps modulo 2^32, which is exactly the recurrence.
  state = state * 22695477u + 1u;
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

}  // namespace faultmap
