#include "water/paint.h"

#include <cmath>

#include "classify/palette.h"

namespace faultmap {

// The palette's own colours first, then a lake's mid blue and a river's deeper,
// more saturated one, which stands out against both the lands and the lakes.
// clang-format off
const WaterPaletteTable kWaterPalette = [] {
  WaterPaletteTable t{};
  for (int i = 0; i < kPaletteSize; ++i) {
    t.Red[i] = kPalette.Red[i];
    t.Green[i] = kPalette.Green[i];
    t.Blue[i] = kPalette.Blue[i];
  }
  t.Red[kLakeIndex] = 34;  t.Green[kLakeIndex] = 119; t.Blue[kLakeIndex] = 221;
  t.Red[kRiverIndex] = 0;  t.Green[kRiverIndex] = 68; t.Blue[kRiverIndex] = 204;
  return t;
}();
// clang-format on

int RiverWidth(double flow, double threshold) {
  if (flow < 10.0 * threshold) return 1;
  if (flow < 100.0 * threshold) return 2;
  return 3;
}

namespace {

bool UnfrozenLand(std::uint8_t v) { return v >= kFirstLand && v < kFirstIce; }

}  // namespace

std::vector<std::uint8_t> PaintWater(std::span<const std::uint8_t> classes,
                                     const Drainage& drainage, const RiverNetwork& network,
                                     double threshold) {
  const std::int32_t X = drainage.X, Y = drainage.Y;
  std::vector<std::uint8_t> out(classes.begin(), classes.end());
  const std::int64_t cells = std::int64_t{X} * Y;
  for (std::int64_t c = 0; c < cells; ++c) {
    if (drainage.lake[c] != 0 && UnfrozenLand(classes[c])) out[c] = kLakeIndex;
  }
  // Every river cell paints the same index, so the order of the strokes cannot
  // matter; a stroke reads the classes as they were, never what another painted.
  for (std::int64_t c = 0; c < cells; ++c) {
    if (network.order[c] == 0) continue;
    const int width = RiverWidth(drainage.flow[c], threshold);
    const std::int32_t x0 = static_cast<std::int32_t>(c % X);
    const std::int32_t y0 = static_cast<std::int32_t>(c / X);
    const int from = width == 3 ? -1 : 0;
    const int to = width == 1 ? 0 : 1;
    for (int dy = from; dy <= to; ++dy) {
      const std::int64_t y = y0 + dy;
      if (y < 0 || y >= Y) continue;
      for (int dx = from; dx <= to; ++dx) {
        const std::int64_t x = ((x0 + dx) % X + X) % X;
        const std::int64_t n = y * X + x;
        if (UnfrozenLand(classes[n]) && drainage.lake[n] == 0) out[n] = kRiverIndex;
      }
    }
  }
  return out;
}

}  // namespace faultmap
