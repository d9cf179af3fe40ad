/*
 * Checks the lookups and phrases against the tables themselves. Rows are compared by address, so a
 * lookup has to return the table's own row and not an equal copy. The expected names and phrases
 * are written out as text, so adding, renaming or reordering a row means updating them here too.
 */
#include <gtest/gtest.h>

#include <string>

#include "faultmap/types.h"

namespace faultmap {
namespace {

// Every row is found from its own value, so the position-based lookups and the
// tables' order agree.
TEST(Choices, EveryRowIsItsValuesRow) {
  for (const MapFormatInfo& row : kMapFormats) EXPECT_EQ(&InfoOf(row.format), &row) << row.name;
  for (const HeightmapFormatInfo& row : kHeightmapFormats) {
    EXPECT_EQ(&InfoOf(row.format), &row) << row.name;
  }
  for (const ProjectionInfo& row : kProjections) {
    EXPECT_EQ(&InfoOf(row.projection), &row) << row.name;
    EXPECT_EQ(ProjectionNamed(row.name), &row);
  }
  // Names are matched with their letter case, and an empty name finds no row.
  EXPECT_EQ(MapFormatNamed("png"), &kMapFormats[1]);
  EXPECT_EQ(MapFormatNamed("PNG"), nullptr);
  EXPECT_EQ(ProjectionNamed("Mollweide"), nullptr);
  EXPECT_EQ(ProjectionNamed(""), nullptr);
}

TEST(Choices, FormatByExtensionInAnyLetterCase) {
  struct Case {
    const char* name;
    const char* heightmap;  // the heightmap format's name, or null for none
    const char* map;        // the map format's name, or null for none
  };
  // Only the text from the last dot counts: "h.png.txt" ends in ".txt", "png" has no dot, and
  // "dir.gif/x" yields ".gif/x". The match is on the whole extension, so "earth.tiff" is not taken
  // for ".tif".
  const Case cases[] = {
      {"map.png", "png", "png"},       {"MAP.PNG", "png", "png"},
      {"a.b.Pgm", "pgm", nullptr},     {"dir.png/h.r16", "r16", nullptr},
      {"h.R16", "r16", nullptr},       {"h.gif", nullptr, "gif"},
      {"x.GiF", nullptr, "gif"},       {"png", nullptr, nullptr},
      {"h.png.txt", nullptr, nullptr}, {"", nullptr, nullptr},
      {"h.", nullptr, nullptr},        {"dir.gif/x", nullptr, nullptr},
      {"earth.TIF", "tif", "tif"},     {"earth.tiff", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const HeightmapFormatInfo* h = HeightmapFormatOfName(c.name);
    // The word "none" stands for null on both sides, so a missing row compares as text and no
    // string is built from a null pointer.
    EXPECT_EQ(h != nullptr ? std::string(h->name) : "none", c.heightmap ? c.heightmap : "none")
        << c.name;
    const MapFormatInfo* m = MapFormatOfName(c.name);
    EXPECT_EQ(m != nullptr ? std::string(m->name) : "none", c.map ? c.map : "none") << c.name;
  }
}

TEST(Choices, PhrasesListEveryValue) {
  EXPECT_EQ(ExtensionList(kMapFormats), ".gif, .png or .tif");
  EXPECT_EQ(ExtensionList(kHeightmapFormats), ".png, .pgm, .r16, .pfm or .tif");
  EXPECT_EQ(ProjectionList(), "equirectangular, orthographic, mollweide, mercator or azimuthal");
}

}  // namespace
}  // namespace faultmap
