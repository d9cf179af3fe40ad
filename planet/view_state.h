// What a View holds, shared by the library's files that draw and write views.
#pragma once

#include <cstdint>
#include <vector>

#include "faultmap/faultmap.h"
#include "image/image.h"
#include "view/projection.h"

namespace faultmap {

// The image a view shows, and the rows a writer takes from it.
struct View::State {
  ViewSettings settings;
  bool shade = false;
  std::vector<std::uint8_t> image, image_shade;
  RowSource rows;
};

}  // namespace faultmap
