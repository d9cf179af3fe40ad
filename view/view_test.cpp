#include "view/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "view/shading.h"

namespace faultmap {
namespace {

ViewSettings Settings(Projection p, double lon, double lat, std::int32_t w, std::int32_t h,
                      double grid = 0) {
  ViewSettings s;
  s.projection = p, s.centre_lon = lon, s.centre_lat = lat, s.width = w, s.height = h;
  s.grid = grid;
  return s;
}

// A map whose indices 1-48 tell its cells apart as far as 48 values can.
std::vector<std::uint8_t> PatternMap(std::int32_t X, std::int32_t Y) {
  std::vector<std::uint8_t> map(static_cast<std::size_t>(std::int64_t{X} * Y));
  for (std::size_t k = 0; k < map.size(); ++k) map[k] = static_cast<std::uint8_t>(1 + k * 7 % 48);
  return map;
}

std::vector<std::uint8_t> Render(const ViewSettings& s, const std::vector<std::uint8_t>& map,
                                 std::int32_t X, std::int32_t Y) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(std::int64_t{s.width} * s.height));
  RenderView(ViewGeometry(s, X, Y), map.data(), image.data(), 1);
  return image;
}

// The default view is the map itself, byte for byte; centred on 180 + 360 n / X
// it is the map turned by n columns, for every n, the centre also given as the
// decimals one would type.
TEST(View, EquirectangularIsTheMapTurned) {
  for (auto [X, Y] : {std::pair{1, 1}, {5, 3}, {8, 6}, {13, 7}, {360, 4}, {1000, 3}, {4097, 2}}) {
    const std::vector<std::uint8_t> map = PatternMap(X, Y);
    for (std::int64_t n :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{3},
          std::int64_t{X} / 2 + 1, std::int64_t{X}, -std::int64_t{X} - 2, std::int64_t{X} - 1}) {
      for (bool typed : {false, true}) {
        double lon = 180.0 + 360.0 * static_cast<double>(n) / X;
        if (typed) lon = std::stod(std::to_string(lon));  // six decimals
        if (lon < -360 || lon > 360) continue;
        // Six decimals are within a millionth of a column only on narrow maps.
        if (typed && X > 1000) continue;
        const std::vector<std::uint8_t> image =
            Render(Settings(Projection::kEquirectangular, lon, 0, X, Y), map, X, Y);
        for (std::int64_t y = 0; y < Y; ++y) {
          for (std::int64_t x = 0; x < X; ++x) {
            const std::int64_t from = ((x + n) % X + X) % X;
            ASSERT_EQ(image[y * X + x], map[y * X + from])
                << X << "x" << Y << " n " << n << " lon " << lon << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// Half as wide as the map, every pixel centre falls on the edge between two
// columns, and takes the eastern one: column 2i + 1 + n when turned by n. At
// twice the width each column shows twice. Both for any turn n, however the
// centre's decimals round.
TEST(View, EquirectangularOtherWidthsTurnExactly) {
  for (std::int32_t X : {12, 1000, 65534}) {
    const std::int32_t Y = 2;
    const std::vector<std::uint8_t> map = PatternMap(X, Y);
    for (std::int64_t n : {std::int64_t{1}, std::int64_t{5}, std::int64_t{X} / 3 + 1,
                           std::int64_t{-7}, 1 - std::int64_t{X}}) {
      const double lon = 180.0 + 360.0 * static_cast<double>(n) / X;
      for (std::int32_t w : {X / 2, 2 * X}) {
        if (w > kMaxViewSide) continue;
        const ViewGeometry view(Settings(Projection::kEquirectangular, lon, 0, w, Y), X, Y);
        for (std::int32_t i = 0; i < w; ++i) {
          const std::int64_t along = w < X ? 2 * std::int64_t{i} + 1 : i / 2;
          const std::int64_t want = ((along + n) % X + X) % X;
          ASSERT_EQ(view.PixelCell(i, 1), X + want) << X << " n " << n << " w " << w << " i " << i;
        }
      }
    }
  }
}

// Every pixel of an image is the index of the cell PixelCell names, or 0.
TEST(View, ImageHoldsTheCellsIndices) {
  const std::int32_t X = 8, Y = 6;
  std::vector<std::uint8_t> map(48);
  for (int k = 0; k < 48; ++k) map[k] = static_cast<std::uint8_t>(k + 1);  // one index a cell
  for (const ViewSettings& s : {Settings(Projection::kOrthographic, 33, 44, 25, 23),
                                Settings(Projection::kMollweide, 190, -20, 40, 21),
                                Settings(Projection::kMercator, -10, 0, 17, 30),
                                Settings(Projection::kAzimuthal, 90, 90, 9, 9),
                                Settings(Projection::kEquirectangular, 12, 0, 1, 1)}) {
    const ViewGeometry view(s, X, Y);
    const std::vector<std::uint8_t> image = Render(s, map, X, Y);
    int outside = 0;
    for (std::int32_t j = 0; j < s.height; ++j) {
      for (std::int32_t i = 0; i < s.width; ++i) {
        const std::int64_t cell = view.PixelCell(i, j);
        outside += cell < 0;
        ASSERT_EQ(image[std::int64_t{j} * s.width + i], cell < 0 ? 0 : cell + 1);
      }
    }
    if (s.projection == Projection::kOrthographic) {
      EXPECT_GT(outside, 0);
    }
  }
}

// Threads change no byte: the indexed image, the shade and the RGB rows of a
// gridded view at 1, 2, 3, 7 threads and every core.
TEST(View, SameAtEveryThreadCount) {
  const std::int32_t X = 96, Y = 48;
  const std::vector<std::uint8_t> map = PatternMap(X, Y);
  std::vector<std::int32_t> heights(static_cast<std::size_t>(X * Y));
  for (std::size_t k = 0; k < heights.size(); ++k)
    heights[k] = static_cast<std::int32_t>((k * 2654435761u) % 1000);
  std::array<std::int32_t, 49> red{}, green{}, blue{};
  for (int k = 0; k < 49; ++k) red[k] = k * 5, green[k] = 255 - k * 5, blue[k] = k * 3;
  std::vector<std::uint8_t> first;
  for (int threads : {1, 2, 3, 7, AvailableCores()}) {
    std::vector<std::uint8_t> shade(heights.size());
    ComputeShade(heights.data(), X, Y, 0, 999, shade.data(), threads);
    std::vector<std::uint8_t> all = shade;
    for (const ViewSettings& s : {Settings(Projection::kOrthographic, 20, 30, 61, 59, 15),
                                  Settings(Projection::kMollweide, 0, 10, 90, 45, 10),
                                  Settings(Projection::kEquirectangular, 180, 0, 96, 48, 30)}) {
      const std::size_t n = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
      std::vector<std::uint8_t> image(n), image_shade(n);
      RenderView(ViewGeometry(s, X, Y), map.data(), shade.data(), image.data(), image_shade.data(),
                 threads);
      all.insert(all.end(), image.begin(), image.end());
      all.insert(all.end(), image_shade.begin(), image_shade.end());
      const RowSource rows =
          ShadedRows(image.data(), image_shade.data(), s.width, red, green, blue, 16);
      // Water (below 16) keeps its palette colour; background and grid are black.
      for (std::int32_t y = 0; y < s.height; ++y) {
        const std::uint8_t* rgb = rows(y);
        for (std::int32_t x = 0; x < s.width; ++x) {
          const std::uint8_t k =
              image[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                    static_cast<std::size_t>(x)];
          if (k >= 16) continue;
          const std::uint8_t* pixel = rgb + std::ptrdiff_t{3} * x;
          ASSERT_EQ(pixel[0], k == 0 ? 0 : red[k]);
          ASSERT_EQ(pixel[1], k == 0 ? 0 : green[k]);
          ASSERT_EQ(pixel[2], k == 0 ? 0 : blue[k]);
        }
      }
      for (std::int32_t y = s.height - 1; y >= 0; --y)
        all.insert(all.end(), rows(y), rows(y) + std::ptrdiff_t{3} * s.width);
    }
    if (first.empty()) {
      first = all;
    } else {
      EXPECT_EQ(all, first) << threads << " threads";
    }
  }
}

// RGB rows: water, background and grid keep their palette colour; land is its
// colour times its shade over 128, clamped.
TEST(View, ShadedRowsLightOnlyTheLand) {
  std::array<std::int32_t, 49> red{}, green{}, blue{};
  // Index 0 is black whatever the palette holds.
  for (int k = 0; k < 49; ++k) red[k] = 200, green[k] = 100, blue[k] = k;
  // Index, shade.
  const std::uint8_t image[] = {0, 5, 15, 16, 16, 31, 40, 16};
  const std::uint8_t shade[] = {250, 200, 0, 128, 64, 255, 0, 192};
  const RowSource rows = ShadedRows(image, shade, 8, red, green, blue, 16);
  const std::uint8_t* row = rows(0);
  const std::uint8_t want[] = {0,   0,  0, 200, 100, 5,  200, 100, 15, 200, 100, 16,
                               100, 50, 8, 255, 199, 62, 0,   0,   0,  255, 150, 24};
  EXPECT_EQ(std::vector<std::uint8_t>(row, row + 24), std::vector<std::uint8_t>(want, want + 24));
  const RowSource plain = IndexedRows(image, 4);
  EXPECT_EQ(plain(1), image + 4);
}

// Every index (inside the palette and beyond it) with every shade, against the
// rule written out pixel by pixel: the rows' table gives exactly its colours.
TEST(View, ShadedRowsGiveTheRuleForEveryIndexAndShade) {
  for (const std::size_t size : {std::size_t{49}, std::size_t{51}}) {
    std::vector<std::int32_t> red(size), green(size), blue(size);
    for (std::size_t k = 0; k < size; ++k) {
      red[k] = static_cast<std::int32_t>((37 * k + 11) % 256);
      green[k] = static_cast<std::int32_t>(255 - k);
      blue[k] = static_cast<std::int32_t>((k * k) % 256);
    }
    std::vector<std::uint8_t> image(std::size_t{256} * 256), shade(std::size_t{256} * 256);
    for (std::size_t y = 0; y < 256; ++y) {
      for (std::size_t x = 0; x < 256; ++x) {
        image[y * 256 + x] = static_cast<std::uint8_t>(y);
        shade[y * 256 + x] = static_cast<std::uint8_t>(x);
      }
    }
    const RowSource rows = ShadedRows(image.data(), shade.data(), 256, red, green, blue, 16);
    for (std::int32_t y = 0; y < 256; ++y) {
      const std::uint8_t* row = rows(y);
      for (std::int32_t x = 0; x < 256; ++x) {
        const std::int32_t k = y;
        std::array<int, 3> want{};
        if (k != 0 && static_cast<std::size_t>(k) < size) {
          const std::uint8_t lit =
              k < 16 || k >= kViewPaletteSize ? kFlatShade : static_cast<std::uint8_t>(x);
          const std::array<std::int32_t, 3> c = {red[static_cast<std::size_t>(k)],
                                                 green[static_cast<std::size_t>(k)],
                                                 blue[static_cast<std::size_t>(k)]};
          for (int i = 0; i < 3; ++i) want[i] = std::min(255, (c[i] * lit + 64) / 128);
        }
        for (int i = 0; i < 3; ++i) {
          ASSERT_EQ(row[3 * x + i], want[i]) << size << " index " << k << " shade " << x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace faultmap
