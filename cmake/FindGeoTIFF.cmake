# libgeotiff, which ships no CMake package on Debian: its header and library,
# as the imported target GeoTIFF::GeoTIFF (which brings libtiff with it).
include(FindPackageHandleStandardArgs)
include(CMakeFindDependencyMacro)
find_dependency(TIFF)
find_path(GeoTIFF_INCLUDE_DIR geotiff/geotiff.h)
find_library(GeoTIFF_LIBRARY NAMES geotiff)
find_package_handle_standard_args(GeoTIFF REQUIRED_VARS GeoTIFF_LIBRARY GeoTIFF_INCLUDE_DIR)
if(GeoTIFF_FOUND AND NOT TARGET GeoTIFF::GeoTIFF)
  add_library(GeoTIFF::GeoTIFF UNKNOWN IMPORTED)
  set_target_properties(GeoTIFF::GeoTIFF PROPERTIES IMPORTED_LOCATION "${GeoTIFF_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${GeoTIFF_INCLUDE_DIR}"
                        INTERFACE_LINK_LIBRARIES TIFF::TIFF)
endif()
mark_as_advanced(GeoTIFF_INCLUDE_DIR GeoTIFF_LIBRARY)
