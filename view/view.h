// A view of the finished map, drawn into an image the writers take: one colour
// index a pixel, or red, green and blue when the land is shaded. The
// conventions of every view (longitudes, rows, outlines) are in projection.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "image/image.h"
#include "view/projection.h"
#include "view/shading.h"

namespace faultmap {

/// The colour indices a shaded view lights by their shade, below first_land's
/// water: the lands and the ices, up to 48. Indices after them (the lakes and
/// rivers drawn over the land) show their colour unshaded, as water does.
constexpr int kViewPaletteSize = kPaletteSize;
/// One channel of a palette, each value 0-255, one per colour index from 0.
using PaletteChannel = std::span<const std::int32_t>;

/// Draws `view` of the map (map[y * X + x], X * Y colour indices, the X and Y the
/// view was made for) into image (width * height bytes, row-major, allocated by
/// the caller and not overlapping the map): each pixel the index of the cell
/// under its centre, 0 outside the outline, then the grid in 0. Works on up to
/// ThreadCount threads; the result does not depend on how many. Allocates 8 *
/// width bytes a thread besides the image.
void RenderView(const ViewGeometry& view, const std::uint8_t* map, std::uint8_t* image,
                int ThreadCount);

/// RenderView, and also the shade of each pixel's cell (from shade[y * X + x],
/// as ComputeShade wrote it) into image_shade (width * height bytes), kFlatShade
/// outside the outline. Grid pixels keep their cell's shade; being index 0, they
/// show unshaded black in ShadedRows.
void RenderView(const ViewGeometry& view, const std::uint8_t* map, const std::uint8_t* shade,
                std::uint8_t* image, std::uint8_t* image_shade, int ThreadCount);

/// The rows of an indexed image (width * height bytes): row y starts at
/// image + y * width. The image must outlive the source.
RowSource IndexedRows(const std::uint8_t* image, std::int32_t width);

/// The rows of a shaded view as red, green, blue bytes (3 * width a row): index
/// 0 (the background and the grid) is black; an index below first_land (water)
/// takes the palette's colour unchanged, as does one from kViewPaletteSize up;
/// the others their colour lit by their shade (ShadeChannel). Holds a buffer of
/// one row; image and image_shade (width * height bytes each, from RenderView)
/// must outlive the source, the palette's spans too (all of one size). Indices
/// beyond the palette show as black.
RowSource ShadedRows(const std::uint8_t* image, const std::uint8_t* image_shade, std::int32_t width,
                     PaletteChannel red, PaletteChannel green, PaletteChannel blue,
                     std::int32_t first_land);

/// ShadedRows with each pixel's shade read from its cell's instead of from an
/// image of shades: shade[cell] (ComputeShade's, X * Y bytes for the map the view
/// was made for), kFlatShade outside the outline, the same bytes RenderView
/// would have drawn into image_shade. For a view whose RowCellsAreCheap: each row
/// asks the view for its cells again (8 * width bytes held besides the row).
/// The view, image (from RenderView), shade and palette must outlive the source.
RowSource ShadedRowsOfCells(const ViewGeometry& view, const std::uint8_t* image,
                            const std::uint8_t* shade, PaletteChannel red, PaletteChannel green,
                            PaletteChannel blue, std::int32_t first_land);

/// One pixel of ShadedRows, the rule itself: index k with shade `lit` as red,
/// green and blue into out[0..3).
inline void ShadedPixel(std::int32_t k, std::uint8_t lit, PaletteChannel red, PaletteChannel green,
                        PaletteChannel blue, std::int32_t first_land, std::uint8_t* out) {
  if (k <= 0 || static_cast<std::size_t>(k) >= red.size()) {
    out[0] = out[1] = out[2] = 0;
  } else if (k < first_land || k >= kViewPaletteSize) {
    out[0] = ShadeChannel(red[k], kFlatShade);
    out[1] = ShadeChannel(green[k], kFlatShade);
    out[2] = ShadeChannel(blue[k], kFlatShade);
  } else {
    out[0] = ShadeChannel(red[k], lit);
    out[1] = ShadeChannel(green[k], lit);
    out[2] = ShadeChannel(blue[k], lit);
  }
}

/// RenderView with `background` instead of 0 outside the outline (the grid is
/// still 0).
void RenderViewOnBackground(const ViewGeometry& view, const std::uint8_t* map,
                            std::uint8_t background, std::uint8_t* image, int ThreadCount);

/// The RenderView that also shades, with `background` outside the outline, and
/// besides the cell's shade its colour (cell_rgb, 3 bytes a cell in red, green,
/// blue, row by row) into image_rgb (3 * width * height bytes), black outside the
/// outline.
void RenderColouredView(const ViewGeometry& view, const std::uint8_t* map,
                        const std::uint8_t* shade, const std::uint8_t* cell_rgb,
                        std::uint8_t background, std::uint8_t* image, std::uint8_t* image_shade,
                        std::uint8_t* image_rgb, int ThreadCount);

/// The rows of a view drawn by RenderColouredView, as red, green and blue bytes
/// (3 * width a row): the background index (outside the outline) in
/// background_rgb, index 0 (the grid) black, an index below first_shaded the
/// pixel's colour unshaded, any other its colour lit by its shade (ShadeChannel).
/// Holds a buffer of one row; the images (from RenderColouredView) must outlive
/// the source.
RowSource ColouredRows(const std::uint8_t* image, const std::uint8_t* image_shade,
                       const std::uint8_t* image_rgb, std::int32_t width, std::int32_t first_shaded,
                       std::uint8_t background, std::array<std::uint8_t, 3> background_rgb);

}  // namespace faultmap
