// The planet's climate: a mean annual temperature and precipitation for every
// cell, the biome they give each land cell on the Whittaker diagram, ice caps
// frozen where it is coldest, and the layers as files. Part of faultmap.h,
// which includes it; include faultmap.h, not this file alone.
//
// The climate is read off the made planet (its heights, sea level and colour
// classes) and nothing else: the same planet and the same options give the same
// layers, to the last bit, at any number of threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "faultmap/types.h"

namespace faultmap {

class Planet;
class View;
struct Colour;
struct ViewOptions;
struct WriteOptions;

/// How the ice caps are laid.
enum class IceModel {
  kClassic,  ///< regions of one colour index flooded from the poles: the dialogue's
  kClimate,  ///< the coldest cells of each hemisphere by the temperature layer
};

/// The temperature falls by this much, in degrees Celsius, per kilometre above
/// sea level.
inline constexpr double kLapseRate = 6.5;

/// What the climate is made of. The defaults are Earth's, roughly.
struct ClimateOptions {
  /// Compute the temperature, precipitation and biome layers (4 + 4 + 1 bytes a
  /// cell kept, and 4 more while they are made unless the planet keeps smooth
  /// heights). kClimate ice computes them whatever this says.
  bool enabled = false;
  /// Mean annual temperatures at sea level on the equator and at the poles, in
  /// degrees Celsius, each -100 to 100 (kInvalidArgument otherwise).
  double equator = 27.0;
  double pole = -20.0;
  /// How high the highest point of the heights stands above the deepest, in
  /// kilometres: more than 0, at most 100 (kInvalidArgument otherwise).
  double relief_km = 10.0;
  /// The ice caps' model; kClassic leaves the classes as without a climate.
  IceModel ice = IceModel::kClassic;
};

/// The classes of the biome layer, one byte a cell. kNone marks no cell (the
/// background and grid of a view); every cell of a made planet has one of the
/// others.
enum class Biome : std::uint8_t {
  kNone = 0,
  kOcean,                    ///< water below the sea level
  kIce,                      ///< ice over land or water
  kTundra,                   ///< below -5 degrees C
  kBorealForest,             ///< -5 to 5 degrees C, 250 mm a year or more
  kTemperateGrassland,       ///< -5 to 20 degrees C, less than 250 mm (grassland and cold desert)
  kWoodland,                 ///< 5 to 20 degrees C, 250 to 750 mm (woodland and shrubland)
  kTemperateSeasonalForest,  ///< 5 to 20 degrees C, 750 to 2000 mm
  kTemperateRainforest,      ///< 5 to 20 degrees C, 2000 mm or more
  kSubtropicalDesert,        ///< 20 degrees C or more, less than 500 mm
  kSavanna,                  ///< 20 degrees C or more, 500 to 1500 mm
  kTropicalSeasonalForest,   ///< 20 degrees C or more, 1500 to 2500 mm
  kTropicalRainforest,       ///< 20 degrees C or more, 2500 mm or more
};
/// The number of Biome values, kNone included: the biome palette's entries.
inline constexpr int kBiomeCount = 13;

/// The biome of a land cell of mean annual `temperature` (degrees C) and
/// `precipitation` (mm a year) on the Whittaker diagram, read as bands of
/// temperature split by precipitation. Each boundary belongs to the warmer
/// and the wetter side: 5 degrees C is temperate, 250 mm is not dry. Any
/// values; a NaN counts as below every boundary.
Biome WhittakerBiome(double temperature, double precipitation);

/// The biome's name in lower case ("boreal forest"); "none" for kNone and for
/// values outside the enum.
std::string_view BiomeName(Biome biome);

/// The biome's fixed colour in the biome view and the biome map; black for
/// kNone and for values outside the enum.
Colour BiomeColour(Biome biome);

/// The mean annual temperature at sea level at `latitude` degrees (-90 to 90):
/// pole + (equator - pole) cos(latitude), the annual mean of the noon sun's
/// height flattened as the air and sea carry heat poleward.
double SeaLevelTemperature(double latitude, const ClimateOptions& options);

/// The layers of the climate, each written as a file of its own.
enum class ClimateLayer { kTemperature, kPrecipitation, kBiome };

/// The layers' file formats: 16-bit samples spanning the layer's range (whose
/// ends and unit the PNG's text carries), the floats themselves, or (the biome
/// layer) an indexed PNG whose text names the classes.
enum class LayerFormat { kPng, kPfm };

/// One row of the layer formats' table.
struct LayerFormatInfo {
  LayerFormat format;
  const char* name;
  const char* extension;  ///< lower case, with its dot
  bool classes;           ///< can hold the biome layer
};
inline constexpr LayerFormatInfo kLayerFormats[] = {
    {LayerFormat::kPng, "png", ".png", true},
    {LayerFormat::kPfm, "pfm", ".pfm", false},
};

/// The row whose extension ends `file_name` (in any letter case), or null.
const LayerFormatInfo* LayerFormatOfName(std::string_view file_name);
/// The extensions as a phrase: ".png or .pfm".
std::string ExtensionList(std::span<const LayerFormatInfo> table);

/// Writes a layer of the made planet to `stream` and closes it (in every case
/// but a null one). The temperature (degrees C) and precipitation (mm a year)
/// as a 16-bit greyscale PNG, sample s standing for Min + s (Max - Min) / 65535
/// (the nearest sample to each value), with tEXt chunks after the options'
/// text: Layer, Unit, Min and Max; or as a PFM of the floats themselves. The
/// biome layer as an indexed PNG of kBiomeCount palette entries (BiomeColour),
/// each pixel its Biome value, with tEXt chunks Layer and "Biome N" naming
/// class N, for N from 0. kInvalidArgument when the planet has no climate or
/// the biomes are asked for as PFM; kWriteError, kCancelled, kNoMemory as
/// WriteHeightmap's.
Result WriteClimateLayer(const Planet& planet, ClimateLayer layer, LayerFormat format,
                         std::FILE* stream, const WriteOptions& options);

/// Draws `view` of the planet's biome layer into `out`, as Draw draws the
/// classes: each pixel the Biome of its cell (kNone outside the outline and on
/// the grid), written in the biome palette (BiomeColour, kBiomeCount entries
/// padded with black to the map's 49); shaded, the land and ice lit as the
/// classes' are. At the map's own size and centre, without a grid or shade,
/// the view is the planet's biomes() itself, not copied: the planet must
/// outlive it and keep its climate. kInvalidArgument when the planet has no
/// climate, and as Draw's otherwise.
Result DrawBiomes(const Planet& planet, const ViewOptions& view, View& out, int threads = 0);

}  // namespace faultmap
