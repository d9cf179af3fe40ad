#include "classify/icecaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "terrain/test_raster.h"

namespace faultmap {
namespace {

using Rows = std::vector<std::string>;
using Cells = std::vector<std::int32_t>;
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
// FilledPixels before a stage that is expected to leave it alone.
constexpr std::int64_t kUntouched = -7;

std::vector<std::int32_t> Numbers(const std::string& row) {
  std::istringstream in(row);
  std::vector<std::int32_t> out;
  for (std::int32_t v; in >> v;) out.push_back(v);
  return out;
}

// A raster drawn as text: one string per row, top row first, cells separated
// by blanks. It is the shared raster while the object lives.
class Drawing {
 public:
  explicit Drawing(const Rows& rows)
      : raster_(static_cast<std::int32_t>(Numbers(rows.at(0)).size()),
                static_cast<std::int32_t>(rows.size())) {
    for (std::int32_t y = 0; y < YRange; ++y) {
      const auto row = Numbers(rows[y]);
      EXPECT_EQ(static_cast<std::int32_t>(row.size()), XRange) << "row " << y;
      for (std::int32_t x = 0; x < XRange && x < static_cast<std::int32_t>(row.size()); ++x) {
        raster_.at(x, y) = row[x];
      }
    }
  }
  Rows Picture() {
    Rows rows;
    for (std::int32_t y = 0; y < YRange; ++y) {
      std::string row;
      for (std::int32_t x = 0; x < XRange; ++x) {
        if (x > 0) row += ' ';
        row += std::to_string(raster_.at(x, y));
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  ScopedRaster raster_;
};

// Runs the stage on a drawn raster; returns the picture and the final count.
struct Outcome {
  Rows picture;
  std::int64_t FilledPixels;
};
Outcome Freeze(const Rows& rows, std::int32_t PercentIce) {
  Drawing map(rows);
  FilledPixels = kUntouched;
  AddIceCaps(PercentIce);
  return {map.Picture(), FilledPixels};
}

// One FloodFill4 on a drawn raster, counted from 0.
Outcome Fill(const Rows& rows, int x, int y, int OldColor) {
  Drawing map(rows);
  FilledPixels = 0;
  FloodFill4(x, y, OldColor);
  return {map.Picture(), FilledPixels};
}

// The rasters below are drawn as text, one row a line.
// clang-format off
TEST(IceCaps, WorkedExample) {
  const Outcome out = Freeze({"5 5 20 5",
                              "5 20 20 7",
                              "7 7 20 7"},
                             25);
  EXPECT_EQ(out.picture, (Rows{"32 32 20 32",
                               "32 20 20 32",
                               "32 32 20 32"}));
  // The count of the bottom-up sweep alone: it restarted at 0.
  EXPECT_EQ(out.FilledPixels, 4);
}

TEST(IceCaps, Budgets) {
  const Rows mixed = {"5 5 20 5",
                      "5 20 20 7",
                      "7 7 20 7"};
  const Rows frozen = {"32 32 37 32",
                       "32 37 37 32",
                       "32 32 37 32"};
  struct Case {
    const char* what;
    Rows rows;
    std::int32_t PercentIce;
    Rows expected;
    std::int64_t filled;
  };
  const Case cases[] = {
      {"zero", mixed, 0, mixed, kUntouched},
      {"negative", mixed, -1, mixed, kUntouched},
      {"most negative", mixed, kMin32, mixed, kUntouched},
      {"1% of 12 cells truncates to 0", mixed, 1, mixed, kUntouched},
      {"8% of 12 cells truncates to 0", mixed, 8, mixed, kUntouched},
      {"109% of 12 cells is 13, above the map", mixed, 109, mixed, kUntouched},
      {"200%", mixed, 200, mixed, kUntouched},
      {"largest percentage", mixed, kMax32, mixed, kUntouched},
      // The whole map, never exceeded: water 32, land k + 17, nothing left below.
      {"100%", mixed, 100, frozen, 0},
      // 1212 / 100 truncates to the number of cells, which the guard lets through.
      {"101% of 12 cells is 12", mixed, 101, frozen, 0},
      // Budget 1: a count equal to it goes on, two single cells end the sweep.
      {"budget 1, single cells",
       {"1 2 3 4",
        "4 4 4 4",
        "4 4 4 4"},
       9,
       {"32 32 3 4",
        "32 32 32 32",
        "32 32 32 32"},
       8},
      {"budget 1, first region of two",
       {"1 2 3 4",
        "1 4 4 4",
        "4 4 4 4"},
       9,
       {"32 2 3 4",
        "32 32 32 32",
        "32 32 32 32"},
       7},
  };
  for (const Case& c : cases) {
    const Outcome out = Freeze(c.rows, c.PercentIce);
    EXPECT_EQ(out.picture, c.expected) << c.what;
    EXPECT_EQ(out.FilledPixels, c.filled) << c.what;
  }
  // Above 100 per cent on a map of 100 cells or more: no ice.
  const Rows wide(10, "5 5 5 5 5 5 5 5 5 5");
  EXPECT_EQ(Freeze(wide, 101).picture, wide);
  EXPECT_EQ(Freeze(wide, 100).picture, Rows(10, "32 32 32 32 32 32 32 32 32 32"));
}

TEST(IceCaps, ColumnsWrapBothWays) {
  const Rows map = {"3 3 3 3 3",
                    "20 3 3 3 20",
                    "3 3 3 3 20"};
  const Rows expected = {"3 3 3 3 3",
                         "37 3 3 3 37",
                         "3 3 3 3 37"};
  // From column 0 leftward into column 4, and from column 4 rightward into 0.
  for (int start_x : {0, 4}) {
    const Outcome out = Fill(map, start_x, 1, 20);
    EXPECT_EQ(out.picture, expected) << "from column " << start_x;
    EXPECT_EQ(out.FilledPixels, 3);
  }
  const Outcome up = Fill(map, 4, 2, 20);
  EXPECT_EQ(up.picture, expected);
}

TEST(IceCaps, RowZeroIsEnteredOnlyFromItself) {
  const Rows flat = {"5 5 5",
                     "5 5 5",
                     "5 5 5"};
  const Outcome below = Fill(flat, 1, 1, 5);
  EXPECT_EQ(below.picture, (Rows{"5 5 5",
                                 "32 32 32",
                                 "32 32 32"}));
  EXPECT_EQ(below.FilledPixels, 6);
  EXPECT_EQ(Fill(flat, 2, 2, 5).picture, below.picture);
  EXPECT_EQ(Fill(flat, 1, 0, 5).FilledPixels, 9);

  // Down from row 0 is a move, back up from row 1 is not: (2, 0) stays.
  const Outcome down = Fill({"5 7 5 7",
                             "5 5 5 5"},
                            0, 0, 5);
  EXPECT_EQ(down.picture, (Rows{"32 7 5 7",
                                "32 32 32 32"}));
  EXPECT_EQ(down.FilledPixels, 5);
}

TEST(IceCaps, FillLeavesOtherValuesAlone) {
  const Rows map = {"5 5",
                    "5 5"};
  struct Case {
    int x, y, OldColor;
  };
  // A start cell of another value, ice as the old colour, a cell off the map.
  for (Case c : {Case{0, 0, 6}, Case{0, 0, 32}, Case{0, 0, kMax32}, Case{2, 0, 5},
                 Case{0, 2, 5}, Case{-1, 0, 5}, Case{0, -1, 5}}) {
    const Outcome out = Fill(map, c.x, c.y, c.OldColor);
    EXPECT_EQ(out.picture, map) << c.x << "," << c.y << " " << c.OldColor;
    EXPECT_EQ(out.FilledPixels, 0);
  }
}

TEST(IceCaps, BottomUpSweepNeverTouchesRowZero) {
  // The top-down sweep stops inside row 0; the 4 at (3, 0) borders the 4s below,
  // which the bottom-up sweep freezes, and stays.
  EXPECT_EQ(Freeze({"1 2 3 4",
                    "4 4 4 4",
                    "4 4 4 4"},
                   9)
                .picture,
            (Rows{"32 32 3 4",
                  "32 32 32 32",
                  "32 32 32 32"}));
}

TEST(IceCaps, OneRowOrOneColumn) {
  struct Case {
    const char* what;
    Rows rows;
    std::int32_t PercentIce;
    Rows expected;
  };
  const Case cases[] = {
      // One row: only the top-down sweep visits anything.
      {"row, budget 1", {"1 20 3 31 5"}, 20, {"32 37 3 31 5"}},
      {"row, whole", {"1 20 3 31 5"}, 100, {"32 37 32 48 32"}},
      // One column: a cell is its own left and right neighbour.
      {"column, budget 1", {"3", "3", "20", "7", "7"}, 20, {"32", "32", "20", "32", "32"}},
      {"column, whole", {"3", "3", "20", "7", "7"}, 100, {"32", "32", "37", "32", "32"}},
      {"single cell", {"16"}, 100, {"33"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Freeze(c.rows, c.PercentIce).picture, c.expected) << c.what;

  const Outcome self = Fill({"5"}, 0, 0, 5);
  EXPECT_EQ(self.picture, Rows{"32"});
  EXPECT_EQ(self.FilledPixels, 1);
  // Two columns: left and right are the same neighbour.
  const Outcome pair = Fill({"5 5", "5 5", "5 9"}, 1, 1, 5);
  EXPECT_EQ(pair.picture, (Rows{"5 5", "32 32", "32 9"}));
  EXPECT_EQ(pair.FilledPixels, 3);
}

TEST(IceCaps, CapsMeet) {
  // The top cap of 5s reaches the bottom row; the bottom-up sweep starts at no
  // ice, counts only its own 7s and stops at the top cap.
  const Outcome out = Freeze({"5 5 5 5",
                              "5 7 7 5",
                              "5 7 7 5"},
                             9);
  EXPECT_EQ(out.picture, Rows(3, "32 32 32 32"));
  EXPECT_EQ(out.FilledPixels, 4);
}

TEST(IceCaps, RegionOfMillionsOfCells) {
  ScopedRaster raster(4000, 1000);
  std::fill(raster.cells().begin(), raster.cells().end(), 20);
  FilledPixels = 0;
  FloodFill4(1234, 567, 20);
  EXPECT_EQ(FilledPixels, 4000 * 999);
  for (std::int32_t x = 0; x < XRange; ++x) {
    ASSERT_EQ(raster.at(x, 0), 20) << x;
    for (std::int32_t y = 1; y < YRange; ++y) ASSERT_EQ(raster.at(x, y), 37) << x << "," << y;
  }
  FloodFill4(0, 0, 20);
  EXPECT_EQ(FilledPixels, 4000 * 1000);

  std::fill(raster.cells().begin(), raster.cells().end(), 3);
  AddIceCaps(1);
  EXPECT_TRUE(std::all_of(raster.cells().begin(), raster.cells().end(),
                          [](std::int32_t v) { return v == 32; }));
}

TEST(IceCaps, WindingRegion) {
  // Full rows of 9 joined by one cell per row between them, alternately at the
  // right and the left end: a single path of about two million cells through
  // short vertical runs.
  ScopedRaster raster(1000, 2001);
  std::int64_t nines = 0;
  for (std::int32_t y = 0; y < YRange; ++y) {
    for (std::int32_t x = 0; x < XRange; ++x) {
      const bool joint = x == ((y / 2) % 2 ? 0 : XRange - 1);
      const std::int32_t v = y % 2 == 0 || joint ? 9 : 4;
      raster.at(x, y) = v;
      nines += v == 9;
    }
  }
  FilledPixels = 0;
  FloodFill4(500, 2000, 9);
  EXPECT_EQ(FilledPixels, nines - XRange);  // all but row 0
  for (std::int32_t y = 0; y < YRange; ++y) {
    for (std::int32_t x = 0; x < XRange; ++x) {
      const std::int32_t v = raster.at(x, y);
      ASSERT_TRUE(v == 4 || (y == 0 ? v == 9 : v == 32)) << x << "," << y << " " << v;
    }
  }
}

// The fill and the stage written as plainly as they can be, recursion and all,
// for small rasters.
struct Plain {
  std::int32_t width, height;
  Cells cells;  // column by column
  std::int64_t filled = 0;

  std::int32_t& at(std::int32_t x, std::int32_t y) { return cells[std::size_t(x) * height + y]; }

  void FloodFill(std::int32_t x, std::int32_t y, std::int32_t old) {
    std::int32_t& v = at(x, y);
    if (v != old) return;
    v = v < 16 ? 32 : v + 17;
    ++filled;
    if (y - 1 > 0) FloodFill(x, y - 1, old);
    if (y + 1 < height) FloodFill(x, y + 1, old);
    FloodFill(x == 0 ? width - 1 : x - 1, y, old);
    FloodFill(x == width - 1 ? 0 : x + 1, y, old);
  }

  // Returns false where the sweep must end.
  bool Visit(std::int32_t x, std::int32_t y, std::int64_t budget) {
    if (at(x, y) < 32) FloodFill(x, y, at(x, y));
    return filled <= budget;
  }

  void IceCaps(std::int32_t percent) {
    const std::int64_t cells_count = std::int64_t{width} * height;
    const std::int64_t budget = std::int64_t{percent} * cells_count / 100;
    if (budget <= 0 || cells_count < budget) return;
    filled = 0;
    for (std::int32_t y = 0; y < height; ++y) {
      bool go_on = true;
      for (std::int32_t x = 0; x < width && go_on; ++x) go_on = Visit(x, y, budget);
      if (!go_on) break;
    }
    filled = 0;
    for (std::int32_t y = height - 1; y >= 1; --y) {
      bool go_on = true;
      for (std::int32_t x = 0; x < width && go_on; ++x) go_on = Visit(x, y, budget);
      if (!go_on) break;
    }
  }
};

Plain RandomRaster(std::mt19937& gen) {
  Plain p;
  p.width = std::uniform_int_distribution<std::int32_t>(1, 8)(gen);
  p.height = std::uniform_int_distribution<std::int32_t>(1, 8)(gen);
  // Few values, so that regions grow large and wind about.
  const std::int32_t kinds = std::uniform_int_distribution<std::int32_t>(1, 4)(gen);
  const std::int32_t values[] = {3, 16, 31, 15};
  std::uniform_int_distribution<std::int32_t> pick(0, kinds - 1);
  p.cells.resize(std::size_t(p.width) * p.height);
  for (auto& v : p.cells) v = values[pick(gen)];
  return p;
}

TEST(IceCaps, FillMatchesPlainFill) {
  std::mt19937 gen(777);
  for (int trial = 0; trial < 5000; ++trial) {
    Plain plain = RandomRaster(gen);
    ScopedRaster raster(plain.width, plain.height);
    raster.cells() = plain.cells;
    // Several fills in a row, so that later ones meet ice.
    for (int k = 0; k < 3; ++k) {
      const std::int32_t x = std::uniform_int_distribution<std::int32_t>(0, plain.width - 1)(gen);
      const std::int32_t y = std::uniform_int_distribution<std::int32_t>(0, plain.height - 1)(gen);
      const std::int32_t old = plain.at(x, y);
      if (old < 32) plain.FloodFill(x, y, old);
      FilledPixels = 0;
      FloodFill4(x, y, old);
      ASSERT_EQ(FilledPixels, plain.filled) << "trial " << trial << " fill " << k;
      ASSERT_EQ(raster.cells(), plain.cells) << "trial " << trial << " fill " << k;
      plain.filled = 0;
    }
  }
}

TEST(IceCaps, StageMatchesPlainStage) {
  std::mt19937 gen(4242);
  for (int trial = 0; trial < 5000; ++trial) {
    Plain plain = RandomRaster(gen);
    const std::int32_t percent = std::uniform_int_distribution<std::int32_t>(-5, 110)(gen);
    ScopedRaster raster(plain.width, plain.height);
    raster.cells() = plain.cells;
    plain.filled = kUntouched;
    plain.IceCaps(percent);
    FilledPixels = kUntouched;
    AddIceCaps(percent);
    ASSERT_EQ(raster.cells(), plain.cells) << "trial " << trial << " percent " << percent;
    ASSERT_EQ(FilledPixels, plain.filled) << "trial " << trial << " percent " << percent;
  }
}

// clang-format on

}  // namespace
}  // namespace faultmap
