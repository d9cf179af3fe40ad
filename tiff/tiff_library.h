// libtiff and libgeotiff, loaded when the first TIFF is written rather than when
// the program starts: through libgeotiff's dependencies (a projection library,
// a TLS stack, Kerberos) they bring some forty shared objects whose loading and
// relocation took 7 ms of every run, a twentieth of a whole 8192 x 4096 map,
// while most runs write no TIFF at all.
#pragma once

#include <geotiff/geotiff.h>
#include <tiffio.h>

namespace faultmap {

/// The functions the TIFF writer calls, under their own names.
struct TiffLibrary {
  decltype(&::TIFFOpenOptionsAlloc) TIFFOpenOptionsAlloc;
  decltype(&::TIFFOpenOptionsFree) TIFFOpenOptionsFree;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) TIFFOpenOptionsSetErrorHandlerExtR;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) TIFFOpenOptionsSetWarningHandlerExtR;
  decltype(&::TIFFClientOpenExt) TIFFClientOpenExt;
  decltype(&::TIFFMergeFieldInfo) TIFFMergeFieldInfo;
  decltype(&::TIFFSetField) TIFFSetField;
  decltype(&::TIFFWriteEncodedStrip) TIFFWriteEncodedStrip;
  decltype(&::TIFFWriteTile) TIFFWriteTile;
  decltype(&::TIFFFlush) TIFFFlush;
  decltype(&::TIFFClose) TIFFClose;
  decltype(&::GTIFNewEx) GTIFNewEx;
  decltype(&::GTIFKeySet) GTIFKeySet;
  decltype(&::GTIFWriteKeys) GTIFWriteKeys;
  decltype(&::GTIFGetUserData) GTIFGetUserData;
  decltype(&::GTIFFree) GTIFFree;
};

/// Both libraries, by the sonames the program was built against, loaded on the
/// first call from any thread and kept for the process's life; null when one
/// of them or one of its functions cannot be had (every later call says the same).
const TiffLibrary* LoadTiffLibrary();

}  // namespace faultmap
