// Where a map lies on its sphere, its water measured on the sphere, and the
// metadata of a run (faultmap/geo.h).
#include "faultmap/geo.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "classify/palette.h"
#include "faultmap/faultmap.h"
#include "json/json_writer.h"
#include "planet/georeference.h"
#include "planet/planet_state.h"

namespace faultmap {

namespace {

// The fewest digits that read back as the same double.
std::string Shortest(double value) {
  // std::to_chars without a precision gives the shortest text that round-trips, at most 24
  // characters for a double, so the buffer suffices and the error code needs no check. It writes
  // no terminator, hence the string built from a range.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// Fifteen significant digits print a decimal radius as it was typed, with no trailing zeros:
// 6371.0 gives "6371" and 3389.5 gives "3389.5". PrjText puts this text into names, where a long
// binary tail would be unwelcome.
std::string Kilometres(double radius_km) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", radius_km);
  return text;
}

// A dot counts only after the last slash, so "dir.png/h" has its extension appended and "a.b.png"
// loses just ".png".
std::string WithExtension(const std::string& name, const char* extension) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  const bool has_dot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_dot ? name.substr(0, dot) : name) + extension;
}

}  // namespace

// Returns nullptr for a good box, otherwise a fixed message the caller need not free. Longitudes
// may pass 360 so that a box across the seam keeps lon0 below lon1, as 350 to 370 does.
const char* GeoBoxProblem(const GeoBox& box) {
  // Written so that a NaN fails every test.
  if (!(box.lon0 >= -720.0 && box.lon1 <= 720.0)) return "the longitudes must lie within 720";
  if (!(box.lon0 < box.lon1 && box.lon1 - box.lon0 <= 360.0)) {
    return "the east edge must lie east of the west edge, at most 360 degrees on";
  }
  // A box without height is refused too, so the steps worked out from an accepted box cannot be
  // zero.
  if (!(box.lat0 >= -90.0 && box.lat1 <= 90.0 && box.lat0 < box.lat1)) {
    return "the latitudes must run south to north within -90 to 90";
  }
  return nullptr;
}

// Leaves `box` untouched when it returns false; ViewBox and PlanetViewBox rely on the result, not
// on the box, to tell the cases apart.
bool SettingsBox(const ViewSettings& settings, GeoBox& box) {
  if (settings.projection != Projection::kEquirectangular) return false;
  if (!(settings.centre_lon >= -360.0 && settings.centre_lon <= 360.0)) return false;
  if (settings.centre_lat != 0.0) return false;
  // Pixel 0's west edge lies 180 degrees west of the centre (projection.h).
  double west = settings.centre_lon - 180.0;
  // Brings the west edge into -180 up to, but not including, 180. A centre of 360 gives west 180,
  // floor(360 / 360) is 1, and the edge becomes -180; a centre of -90.25 gives -270.25, floor is
  // -1, and the edge becomes 89.75.
  west -= 360.0 * std::floor((west + 180.0) / 360.0);
  box = {west, -90.0, west + 360.0, 90.0};
  return true;
}

// The projection and the centre alone decide the box, so the other settings keep their defaults
// and the image size plays no part.
bool ViewBox(const ViewOptions& view, GeoBox& box) {
  ViewSettings settings;
  settings.projection = view.projection;
  settings.centre_lon = view.centre_lon;
  settings.centre_lat = view.centre_lat;
  return SettingsBox(settings, box);
}

// The whole map returns a constant because ExtentOf fills in no degrees for it. A planet that was
// not made has an extent of 0 by 0 in a map of 0 by 0, so it gets the whole map as well.
GeoBox PlanetBox(const Planet& planet) {
  const RegionExtent e = ExtentOf(planet);
  if (e.width == e.map_width && e.height == e.map_height) return kWholeMap;
  // Across the seam the box is given from west of 0 (350 to 380 is -10 to 20),
  // as GIS tools show longitudes.
  const double shift = e.east > 360.0 ? 360.0 : 0.0;
  return {e.west - shift, e.south, e.east - shift, e.north};
}

bool PlanetViewBox(const Planet& planet, const ViewOptions& view, GeoBox& box) {
  if (!planet.made()) return false;
  GeoBox whole;
  // Asked for a region too, since this is the test that refuses other projections; the box it
  // yields is then dropped in favour of the region's own.
  if (!ViewBox(view, whole)) return false;
  const RegionExtent e = ExtentOf(planet);
  if (e.width == e.map_width && e.height == e.map_height) {
    box = whole;
    return true;
  }
  // A region is a map of its own only as itself: turned, its columns would wrap
  // round a seam that is no meridian of the planet.
  if (view.centre_lon != 180.0 && view.centre_lon != -180.0) return false;
  box = PlanetBox(planet);
  return true;
}

// Divides by both sides, so they must be 1 or more. The pixel height is kept positive here, unlike
// the world file's. The whole map at 96 by 48 gives 3.75 degrees each way, and 6371 km becomes
// 6371000 m.
TiffGeoreference TiffPlace(const GeoBox& box, std::int32_t width, std::int32_t height,
                           double radius_km) {
  TiffGeoreference g;
  g.georeferenced = true;
  g.west = box.lon0;
  g.north = box.lat1;
  g.pixel_width = (box.lon1 - box.lon0) / width;
  g.pixel_height = (box.lat1 - box.lat0) / height;
  g.radius_m = radius_km * 1000.0;
  return g;
}

// Returns an empty text, not an error, for a bad box or for sides outside 1 to kMaxSide; the check
// comes before the divisions below.
std::string WorldFileText(const GeoBox& box, std::int32_t width, std::int32_t height) {
  if (GeoBoxProblem(box) != nullptr || width < 1 || height < 1 || width > kMaxSide ||
      height > kMaxSide) {
    return {};
  }
  // The lines written are the step east, two zero rotation terms, the step down (negative, as rows
  // run southwards), then the first pixel's centre. At 640 by 320 the whole map gives 0.5625, 0,
  // 0, -0.5625, 0.28125 and 89.71875.
  const double across = (box.lon1 - box.lon0) / width;
  const double down = (box.lat1 - box.lat0) / height;
  // A world file places the centre of the top-left pixel, half a pixel in.
  return Shortest(across) + "\n0\n0\n" + Shortest(-down) + "\n" +
         Shortest(box.lon0 + across / 2.0) + "\n" + Shortest(box.lat1 - down / 2.0) + "\n";
}

// The radius appears in kilometres in the names and in metres as the spheroid's axis, followed by
// an inverse flattening of 0, which is how WKT writes a sphere. A radius that is NaN, infinite,
// zero or negative gives an empty text.
std::string PrjText(double radius_km) {
  if (!(radius_km > 0.0 && std::isfinite(radius_km))) return {};
  const std::string km = Kilometres(radius_km);
  const std::string metres = Shortest(radius_km * 1000.0);
  return "GEOGCS[\"faultmap sphere of radius " + km + " km\",DATUM[\"D_faultmap_sphere_" + km +
         "_km\",SPHEROID[\"faultmap_sphere_" + km + "_km\"," + metres +
         ",0.0]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]\n";
}

std::string AuxXmlText(double radius_km) {
  std::string wkt = PrjText(radius_km);
  // Must come before pop_back, which has no defined result on an empty string.
  if (wkt.empty()) return {};
  wkt.pop_back();  // its line end
  // WKT holds no '&' or '<'; its quotes are escaped for the XML text.
  std::string escaped;
  for (const char c : wkt) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  return "<PAMDataset>\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">" + escaped +
         "</SRS>\n</PAMDataset>\n";
}

// Appends to the full name instead of replacing the extension, so "maps/earth.png" gives
// "maps/earth.png.aux.xml".
std::string AuxXmlFileName(const std::string& image_name) { return image_name + ".aux.xml"; }

std::string WorldFileName(const std::string& image_name) {
  const std::size_t slash = image_name.rfind('/');
  const std::size_t dot = image_name.rfind('.');
  std::string ext;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = image_name.substr(dot);
    // Lowers a copy of the extension by ASCII arithmetic, free of the locale. The stem keeps its
    // case: "earth.GIF" is matched as ".gif" and becomes "earth.gfw".
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (ext == ".png") return WithExtension(image_name, ".pgw");
  if (ext == ".gif") return WithExtension(image_name, ".gfw");
  if (ext == ".tif") return WithExtension(image_name, ".tfw");
  return WithExtension(image_name, ".wld");
}

std::string PrjFileName(const std::string& image_name) { return WithExtension(image_name, ".prj"); }

Result MeasureWater(const Planet& planet, WaterShare& share) {
  if (!planet.made())
    return Failure(ResultCode::kInvalidArgument, "the planet is not made", EINVAL);
  const std::span<const std::uint8_t> classes = planet.classes();
  const std::int64_t X = planet.width(), Y = planet.height();
  // Reset after the check above, so a refused call leaves the caller's share as it was.
  share = WaterShare();
  share.cells = X * Y;
  constexpr double kDegree = 3.14159265358979323846 / 180.0;
  // Each row's count is whole; the rows' areas are added in order from the
  // north, so the share is the same on every machine.
  double area = 0.0;
  for (std::int64_t y = 0; y < Y; ++y) {
    const std::uint8_t* row = classes.data() + y * X;
    std::int64_t water = 0;
    for (std::int64_t x = 0; x < X; ++x) {
      // Water is the classes from 1 to just below kFirstLand, and also the single class kFirstIce;
      // class 0 and the other ice classes are not counted.
      water += (row[x] >= 1 && row[x] < kFirstLand) || row[x] == kFirstIce ? 1 : 0;
    }
    share.water_cells += water;
    const double north = 90.0 - 180.0 * static_cast<double>(y) / static_cast<double>(Y);
    const double south = 90.0 - 180.0 * static_cast<double>(y + 1) / static_cast<double>(Y);
    // The area of a band between two latitudes goes with the difference of their sines, which add
    // up to 2 from pole to pole; dividing by 2X gives one cell's share. With 4 rows the top one,
    // 90 to 45 degrees, holds about 0.146 of the sphere, though it has 0.25 of the cells.
    area += static_cast<double>(water) * (std::sin(north * kDegree) - std::sin(south * kDegree)) /
            (2.0 * static_cast<double>(X));
  }
  share.cell_share = static_cast<double>(share.water_cells) / static_cast<double>(share.cells);
  share.area_share = area;
  return {};
}

namespace {

// At most one of the get_if calls finds its type, so one value is written after the key.
void Value(JsonWriter& w, const InfoValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) w.String(*text);
  if (const auto* whole = std::get_if<std::int64_t>(&value)) w.Integer(*whole);
  if (const auto* real = std::get_if<double>(&value)) w.Number(*real);
  if (const auto* flag = std::get_if<bool>(&value)) w.Bool(*flag);
}

// The figures of each layer the planet holds, by the layer's name. None has
// figures of its own yet; each layer that gets some adds its member here.
// The layers' figures: the water's when it was made.
void Layers(JsonWriter& w, const Planet::State& s) {
  // The object is opened and closed even without water, so the "layers" key always has a value.
  w.BeginObject();
  if (s.figures.water) {
    const RiverFigures& r = s.figures.rivers;
    w.Key("water");
    w.BeginObject();
    w.Key("river_cells");
    w.Integer(r.river_cells);
    w.Key("mouths");
    w.Integer(r.mouths);
    w.Key("longest_river_pixels");
    w.Number(r.longest_pixels);
    w.Key("longest_river_degrees");
    w.Number(r.longest_degrees);
    w.Key("lakes");
    w.Integer(r.lakes);
    w.Key("lake_share_of_land");
    w.Number(r.lake_share_of_land);
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

// Builds the text in a local writer and hands it to `json` as the last step, so a failure leaves
// the caller's string alone.
Result InfoJson(const Planet& planet, const InfoRequest& request, std::string& json) {
  if (!planet.made())
    return Failure(ResultCode::kInvalidArgument, "the planet is not made", EINVAL);
  const Planet::State& s = *planet.state_for_library();
  try {
    WaterShare water;
    if (Result r = MeasureWater(planet, water); !r) return r;
    const Figures& f = s.figures;
    JsonWriter w;
    w.BeginObject();
    w.Key("faultmap_info");
    w.Integer(1);
    w.Key("version");
    w.String(Version());
    w.Key("command");
    w.String(request.command);
    w.Key("options");
    w.BeginObject();
    for (const InfoOption& o : request.options) {
      w.Key(o.name);
      Value(w, o.value);
    }
    w.EndObject();
    w.Key("planet");
    w.BeginObject();
    w.Key("width");
    w.Integer(s.raster.XRange);
    w.Key("height");
    w.Integer(s.raster.YRange);
    w.Key("seed");
    w.Integer(s.params.seed);
    w.Key("faults");
    w.Integer(s.params.faults);
    w.Key("water_percent");
    w.Integer(s.params.water);
    w.Key("ice_percent");
    w.Integer(s.params.ice);
    w.Key("radius_km");
    w.Number(request.radius_km);
    w.EndObject();
    w.Key("figures");
    w.BeginObject();
    w.Key("MinZ");
    w.Integer(f.MinZ);
    w.Key("MaxZ");
    w.Integer(f.MaxZ);
    w.Key("sea_level");
    w.Integer(f.sea_level);
    w.Key("cells");
    w.Integer(water.cells);
    w.Key("water_cells");
    w.Integer(f.water_cells);
    w.Key("water_share_cells");
    w.Number(static_cast<double>(f.water_cells) / static_cast<double>(water.cells));
    w.Key("water_share_area");
    w.Number(water.area_share);
    w.Key("ice_north_cells");
    w.Integer(f.ice_north);
    w.Key("ice_south_cells");
    w.Integer(f.ice_south);
    w.Key("smooth");
    // Null needs both signs of no smoothing: a planet with a smoothing width but no smooth layer
    // still reports its figures.
    if (s.smooth.empty() && f.smooth == 0.0) {
      w.Null();
    } else {
      w.BeginObject();
      w.Key("degrees");
      w.Number(f.smooth);
      w.Key("min");
      w.Number(f.smooth_min);
      w.Key("max");
      w.Number(f.smooth_max);
      w.EndObject();
    }
    w.EndObject();
    w.Key("files");
    w.BeginArray();
    for (const InfoFile& file : request.files) {
      w.BeginObject();
      w.Key("what");
      w.String(file.what);
      w.Key("option");
      w.String(file.option);
      w.Key("name");
      w.String(file.name);
      w.Key("format");
      w.String(file.format);
      w.Key("bytes");
      // A negative count stands for a size that is not known and is written as null, which keeps
      // it apart from an empty file's 0.
      if (file.bytes < 0) {
        w.Null();
      } else {
        w.Integer(file.bytes);
      }
      w.EndObject();
    }
    w.EndArray();
    w.Key("layers");
    Layers(w, s);
    w.EndObject();
    json = w.text();
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  return {};
}

// Owns the stream once it is not null: it is closed whether building the text, writing or closing
// fails.
Result WriteInfo(const Planet& planet, const InfoRequest& request, std::FILE* stream) {
  if (stream == nullptr) return Failure(ResultCode::kInvalidArgument, "no stream", EINVAL);
  std::string json;
  if (Result r = InfoJson(planet, request, json); !r) {
    std::fclose(stream);
    return r;
  }
  errno = 0;
  const bool written = std::fwrite(json.data(), 1, json.size(), stream) == json.size();
  // Saved before fclose, which may overwrite errno. EIO stands in when the failed write set none.
  const int e = errno != 0 ? errno : EIO;
  // fclose stands first in the condition so that it runs even after a short write. Its own result
  // matters as well, since buffered bytes may reach the disk only then.
  if (std::fclose(stream) != 0 || !written) {
    const int error = written ? (errno != 0 ? errno : EIO) : e;
    return Failure(ResultCode::kWriteError, std::strerror(error), error);
  }
  return {};
}

}  // namespace faultmap
