// Test support: a raster and sine table of a chosen size, installed as the shared
// arrays for the life of the object.
#pragma once

#include <cstdint>
#include <vector>

#include "terrain/heightfield.h"

namespace faultmap {

class ScopedRaster {
 public:
  ScopedRaster(std::int32_t width, std::int32_t height)
      : cells_(static_cast<std::size_t>(std::int64_t{width} * height)),
        sines_(static_cast<std::size_t>(2 * std::int64_t{width})) {
    XRange = width;
    YRange = height;
    WorldMapArray = cells_.data();
    SinIterPhi = sines_.data();
  }
  ~ScopedRaster() {
    WorldMapArray = nullptr;
    IndexMap = nullptr;
    SinIterPhi = nullptr;
    XRange = 320;
    YRange = 160;
  }
  ScopedRaster(const ScopedRaster&) = delete;
  ScopedRaster& operator=(const ScopedRaster&) = delete;

  std::int32_t& at(std::int64_t x, std::int64_t y) { return cells_[CellIndex(x, y)]; }
  std::vector<std::int32_t>& cells() { return cells_; }

 private:
  std::vector<std::int32_t> cells_;
  std::vector<float> sines_;
};

}  // namespace faultmap
