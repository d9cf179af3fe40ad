/*
 * Checks how lakes and rivers are painted over a small grid of colour indices. The grid cases are
 * written as text: Make turns the rows into classes, drainage and network, Painted runs PaintWater
 * on them and turns the result back into text, and the two drawings are compared. The remaining
 * cases call RiverWidth directly or compare palette entries.
 */
#include "water/paint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify/palette.h"

namespace faultmap {
namespace {

// A fixture drawn as text, one character a cell: '.' land (class 20), '~' sea
// (class 5), '*' ice over land (class 37), 'L' a lake cell on land; '1', '2',
// '3' a river cell on land whose flow makes it that wide.
struct Fixture {
  std::int32_t X = 0, Y = 0;
  std::vector<std::uint8_t> classes;
  Drainage drainage;
  RiverNetwork network;
};

constexpr double kThreshold = 1e-3;

// The first row sets the width, so there must be at least one row and the others must be as long.
Fixture Make(const std::vector<std::string>& rows) {
  Fixture f;
  f.Y = static_cast<std::int32_t>(rows.size());
  f.X = static_cast<std::int32_t>(rows[0].size());
  const std::size_t cells = static_cast<std::size_t>(f.X) * f.Y;
  f.drainage.X = f.X;
  f.drainage.Y = f.Y;
  f.drainage.flow.assign(cells, 0.0);
  f.drainage.lake.assign(cells, 0);
  f.drainage.direction.assign(cells, 0);
  f.network.order.assign(cells, 0);
  for (std::int32_t y = 0; y < f.Y; ++y) {
    for (std::int32_t x = 0; x < f.X; ++x) {
      const std::size_t c = static_cast<std::size_t>(y) * f.X + x;
      const char ch = rows[y][x];
      f.classes.push_back(ch == '~' ? 5 : ch == '*' ? 37 : 20);
      // PaintWater keeps the sea by its class and doesn't read the direction.
      if (ch == '~') f.drainage.direction[c] = kOutlet;
      if (ch == 'L') f.drainage.lake[c] = 1;
      if (ch >= '1' && ch <= '3') {
        f.network.order[c] = 1;
        // 2, 20 and 200 times the threshold fall well inside the bands for widths 1, 2 and 3, away
        // from the limits at 10 and 100.
        f.drainage.flow[c] = kThreshold * (ch == '1' ? 2.0 : ch == '2' ? 20.0 : 200.0);
      }
    }
  }
  return f;
}

// The painted classes as text: 'r' river, 'L' lake, '~' sea, '*' ice, '.' land.
std::vector<std::string> Painted(const Fixture& f) {
  // The threshold must be the one Make scaled the flows by, or the digits would no longer give
  // their widths.
  const std::vector<std::uint8_t> out = PaintWater(f.classes, f.drainage, f.network, kThreshold);
  std::vector<std::string> rows(f.Y, std::string(f.X, '?'));
  for (std::int32_t y = 0; y < f.Y; ++y) {
    for (std::int32_t x = 0; x < f.X; ++x) {
      const std::uint8_t v = out[static_cast<std::size_t>(y) * f.X + x];
      rows[y][x] = v == kRiverIndex  ? 'r'
                   : v == kLakeIndex ? 'L'
                   : v == 5          ? '~'
                   : v == 37         ? '*'
                                     : '.';
    }
  }
  return rows;
}

// The '3' at column 7 covers columns 6, 7 and, past the seam, 0, in rows 0 to 2. The '2' at column
// 3 of row 3 reaches only east and south, to column 4 and row 4.
TEST(PaintWater, RiversWidenByDecadesOfFlowAndWrapAtTheSeam) {
  const Fixture f = Make({
      "........",
      ".1.....3",
      "........",
      "...2....",
      "........",
  });
  const std::vector<std::string> expected = {
      "r.....rr", "rr....rr", "r.....rr", "...rr...", "...rr...",
  };
  EXPECT_EQ(Painted(f), expected);
}

// The '3' at column 1, row 1 spans columns and rows 0 to 2, yet only its own cell and the land
// just south of it are free to take the river.
TEST(PaintWater, NeitherTheSeaNorTheIceNorALakeIsDrawnOver) {
  const Fixture f = Make({
      "~~~~",
      "~3LL",
      "*.LL",
      "**..",
  });
  const std::vector<std::string> expected = {
      "~~~~",
      "~rLL",
      "*rLL",
      "**..",
  };
  EXPECT_EQ(Painted(f), expected);
}

TEST(PaintWater, AFrozenLakeStaysIce) {
  Fixture f = Make({"..", ".."});
  // Set by hand, since the text has no character for a lake under ice.
  f.classes[0] = 37;
  f.drainage.lake[0] = 1;
  f.drainage.lake[1] = 1;
  const std::vector<std::string> expected = {"*L", ".."};
  EXPECT_EQ(Painted(f), expected);
}

TEST(PaintWater, WidthsByDecade) {
  EXPECT_EQ(RiverWidth(1.01e-3, 1e-3), 1);
  EXPECT_EQ(RiverWidth(9.99e-3, 1e-3), 1);
  // The limits are strict, so a flow of exactly ten times the threshold is already 2 wide.
  EXPECT_EQ(RiverWidth(1e-2, 1e-3), 2);
  EXPECT_EQ(RiverWidth(1e-1, 1e-3), 3);
}

TEST(PaintWater, ThePaletteKeepsTheMapsColoursFirst) {
  for (int i = 0; i < kPaletteSize; ++i) {
    EXPECT_EQ(kWaterPalette.Red[i], kPalette.Red[i]);
    EXPECT_EQ(kWaterPalette.Green[i], kPalette.Green[i]);
    EXPECT_EQ(kWaterPalette.Blue[i], kPalette.Blue[i]);
  }
}

}  // namespace
}  // namespace faultmap
