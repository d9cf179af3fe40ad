/*
 * Checks the shared palette entry by entry against colours written out by hand for indices 0 to 31
 * and against a grey formula for 32 to 48, so the two loops together cover all 49 entries.
 */
#include "classify/palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

namespace faultmap {
namespace {

TEST(Palette, IsTheTable) {
  // Three channels of 49 entries each, nothing else.
  static_assert(std::extent_v<decltype(Palette::Red)> == 49 &&
                sizeof(Palette) == 3 * sizeof(Palette::Red));
  const Palette& p = kPalette;
  // Each row carries its own index, so it is checked against the entry it names, not its position:
  // {19, 119, 170, 0} expects Red[19] to be 119.
  struct Colour {
    int index, r, g, b;
  };
  // Black, then the water and land bands colour by colour.
  const Colour table[] = {
      {0, 0, 0, 0},        {1, 0, 0, 68},       {2, 0, 17, 102},     {3, 0, 51, 136},
      {4, 0, 85, 170},     {5, 0, 119, 187},    {6, 0, 153, 221},    {7, 0, 204, 255},
      {8, 34, 221, 255},   {9, 68, 238, 255},   {10, 102, 255, 255}, {11, 119, 255, 255},
      {12, 136, 255, 255}, {13, 153, 255, 255}, {14, 170, 255, 255}, {15, 187, 255, 255},
      {16, 0, 68, 0},      {17, 34, 102, 0},    {18, 34, 136, 0},    {19, 119, 170, 0},
      {20, 187, 221, 0},   {21, 255, 187, 34},  {22, 238, 170, 34},  {23, 221, 136, 34},
      {24, 204, 136, 34},  {25, 187, 102, 34},  {26, 170, 85, 34},   {27, 153, 85, 34},
      {28, 136, 68, 34},   {29, 119, 51, 34},   {30, 85, 51, 17},    {31, 68, 34, 0},
  };
  // EXPECT rather than ASSERT lets the loop run on after a mismatch, so one run lists every wrong
  // entry.
  for (const Colour& c : table) {
    EXPECT_EQ(p.Red[c.index], c.r) << "index " << c.index;
    EXPECT_EQ(p.Green[c.index], c.g) << "index " << c.index;
    EXPECT_EQ(p.Blue[c.index], c.b) << "index " << c.index;
  }
  // Ice: white over water, then greys darkening with the land beneath.
  for (int i = 32; i <= 48; ++i) {
    // All three channels share one value, which makes the colour grey: index 33 gives 415 - 165 =
    // 250.
    EXPECT_EQ(p.Red[i], 415 - 5 * i) << "index " << i;
    EXPECT_EQ(p.Green[i], 415 - 5 * i) << "index " << i;
    EXPECT_EQ(p.Blue[i], 415 - 5 * i) << "index " << i;
  }
  EXPECT_EQ(p.Red[32], 255);
  EXPECT_EQ(p.Red[48], 175);
}

}  // namespace
}  // namespace faultmap
