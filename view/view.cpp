/*
 * Turns a map of colour indices into view pixels, then serves those pixels row by row as indices
 * or as red, green and blue bytes. The public drawing functions share one threaded loop, which
 * looks up the map cell under each pixel, copies that cell's values into the images supplied and
 * finally draws the grid over the index image. The row sources run afterwards on those images. The
 * ones that mix colours keep a single row buffer, so the pointer a call returns holds that row
 * only until the next call.
 */
#include "view/view.h"

#include <algorithm>
#include <array>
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

// The cells' indices (and, when asked for, their shades and colours) gathered
// into the view's pixels; `background` outside the outline.
struct Layers {
  // Read only when image_shade is set, and indexed by the same cell numbers as the map.
  const std::uint8_t* shade = nullptr;
  // Must be set whenever image_rgb is; it holds three bytes a cell, so cell n starts at 3 * n.
  const std::uint8_t* cell_rgb = nullptr;
  std::uint8_t background = 0;
  std::uint8_t* image_shade = nullptr;
  std::uint8_t* image_rgb = nullptr;
};

// The null output pointers in `layers` choose the work: the index image is always written, colours
// and shades only when their image is given.
void Render(int ThreadCount, const ViewGeometry& view, const std::uint8_t* map, std::uint8_t* image,
            const Layers& layers) {
  const std::uint8_t background = layers.background;
  std::uint8_t* const image_shade = layers.image_shade;
  const std::uint8_t* const shade = layers.shade;
  const std::uint8_t* const cell_rgb = layers.cell_rgb;
  std::uint8_t* const image_rgb = layers.image_rgb;
  const std::int64_t width = view.settings().width, height = view.settings().height;
  // Rounded up so that a partial last tile counts: 20 rows give (20 + 7) / 8 = 3 tiles.
  const std::int64_t tiles = (height + kViewBand - 1) / kViewBand;
  // Each thread's row of cell numbers: 8 * width bytes.
  std::vector<std::vector<std::int64_t>> cells(WorkersFor(ThreadCount, tiles));
  // The image is fresh from the system: the threads start far apart in it.
  const std::vector<std::int64_t> order = TilesApart(tiles, WorkersFor(ThreadCount, tiles));
  // The lists of cells are counted by the same WorkersFor call, so each worker fills its own
  // without a lock. Tiles cover separate rows, so no two workers write the same pixel.
  ParallelFor(ThreadCount, tiles, [&](std::int64_t t, int worker) {
    const std::int64_t tile = order[static_cast<std::size_t>(t)];
    std::vector<std::int64_t>& cells_of_row = cells[worker];
    // Allocates on a worker's first tile and changes nothing on later ones, as the width is fixed.
    // It must come before the pointer is taken, since growing moves the data.
    cells_of_row.resize(static_cast<std::size_t>(width));
    // A pointer of its own: the bytes stored below may alias the vector's.
    const std::int64_t* const row = cells_of_row.data();
    // Cuts the last tile at the image's edge: with 20 rows, tile 2 covers rows 16 to 19, not 16 to
    // 23.
    const std::int64_t j_end = std::min(height, (tile + 1) * kViewBand);
    for (std::int64_t j = tile * kViewBand; j < j_end; ++j) {
      view.RowCells(static_cast<std::int32_t>(j), cells_of_row.data());
      std::uint8_t* out = image + j * width;
      for (std::int64_t i = 0; i < width; ++i) out[i] = row[i] < 0 ? background : map[row[i]];
      if (image_rgb != nullptr) {
        std::uint8_t* rgb = image_rgb + 3 * j * width;
        for (std::int64_t i = 0; i < width; ++i) {
          // A negative cell lies outside the outline and must not be used as an offset; its pixel
          // becomes black.
          const std::uint8_t* c = row[i] < 0 ? nullptr : cell_rgb + 3 * row[i];
          for (int k = 0; k < 3; ++k) rgb[3 * i + k] = c == nullptr ? 0 : c[k];
        }
      }
      if (image_shade == nullptr) continue;
      std::uint8_t* lit = image_shade + j * width;
      for (std::int64_t i = 0; i < width; ++i) lit[i] = row[i] < 0 ? kFlatShade : shade[row[i]];
    }
  });
  // Must follow the loop, which would otherwise overwrite the grid. It is handed only the index
  // image, so the shades and colours under a grid line remain, and the row sources recognise the
  // grid by its index 0.
  DrawGrid(view, image, ThreadCount);
}

}  // namespace

void RenderView(const ViewGeometry& view, const std::uint8_t* map, std::uint8_t* image,
                int ThreadCount) {
  Render(ThreadCount, view, map, image, {});
}

void RenderView(const ViewGeometry& view, const std::uint8_t* map, const std::uint8_t* shade,
                std::uint8_t* image, std::uint8_t* image_shade, int ThreadCount) {
  Render(ThreadCount, view, map, image, {.shade = shade, .image_shade = image_shade});
}

void RenderViewOnBackground(const ViewGeometry& view, const std::uint8_t* map,
                            std::uint8_t background, std::uint8_t* image, int ThreadCount) {
  Render(ThreadCount, view, map, image, {.background = background});
}

void RenderColouredView(const ViewGeometry& view, const std::uint8_t* map,
                        const std::uint8_t* shade, const std::uint8_t* cell_rgb,
                        std::uint8_t background, std::uint8_t* image, std::uint8_t* image_shade,
                        std::uint8_t* image_rgb, int ThreadCount) {
  Render(ThreadCount, view, map, image,
         {.shade = shade,
          .cell_rgb = cell_rgb,
          .background = background,
          .image_shade = image_shade,
          .image_rgb = image_rgb});
}

RowSource IndexedRows(const std::uint8_t* image, std::int32_t width) {
  // Widened to 64 bits before multiplying: row 50000 of an image 50000 wide starts at
  // 2,500,000,000, beyond a 32-bit integer. No buffer is needed, as the rows are already in
  // memory.
  return [image, width](std::int32_t y) { return image + std::int64_t{y} * width; };
}

namespace {

// Every colour a shaded pixel can take, by index and shade, made once a source
// from ShadedPixel's rule: a row is then a lookup a pixel instead of a branch
// and three products. Indices beyond the palette take index 0's, black.
class ShadedColours {
 public:
  // An empty palette still gets one entry, so index 0 always has its black to fall back on. Each
  // index takes 256 * 3 = 768 bytes.
  ShadedColours(PaletteChannel red, PaletteChannel green, PaletteChannel blue,
                std::int32_t first_land)
      : indices_(std::max<std::size_t>(red.size(), 1)), colours_(indices_ * 256 * 3) {
    for (std::size_t k = 0; k < indices_; ++k) {
      for (int lit = 0; lit < 256; ++lit) {
        ShadedPixel(static_cast<std::int32_t>(k), static_cast<std::uint8_t>(lit), red, green, blue,
                    first_land, colours_.data() + 3 * (k * 256 + static_cast<std::size_t>(lit)));
      }
    }
  }
  // width pixels of indices and their shades (lit[i], or shade[cells[i]] with
  // kFlatShade for a negative cell) into out, 3 bytes each.
  void Row(const std::uint8_t* index, const std::uint8_t* lit, std::int64_t width,
           std::uint8_t* out) const {
    Pixels(index, width, out, [lit](std::int64_t i) -> std::size_t { return lit[i]; });
  }
  void RowOfCells(const std::uint8_t* index, const std::uint8_t* shade, const std::int64_t* cells,
                  std::int64_t width, std::uint8_t* out) const {
    Pixels(index, width, out, [shade, cells](std::int64_t i) -> std::size_t {
      return cells[i] < 0 ? kFlatShade : shade[cells[i]];
    });
  }

 private:
  // The loop both row forms share; shade_of(i) gives pixel i's shade, which must be below 256 to
  // stay within its index's block. Index 5 at shade 128 reads entry 5 * 256 + 128 = 1408, at byte
  // 4224.
  template <class ShadeOf>
  void Pixels(const std::uint8_t* index, std::int64_t width, std::uint8_t* out,
              ShadeOf shade_of) const {
    const std::uint8_t* colours = colours_.data();
    const std::size_t indices = indices_;
    for (std::int64_t i = 0; i < width; ++i, out += 3) {
      const std::size_t k = index[i] < indices ? index[i] : 0;
      const std::uint8_t* c = colours + 3 * (k * 256 + shade_of(i));
      out[0] = c[0], out[1] = c[1], out[2] = c[2];
    }
  }

  // Declared before colours_ because members are initialised in this order and the table's size is
  // computed from it.
  std::size_t indices_;
  std::vector<std::uint8_t> colours_;
};

}  // namespace

RowSource ShadedRows(const std::uint8_t* image, const std::uint8_t* image_shade, std::int32_t width,
                     PaletteChannel red, PaletteChannel green, PaletteChannel blue,
                     std::int32_t first_land) {
  struct Rows {
    ShadedColours colours;
    std::vector<std::uint8_t> row;
  };
  // Held by shared pointer so that copies of the returned function share one table and one buffer.
  // Calls on them must therefore not overlap, and a row must be used before the next is asked for.
  auto rows =
      std::make_shared<Rows>(Rows{ShadedColours(red, green, blue, first_land),
                                  std::vector<std::uint8_t>(3 * static_cast<std::size_t>(width))});
  return [=](std::int32_t y) -> const std::uint8_t* {
    const std::int64_t start = std::int64_t{y} * width;
    std::uint8_t* out = rows->row.data();
    rows->colours.Row(image + start, image_shade + start, width, out);
    return out;
  };
}

RowSource ShadedRowsOfCells(const ViewGeometry& view, const std::uint8_t* image,
                            const std::uint8_t* shade, PaletteChannel red, PaletteChannel green,
                            PaletteChannel blue, std::int32_t first_land) {
  const std::int32_t width = view.settings().width;
  struct Rows {
    ShadedColours colours;
    std::vector<std::uint8_t> row;
    std::vector<std::int64_t> cells;
  };
  auto rows =
      std::make_shared<Rows>(Rows{ShadedColours(red, green, blue, first_land),
                                  std::vector<std::uint8_t>(3 * static_cast<std::size_t>(width)),
                                  std::vector<std::int64_t>(static_cast<std::size_t>(width))});
  // Captured as a pointer because [=] would copy the object that the reference names.
  const ViewGeometry* geometry = &view;
  return [=](std::int32_t y) -> const std::uint8_t* {
    std::int64_t* cells = rows->cells.data();
    // Fills the buffer anew for row y, so rows can be asked for in any order.
    geometry->RowCells(y, cells);
    std::uint8_t* out = rows->row.data();
    rows->colours.RowOfCells(image + std::int64_t{y} * width, shade, cells, width, out);
    return out;
  };
}

RowSource ColouredRows(const std::uint8_t* image, const std::uint8_t* image_shade,
                       const std::uint8_t* image_rgb, std::int32_t width, std::int32_t first_shaded,
                       std::uint8_t background, std::array<std::uint8_t, 3> background_rgb) {
  auto row = std::make_shared<std::vector<std::uint8_t>>(3 * static_cast<std::size_t>(width));
  return [=](std::int32_t y) -> const std::uint8_t* {
    const std::int64_t start = std::int64_t{y} * width;
    const std::uint8_t* index = image + start;
    const std::uint8_t* lit = image_shade + start;
    const std::uint8_t* rgb = image_rgb + 3 * start;
    std::uint8_t* out = row->data();
    for (std::int32_t i = 0; i < width; ++i, out += 3, rgb += 3) {
      const std::int32_t k = index[i];
      // Tested before index 0, so with a background of 0 the grid takes background_rgb too.
      if (k == background) {
        out[0] = background_rgb[0], out[1] = background_rgb[1], out[2] = background_rgb[2];
      } else if (k == 0) {
        out[0] = out[1] = out[2] = 0;
      } else {
        // kFlatShade leaves a channel as it is, while a shade of 64 turns 200 into 100.
        const std::uint8_t shade = k < first_shaded ? kFlatShade : lit[i];
        for (int c = 0; c < 3; ++c) out[c] = ShadeChannel(rgb[c], shade);
      }
    }
    // `out` has moved past the row's end by now, so the start is fetched again.
    return row->data();
  };
}

}  // namespace faultmap
