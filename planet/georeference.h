// How the library's writers place a view on the sphere (faultmap/geo.h's boxes
// turned into what the GeoTIFF writer takes).
#pragma once

#include <cstdint>

#include "faultmap/geo.h"
#include "tiff/tiff_writer.h"
#include "view/projection.h"

namespace faultmap {

/// The box a view of these settings shows (ViewBox's rule); false when its
/// pixels are no box of longitude and latitude.
bool SettingsBox(const ViewSettings& settings, GeoBox& box);

/// The GeoTIFF place of a width x height image covering `box` (a box of the
/// sphere, sides 1 or more) on a sphere of `radius_km` kilometres.
TiffGeoreference TiffPlace(const GeoBox& box, std::int32_t width, std::int32_t height,
                           double radius_km);

}  // namespace faultmap
