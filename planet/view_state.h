// What a View holds, shared by the library's files that draw and write views.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "classify/palette.h"
#include "core/block.h"
#include "faultmap/faultmap.h"
#include "image/image.h"
#include "view/colours.h"
#include "view/projection.h"
#include "water/paint.h"

namespace faultmap {

/// The settings a view's options give for a map X x Y: the projection's
/// default size when none is given (planet/write.cpp).
ViewSettings SettingsOf(const ViewOptions& view, std::int32_t X, std::int32_t Y);

/// `palette` with the lakes' and rivers' colours (kWaterPalette's) at their
/// indices, for a view that draws them: a palette that ends before them (the
/// classic one, the biomes') grows to hold them; a scheme's own are kept.
inline ViewPalette WithWater(ViewPalette palette) {
  if (palette.size() >= kWaterPaletteColours) return palette;
  palette.red.resize(kWaterPaletteColours, 0);
  palette.green.resize(kWaterPaletteColours, 0);
  palette.blue.resize(kWaterPaletteColours, 0);
  for (const int k : {kLakeIndex, kRiverIndex}) {
    palette.red[k] = kWaterPalette.Red[k];
    palette.green[k] = kWaterPalette.Green[k];
    palette.blue[k] = kWaterPalette.Blue[k];
  }
  return palette;
}

/// n zero bytes for a view's pixels, from the system: the threads that render
/// the view take their first touch. Throws std::bad_alloc when they cannot be had.
inline Block<std::uint8_t> ViewPixels(std::size_t n) {
  Block<std::uint8_t> pixels(n);
  if (!pixels) throw std::bad_alloc();
  return pixels;
}

// The image a view shows, and the rows a writer takes from it.
struct View::State {
  ViewSettings settings;
  bool shade = false;
  // The palette of its indices: the map's 49 colours, or 51 with lakes and rivers.
  std::span<const std::int32_t> red = kPalette.Red, green = kPalette.Green, blue = kPalette.Blue;
  Block<std::uint8_t> image, image_shade;
  /// A shaded cylindrical view at least as large as the map reads its pixels'
  /// shades from the planet's shades, which it shares, through its geometry
  /// (ShadedRowsOfCells) instead of holding image_shade: no more memory than
  /// the image of shades, and none of it new.
  std::shared_ptr<const Block<std::uint8_t>> cell_shade;
  std::shared_ptr<const ViewGeometry> geometry;
  /// The pixels' colours of a shaded view coloured by a table.
  Block<std::uint8_t> image_rgb;
  /// Each cell's stop of an indexed view coloured by a table, while its rows need it.
  std::vector<std::uint8_t> cells;
  /// The palette an indexed view is written with.
  ViewPalette palette = SchemePalette(ColourScheme::kClassic);
  RowSource rows;
  // For the writers that take rows on several threads at once: `rows` may be
  // called so when each row is a pointer into pixels held; else `more_rows`,
  // when set, makes other sources of the same rows, each with a buffer of its
  // own. With neither, the rows are taken in order on one thread.
  bool rows_any_thread = false;
  std::function<RowSource()> more_rows;
  /// Where its pixels lie on the sphere, when they are a box of longitude and
  /// latitude (PlanetViewBox): the georeferenced formats place it there.
  bool has_box = false;
  GeoBox box;
};

}  // namespace faultmap
