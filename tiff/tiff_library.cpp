/*
 * Fills a table of libtiff and libgeotiff function pointers at run time through dlopen and dlsym.
 * The load is all or nothing: callers get a pointer to one shared, complete table, or null.
 */
#include "tiff/tiff_library.h"

#include <dlfcn.h>

#include <optional>
#include <type_traits>

namespace faultmap {

namespace {

// The names are the build's own (FAULTMAP_TIFF_SONAME and FAULTMAP_GEOTIFF_SONAME,
// read from the libraries CMake found), never a path: the system's loader finds
// them where it finds every other library of the program.
std::optional<TiffLibrary> Load() {
  // RTLD_NOW makes an unresolved function symbol fail here, not in the middle of writing a file.
  // The handle is not closed, so the pointers taken from it stay valid.
  void* const tiff = dlopen(FAULTMAP_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
  void* const geotiff =
      tiff == nullptr ? nullptr : dlopen(FAULTMAP_GEOTIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
  // A failed first load leaves this null too, so one test covers both libraries.
  if (geotiff == nullptr) return std::nullopt;
  TiffLibrary lib{};
  bool complete = true;
  const auto take = [&complete](void* handle, auto& function, const char* name) {
    void* const address = dlsym(handle, name);
    if (address == nullptr) complete = false;
    // The member's own type, stripped of its reference, gives the cast its target.
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
  };
  take(tiff, lib.TIFFOpenOptionsAlloc, "TIFFOpenOptionsAlloc");
  take(tiff, lib.TIFFOpenOptionsFree, "TIFFOpenOptionsFree");
  take(tiff, lib.TIFFOpenOptionsSetErrorHandlerExtR, "TIFFOpenOptionsSetErrorHandlerExtR");
  take(tiff, lib.TIFFOpenOptionsSetWarningHandlerExtR, "TIFFOpenOptionsSetWarningHandlerExtR");
  take(tiff, lib.TIFFClientOpenExt, "TIFFClientOpenExt");
  take(tiff, lib.TIFFMergeFieldInfo, "TIFFMergeFieldInfo");
  take(tiff, lib.TIFFSetField, "TIFFSetField");
  take(tiff, lib.TIFFWriteEncodedStrip, "TIFFWriteEncodedStrip");
  take(tiff, lib.TIFFWriteTile, "TIFFWriteTile");
  take(tiff, lib.TIFFFlush, "TIFFFlush");
  take(tiff, lib.TIFFClose, "TIFFClose");
  take(geotiff, lib.GTIFNewEx, "GTIFNewEx");
  take(geotiff, lib.GTIFKeySet, "GTIFKeySet");
  take(geotiff, lib.GTIFWriteKeys, "GTIFWriteKeys");
  take(geotiff, lib.GTIFGetUserData, "GTIFGetUserData");
  take(geotiff, lib.GTIFFree, "GTIFFree");
  if (!complete) return std::nullopt;
  return lib;
}

}  // namespace

const TiffLibrary* LoadTiffLibrary() {
  // Concurrent first callers wait for this one initialisation, and an empty result is kept too, so
  // a failed load is not retried.
  static const std::optional<TiffLibrary> loaded = Load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace faultmap
