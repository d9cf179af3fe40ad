// Test support for the georeferenced files: what GDAL (gdalinfo and
// gdal_translate from Debian's gdal-bin) reads in them. GDAL shares no code with
// the writers, so it is the independent reader of every GeoTIFF, world file and
// .prj the program writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "png/test_png.h"

namespace faultmap {

inline bool HaveGdal() {
  return RunCommand(
             "command -v gdalinfo >/dev/null 2>&1 && command -v gdal_translate "
             ">/dev/null 2>&1 && command -v python3 >/dev/null 2>&1")
             .status == 0;
}

/// What gdalinfo -json -stats reports of a raster: its size, the affine
/// transform (west, pixel width, 0, north, 0, -pixel height), the coordinate
/// system's WKT, how its pixels are meant ("Area" or "Point"), its layout and
/// compression, the first band's type, statistics, colour table and metadata.
struct GdalInfo {
  bool ok = false;
  std::int64_t width = 0, height = 0, bands = 0;
  std::vector<double> transform;
  std::string wkt;
  std::string area_or_point;
  std::string compression;
  std::string driver;
  std::int64_t block_width = 0, block_height = 0;
  std::string type;
  double minimum = 0, maximum = 0, mean = 0;
  std::int64_t colours = 0;                // entries of the colour table, 0 for none
  std::vector<std::uint8_t> colour_table;  // red, green, blue of each entry
  std::map<std::string, std::string> metadata;
};

inline GdalInfo ReadGdalInfo(const std::string& path) {
  // The JSON is flattened to one "key value" line each by the system's python3.
  static const char* const kScript = R"(
import json, sys
d = json.load(sys.stdin)
print("size", d["size"][0], d["size"][1])
print("bands", len(d["bands"]))
print("driver", d.get("driverShortName", ""))
if "geoTransform" in d: print("transform", " ".join(repr(v) for v in d["geoTransform"]))
wkt = d.get("coordinateSystem", {}).get("wkt", "")
print("wkt", wkt.replace("\n", " "))
md = d.get("metadata", {})
print("area", md.get("", {}).get("AREA_OR_POINT", ""))
print("compression", md.get("IMAGE_STRUCTURE", {}).get("COMPRESSION", ""))
for k, v in md.get("", {}).items(): print("meta", k, "=", v.replace("\n", " "))
b = d["bands"][0]
print("block", b["block"][0], b["block"][1])
print("type", b["type"])
s = b.get("metadata", {}).get("", {})
print("stats", s.get("STATISTICS_MINIMUM", 0), s.get("STATISTICS_MAXIMUM", 0), s.get("STATISTICS_MEAN", 0))
ct = b.get("colorTable")
if ct:
    print("colours", ct["count"], " ".join(str(c) for e in ct["entries"] for c in e[:3]))
)";
  GdalInfo info;
  const std::string script = path + ".py";
  std::ofstream(script) << kScript;
  const CommandOutput r =
      RunCommand("gdalinfo -json -stats '" + path + "' 2>/dev/null | python3 '" + script + "'");
  std::remove(script.c_str());
  if (r.status != 0) return info;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "size") in >> info.width >> info.height;
    if (key == "bands") in >> info.bands;
    if (key == "driver") in >> info.driver;
    if (key == "transform") {
      for (double v; in >> v;) info.transform.push_back(v);
    }
    if (key == "wkt") {
      std::getline(in, info.wkt);
      if (!info.wkt.empty()) info.wkt.erase(0, 1);
    }
    if (key == "area") in >> info.area_or_point;
    if (key == "compression") in >> info.compression;
    if (key == "meta") {
      std::string k, eq, v;
      in >> k >> eq;
      std::getline(in, v);
      info.metadata[k] = v.empty() ? v : v.substr(1);
    }
    if (key == "block") in >> info.block_width >> info.block_height;
    if (key == "type") in >> info.type;
    if (key == "stats") in >> info.minimum >> info.maximum >> info.mean;
    if (key == "colours") {
      in >> info.colours;
      for (int c; in >> c;) info.colour_table.push_back(static_cast<std::uint8_t>(c));
    }
  }
  info.ok = info.width > 0;
  return info;
}

/// The raster's pixels as GDAL decodes them: every band of each pixel in turn,
/// in the band's own type and the host's byte order (gdal_translate to ENVI,
/// pixel-interleaved). Empty when GDAL cannot read it.
inline Bytes GdalPixels(const ScratchDir& dir, const std::string& path) {
  const std::string raw = dir.Path("gdal-pixels.raw");
  const CommandOutput r = RunCommand("gdal_translate -q -of ENVI -co INTERLEAVE=BIP '" + path +
                                     "' '" + raw + "' >/dev/null 2>&1");
  if (r.status != 0) return {};
  Bytes pixels = ReadFile(raw);
  RunCommand("rm -f '" + raw + "' '" + dir.Path("gdal-pixels.hdr") + "' '" + raw + ".aux.xml'");
  return pixels;
}

/// The sphere's radius in metres as the WKT has it (the first number after
/// ELLIPSOID[ or SPHEROID[ and its name), or 0.
inline double WktRadius(const std::string& wkt) {
  for (const char* word : {"ELLIPSOID[", "SPHEROID["}) {
    std::size_t at = wkt.find(word);
    if (at == std::string::npos) continue;
    at = wkt.find("\",", at);
    if (at == std::string::npos) return 0;
    return std::strtod(wkt.c_str() + at + 2, nullptr);
  }
  return 0;
}

/// The inverse flattening the WKT gives its sphere (0 for a sphere), or -1.
inline double WktInverseFlattening(const std::string& wkt) {
  for (const char* word : {"ELLIPSOID[", "SPHEROID["}) {
    std::size_t at = wkt.find(word);
    if (at == std::string::npos) continue;
    at = wkt.find("\",", at);
    if (at == std::string::npos) return -1;
    at = wkt.find(',', at + 2);
    if (at == std::string::npos) return -1;
    return std::strtod(wkt.c_str() + at + 1, nullptr);
  }
  return -1;
}

}  // namespace faultmap
