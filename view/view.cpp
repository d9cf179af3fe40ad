#include "view/view.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/parallel.h"
#include "view/graticule.h"
#include "view/shading.h"

namespace faultmap {
namespace {

// Rows a tile of the drawing covers: few enough that a 4096-row view has
// hundreds of tiles for the threads to share.
constexpr std::int64_t kViewBand = 8;

void Render(int ThreadCount, const ViewGeometry& view, const std::uint8_t* map,
            const std::uint8_t* shade, std::uint8_t* image, std::uint8_t* image_shade) {
  const std::int64_t width = view.settings().width, height = view.settings().height;
  const std::int64_t tiles = (height + kViewBand - 1) / kViewBand;
  // Each thread's row of cell numbers: 8 * width bytes.
  std::vector<std::vector<std::int64_t>> cells(WorkersFor(ThreadCount, tiles));
  ParallelFor(ThreadCount, tiles, [&](std::int64_t tile, int worker) {
    std::vector<std::int64_t>& row = cells[worker];
    row.resize(static_cast<std::size_t>(width));
    const std::int64_t j_end = std::min(height, (tile + 1) * kViewBand);
    for (std::int64_t j = tile * kViewBand; j < j_end; ++j) {
      view.RowCells(static_cast<std::int32_t>(j), row.data());
      std::uint8_t* out = image + j * width;
      for (std::int64_t i = 0; i < width; ++i) out[i] = row[i] < 0 ? 0 : map[row[i]];
      if (image_shade == nullptr) continue;
      std::uint8_t* lit = image_shade + j * width;
      for (std::int64_t i = 0; i < width; ++i) lit[i] = row[i] < 0 ? kFlatShade : shade[row[i]];
    }
  });
  DrawGrid(view, image, ThreadCount);
}

}  // namespace

void RenderView(const ViewGeometry& view, const std::uint8_t* map, std::uint8_t* image,
                int ThreadCount) {
  Render(ThreadCount, view, map, nullptr, image, nullptr);
}

void RenderView(const ViewGeometry& view, const std::uint8_t* map, const std::uint8_t* shade,
                std::uint8_t* image, std::uint8_t* image_shade, int ThreadCount) {
  Render(ThreadCount, view, map, shade, image, image_shade);
}

RowSource IndexedRows(const std::uint8_t* image, std::int32_t width) {
  return [image, width](std::int32_t y) { return image + std::int64_t{y} * width; };
}

RowSource ShadedRows(const std::uint8_t* image, const std::uint8_t* image_shade, std::int32_t width,
                     PaletteChannel red, PaletteChannel green, PaletteChannel blue,
                     std::int32_t first_land) {
  auto row = std::make_shared<std::vector<std::uint8_t>>(3 * static_cast<std::size_t>(width));
  return [=](std::int32_t y) -> const std::uint8_t* {
    const std::uint8_t* index = image + std::int64_t{y} * width;
    const std::uint8_t* lit = image_shade + std::int64_t{y} * width;
    std::uint8_t* out = row->data();
    for (std::int32_t i = 0; i < width; ++i, out += 3) {
      const std::int32_t k = index[i];
      if (k == 0 || static_cast<std::size_t>(k) >= red.size()) {
        out[0] = out[1] = out[2] = 0;
      } else if (k < first_land || k >= kViewPaletteSize) {
        out[0] = ShadeChannel(red[k], kFlatShade);
        out[1] = ShadeChannel(green[k], kFlatShade);
        out[2] = ShadeChannel(blue[k], kFlatShade);
      } else {
        out[0] = ShadeChannel(red[k], lit[i]);
        out[1] = ShadeChannel(green[k], lit[i]);
        out[2] = ShadeChannel(blue[k], lit[i]);
      }
    }
    return row->data();
  };
}

}  // namespace faultmap
