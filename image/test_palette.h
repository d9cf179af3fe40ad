// Test support for the writers: a palette shaped like the program's.
#pragma once

#include <cstdint>
#include <vector>

namespace faultmap {

/// The three channels of a palette, one entry a colour index.
struct Palette {
  std::vector<std::int32_t> Red, Green, Blue;
};

/// A 49-entry palette like the program's, with distinct components; the last red
/// has bits above the low 8, which a file must drop.
inline Palette TestPalette() {
  Palette p;
  for (int i = 0; i < 49; ++i) {
    p.Red.push_back(i * 5);
    p.Green.push_back(255 - i * 3);
    p.Blue.push_back(i * 37 % 256);
  }
  p.Red[48] = 0x1F0;
  return p;
}

}  // namespace faultmap
