// How a view looks: the colour scheme that gives each colour index its colour,
// a colour table that colours each cell by its height instead, and the light
// that shades the relief.
//
// The named schemes recolour the map's classes: the indices stay those of the
// map (0 black, 1-15 water deep to shallow, 16-31 land coast to peaks, 32-48
// ice, and the lake and river indices after them), only the palette changes, so
// a GIF or an indexed PNG keeps one byte a pixel and the map itself is still
// written straight from the planet. A colour table, in the text format that
// terrain tools read for their colour relief, colours each cell by its own
// height: an indexed file takes the nearest stop's index (the table is the
// palette), a shaded view the colour interpolated between the stops around it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "faultmap/types.h"

namespace faultmap {

/// The named colour schemes.
enum class ColourScheme {
  kClassic,  ///< the program's own 49 colours, the default and the dialogue's
  kAtlas,    ///< hypsometric tints over blue depths, the ice white
  kGrey,     ///< shades of grey: dark water, lighter land, white ice
  kBiome,    ///< the climate's biomes (faultmap/climate.h), each in its own colour
};

/// One row of the colour schemes' table.
struct ColourSchemeInfo {
  ColourScheme scheme;
  const char* name;     ///< as --colours takes it
  const char* summary;  ///< for the help
};
inline constexpr ColourSchemeInfo kColourSchemes[] = {
    {ColourScheme::kClassic, "classic", "the program's own colours"},
    {ColourScheme::kAtlas, "atlas", "hypsometric tints and blue depths"},
    {ColourScheme::kGrey, "grey", "shades of grey"},
    {ColourScheme::kBiome, "biome", "the biomes of the climate"},
};

/// The table's row of a scheme.
const ColourSchemeInfo& InfoOf(ColourScheme scheme);
/// The row of the given name (exactly as the table has it), or null.
const ColourSchemeInfo* ColourSchemeNamed(std::string_view name);
/// The schemes' names as a phrase: "classic, atlas or grey".
std::string ColourSchemeList();

/// The most colours an indexed file holds, and so the most a colour table may
/// give one: black (index 0, the grid and, without an `nv` line, the
/// background), the stops, and the `nv` colour.
inline constexpr int kMaxIndexedColours = 256;

/// One line of a colour table: a height and its colour.
struct ColourStop {
  /// The height above sea level in fault steps (negative below it), or, when
  /// `percent`, per cent of the height range from the lowest height (0) to the
  /// highest (100).
  double value = 0.0;
  bool percent = false;
  std::uint8_t red = 0, green = 0, blue = 0;
  /// Read and kept, but every file the program writes is opaque.
  std::uint8_t alpha = 255;
  /// The table's line it was read from, 1 for the first.
  std::int32_t line = 0;
};

/// A colour table: its stops in the order of its lines, and the colour of the
/// cells with no data (in this program, the pixels outside a view's outline).
struct ColourTable {
  std::vector<ColourStop> stops;
  bool has_no_data = false;
  ColourStop no_data;
  /// True when the table has no stop: no table at all.
  bool empty() const { return stops.empty(); }
  /// The colours the table gives an indexed file: black, the stops, the `nv` colour.
  std::int32_t IndexedColours() const {
    return 1 + static_cast<std::int32_t>(stops.size()) + (has_no_data ? 1 : 0);
  }
};

/// Reads a colour table from its text: one entry a line, `VALUE COLOUR`, where
/// VALUE is a height in fault steps above sea level (a decimal number, negative
/// below it), a percentage of the height range (`50%`) or `nv` (no data), and
/// COLOUR is red, green and blue (0-255) and optionally alpha, separated by
/// blanks, tabs, commas or colons, or one of the names white, black, red, green,
/// blue, yellow, magenta and cyan. Blank lines and lines starting with '#' are
/// skipped; the lines may come in any order. On a malformed line, or a table
/// without a stop, `table` is left empty and the result is kInvalidArgument
/// with a message naming the line ("line 3: '12 0 0' has no blue").
Result ParseColourTable(std::string_view text, ColourTable& table);

/// ParseColourTable of the file at `path`: kInvalidArgument, with errno, when
/// it cannot be read.
Result ReadColourTable(const std::string& path, ColourTable& table);

/// The first stop of `table` that an indexed file has no room for (its line's
/// message, "line 256: ..."), or an empty string when every colour fits.
std::string IndexedColoursProblem(const ColourTable& table);

/// Where the light of the relief shading comes from, and how steep the relief looks.
struct Light {
  /// Degrees clockwise from north, 0 to 360: 315 lights from the north-west.
  double azimuth = 315.0;
  /// Degrees above the horizon, more than 0 to 90.
  double altitude = 45.0;
  /// The heights' scale in the slopes, more than 0 to kMaxExaggeration.
  double exaggeration = 1.0;
};

/// The most a relief may be exaggerated: beyond it every slope is a cliff.
inline constexpr double kMaxExaggeration = 1000.0;

/// The problem with `light` in the program's words, or null when it is in range.
const char* LightProblem(const Light& light);

}  // namespace faultmap
