// The palettes of the colour schemes and of colour tables, and the colours a
// table gives the cells by their heights. A scheme recolours the map's classes;
// a table reads each cell's height (see faultmap/appearance.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "faultmap/appearance.h"
#include "faultmap/water.h"

namespace faultmap {

/// The colour indices a scheme's palette covers: the map's 0-48, and after them
/// the water layer's lakes (kLakeIndex) and rivers (kRiverIndex).
constexpr std::int32_t kSchemeIndices = kWaterPaletteColours;

/// A palette as the writers take it: 1 to 256 entries, each channel 0-255.
struct ViewPalette {
  std::vector<std::int32_t> red, green, blue;
  std::int32_t size() const { return static_cast<std::int32_t>(red.size()); }
};

/// The palette of a scheme: for classic exactly the map's own (kPalette, its
/// kPaletteSize entries, so that its files keep every byte); for the others
/// kSchemeIndices entries, lakes and rivers included.
ViewPalette SchemePalette(ColourScheme scheme);

/// A colour table's stops as a view uses them: heights above sea level, lowest
/// first (stops of one height in the table's order), each with its colour.
struct ResolvedTable {
  std::vector<double> values;
  std::vector<std::array<std::uint8_t, 3>> colours;
  bool has_no_data = false;
  std::array<std::uint8_t, 3> no_data{};
  /// The palette index of the `nv` colour in an indexed file (0, black, without one).
  std::int32_t no_data_index = 0;
};

/// The table's stops resolved for heights from `low` to `high` above sea level
/// (a percentage p becomes low + p (high - low) / 100) and sorted. A table with
/// no stop gives no stop.
ResolvedTable ResolveTable(const ColourTable& table, double low, double high);

/// The palette of an indexed file coloured by `table`: 0 black, then the stops
/// lowest first (index 1 + i for table.values[i]), then the `nv` colour. Only
/// the first kMaxIndexedColours entries are kept.
ViewPalette TablePalette(const ResolvedTable& table);

/// The palette index (1 + i) of the stop nearest to the height v above sea
/// level; of two as near, the lower. Needs a stop.
std::int32_t NearestStop(const ResolvedTable& table, double v);

/// The colour at v: the stops' colours interpolated linearly, channel by channel
/// and rounded to the nearest (halves away from zero), between the stops around
/// it; below the lowest stop the lowest's colour, above the highest the
/// highest's, at a stop exactly its own (the last of several at one height).
std::array<std::uint8_t, 3> TableColour(const ResolvedTable& table, double v);

/// For each cell of heights (row by row, X * Y values) its NearestStop index
/// (into index, X * Y bytes) or its TableColour (into rgb, 3 * X * Y bytes),
/// the height above sea level being heights[k] - sea_level. Either output may
/// be null. Works on up to ThreadCount threads; the result does not depend on
/// how many.
void ColourCells(const ResolvedTable& table, const std::int32_t* heights, std::int64_t sea_level,
                 std::int32_t X, std::int32_t Y, std::uint8_t* index, std::uint8_t* rgb,
                 int ThreadCount);

}  // namespace faultmap
