// Views and files of a made planet. The saved map itself goes out straight from
// the packed indices; every other view is drawn into an image of its own first.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "classify/palette.h"
#include "climate/biome.h"
#include "faultmap/faultmap.h"
#include "gif/gif_writer.h"
#include "image/image.h"
#include "planet/georeference.h"
#include "planet/planet_state.h"
#include "planet/view_state.h"
#include "png/parallel_png.h"
#include "png/png_writer.h"
#include "samples/sample_writer.h"
#include "tiff/tiff_writer.h"
#include "view/colours.h"
#include "view/projection.h"
#include "view/view.h"
#include "water/network.h"
#include "water/paint.h"

namespace faultmap {

// Turns the caller's options into complete settings without judging them; DrawInto passes the
// result to ViewSettingsProblem before using it.
ViewSettings SettingsOf(const ViewOptions& view, std::int32_t X, std::int32_t Y) {
  ViewSettings settings;
  settings.projection = view.projection;
  settings.centre_lon = view.centre_lon;
  settings.centre_lat = view.centre_lat;
  settings.grid = view.grid;
  // One positive side is enough to count as a size given: 300 by 0 is passed on as it stands, and
  // the default is used when neither side is positive.
  if (view.width > 0 || view.height > 0) {
    settings.width = view.width;
    settings.height = view.height;
  } else {
    DefaultViewSize(view.projection, X, Y, settings.width, settings.height);
  }
  return settings;
}

namespace {

// The saved map itself: no projection to compute, the packed rows go straight out.
bool IsTheMapItself(const ViewSettings& view, bool shade, std::int32_t X, std::int32_t Y) {
  // The comparisons are exact on purpose. A setting that is off by a hair merely takes the slower
  // way through a rendered image. A 640 x 320 map asked for at 640 x 320, centred on 180 or -180,
  // unshaded and without a grid qualifies; a grid of 15 already rules it out.
  return view.projection == Projection::kEquirectangular &&
         (view.centre_lon == 180.0 || view.centre_lon == -180.0) && view.centre_lat == 0.0 &&
         view.width == X && view.height == Y && view.grid == 0.0 && !shade;
}

Result Invalid(const std::string& message) {
  // Every refusal in this file that concerns the arguments or a layer the planet lacks goes
  // through here, so they share one code and one errno.
  return Failure(ResultCode::kInvalidArgument, message, EINVAL);
}

// The index outside the outline of a shaded view coloured by a table, where no
// class is: ColouredRows shows it in the table's nv colour.
constexpr std::uint8_t kNoDataPixel = 255;

// Works in order: refuse what the planet cannot give, choose the palette, choose the layer of
// cells to draw, then take one of the branches that render it. Each branch ends by setting
// out.rows, and says through rows_any_thread or more_rows how threads may take them. The rows hold
// raw pointers into the blocks of `out` or, for the map itself, into the planet's cells, so those
// must stay in place while the view is in use.
Result DrawInto(const Planet::State& s, const ViewOptions& view, int threads, View::State& out) {
  out.shade = view.shade;
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  out.settings = SettingsOf(view, X, Y);
  if (const char* problem = ViewSettingsProblem(out.settings)) return Invalid(problem);
  if (view.shade && s.shade.empty()) return Invalid("the planet kept no shade");
  const bool table = !view.colour_table.empty();
  // The biome scheme draws the climate's biome layer, each cell its Biome.
  const bool biome = view.colours == ColourScheme::kBiome;
  if (biome && s.biomes.empty()) return Invalid("the planet has no climate");
  if (biome && table) return Invalid("the biomes have colours of their own, not a table's");
  if (table && s.heights.empty()) return Invalid("the planet kept no heights for the colour table");
  if (view.rivers && s.water_classes.empty()) return Invalid("the planet has no water");
  // An unshaded table view is written with a palette, which limits the tables it can take. A
  // shaded one carries full colours for each pixel and skips this check.
  if (table && !view.shade) {
    if (const std::string problem = IndexedColoursProblem(view.colour_table); !problem.empty()) {
      return Invalid("the colour table's " + problem);
    }
  }
  try {
    // A table's stops by height above sea level; its percentages span the
    // heights from the lowest to the highest.
    ResolvedTable resolved;
    if (table) {
      // Held in 64 bits so that the subtractions below are done in 64 bits too. With MinZ -40,
      // MaxZ 60 and a sea level of 10 the table is resolved over -50 to 50.
      const std::int64_t sea = s.figures.sea_level;
      resolved = ResolveTable(view.colour_table, static_cast<double>(s.figures.MinZ - sea),
                              static_cast<double>(s.figures.MaxZ - sea));
    }
    out.palette = table && !view.shade ? TablePalette(resolved) : SchemePalette(view.colours);
    // The classic palette ends at the map's own classes; the lakes' and rivers'
    // colours follow it only in a view that draws them, so that every other
    // file keeps its bytes. Over the biomes they take the same two colours.
    const bool rivers = view.rivers;
    if (rivers && !table) out.palette = WithWater(std::move(out.palette));
    // A biome view starts from the biome layer even when rivers are asked for; the block below
    // then lays the rivers over a copy of it.
    const std::uint8_t* map = biome    ? s.biomes.data()
                              : rivers ? s.water_classes.data()
                                       : s.raster.IndexMap;
    if (rivers && biome) {
      // The biome layer with the lakes and rivers the classes had drawn in.
      out.cells.assign(s.biomes.begin(), s.biomes.end());
      for (std::size_t c = 0; c < out.cells.size(); ++c) {
        const std::uint8_t w = s.water_classes[c];
        if (w == kLakeIndex || w == kRiverIndex) out.cells[c] = w;
      }
      map = out.cells.data();
    }
    if (table && !view.shade) {
      out.cells.resize(static_cast<std::size_t>(s.raster.CellCount()));
      // Of the two outputs ColourCells can fill, only each cell's stop is wanted here, one byte a
      // cell, so the colour output is null. The shaded branch asks for the other one.
      ColourCells(resolved, s.heights.data(), s.figures.sea_level, X, Y, out.cells.data(), nullptr,
                  ThreadsOf(threads));
      map = out.cells.data();
    }
    // Tested after the layer is chosen, so classes, painted water, biomes and table stops can all
    // go out this way without being rendered.
    if (IsTheMapItself(out.settings, view.shade, X, Y)) {
      // The row's offset is computed in 64 bits: a map near 65535 cells a side has over four
      // thousand million cells, more than 32 signed bits can count.
      out.rows = [map, X](std::int32_t y) { return map + std::int64_t{y} * X; };
      out.rows_any_thread = true;
      return {};
    }
    const ViewGeometry geometry(out.settings, X, Y);
    const std::size_t pixels = static_cast<std::size_t>(out.settings.width) *
                               static_cast<std::size_t>(out.settings.height);
    out.image = ViewPixels(pixels);
    // Water stays flat unless the sea floor is shaded too.
    const std::int32_t first_shaded = view.shade_sea ? 1
                                      : biome        ? static_cast<std::int32_t>(Biome::kIce)
                                                     : kFirstLand;
    if (view.shade && table) {
      // The cells' colours are needed just until RenderColouredView has carried them over to the
      // pixels. The block is freed at the end of this branch.
      Block<std::uint8_t> cell_rgb = ViewPixels(3 * static_cast<std::size_t>(s.raster.CellCount()));
      ColourCells(resolved, s.heights.data(), s.figures.sea_level, X, Y, nullptr, cell_rgb.data(),
                  ThreadsOf(threads));
      out.image_shade = ViewPixels(pixels);
      out.image_rgb = ViewPixels(3 * pixels);
      // The image keeps the plain classes next to the colours, because ColouredRows is given
      // first_shaded to decide by class which pixels take the shade, and kNoDataPixel to know
      // those outside the outline.
      RenderColouredView(geometry, s.raster.IndexMap, s.shade.data(), cell_rgb.data(), kNoDataPixel,
                         out.image.data(), out.image_shade.data(), out.image_rgb.data(),
                         ThreadsOf(threads));
      // A table without an nv colour leaves the area outside the outline black.
      const std::array<std::uint8_t, 3> no_data =
          resolved.has_no_data ? resolved.no_data : std::array<std::uint8_t, 3>{0, 0, 0};
      // Captures pointers into the view's blocks, not the State itself. Each call makes a fresh
      // source, so threads need not share one.
      out.more_rows = [image = out.image.data(), shade = out.image_shade.data(),
                       rgb = out.image_rgb.data(), width = out.settings.width, first_shaded,
                       no_data] {
        return ColouredRows(image, shade, rgb, width, first_shaded, kNoDataPixel, no_data);
      };
      out.rows = out.more_rows();
    } else if (view.shade && geometry.RowCellsAreCheap() &&
               pixels >= static_cast<std::size_t>(s.raster.CellCount())) {
      // Chosen when the view has at least as many pixels as the map has cells. For a 640 x 320
      // map, a view of that size with 204800 pixels shares the planet's shades, while one of 320 x
      // 160 with 51200 takes the next branch and holds a smaller shade image of its own.
      RenderView(geometry, map, out.image.data(), ThreadsOf(threads));
      // Sharing ownership keeps the block alive after the planet releases its shade; the raw
      // pointer captured below depends on it.
      out.cell_shade = s.shade.block;
      // `geometry` is a local and the rows are read after this function has returned, so the view
      // keeps a copy for them.
      out.geometry = std::make_shared<const ViewGeometry>(geometry);
      const std::size_t colours = rivers ? kWaterPaletteColours : kViewPaletteSize;
      out.more_rows = [image = out.image.data(), shade = out.cell_shade->data(),
                       view = out.geometry.get(), red = out.palette.red.data(),
                       green = out.palette.green.data(), blue = out.palette.blue.data(), colours,
                       first_shaded] {
        return ShadedRowsOfCells(*view, image, shade, PaletteChannel(red, colours),
                                 PaletteChannel(green, colours), PaletteChannel(blue, colours),
                                 first_shaded);
      };
      out.rows = out.more_rows();
    } else if (view.shade) {
      // The pixels' shades are copied into the view, so nothing of the planet's shade is needed
      // once rendering is done.
      out.image_shade = ViewPixels(pixels);
      RenderView(geometry, map, s.shade.data(), out.image.data(), out.image_shade.data(),
                 ThreadsOf(threads));
      // The classes a map holds have their colours in the first kViewPaletteSize
      // entries, the lakes and rivers a view draws in the two after them.
      const std::size_t colours = rivers ? kWaterPaletteColours : kViewPaletteSize;
      out.more_rows = [image = out.image.data(), shade = out.image_shade.data(),
                       width = out.settings.width, red = out.palette.red.data(),
                       green = out.palette.green.data(), blue = out.palette.blue.data(), colours,
                       first_shaded] {
        return ShadedRows(image, shade, width, PaletteChannel(red, colours),
                          PaletteChannel(green, colours), PaletteChannel(blue, colours),
                          first_shaded);
      };
      out.rows = out.more_rows();
    } else if (table) {
      // Pixels outside the outline get the table's own no-data index, since here the cells are
      // stops of the table and not the map's classes.
      RenderViewOnBackground(geometry, map, static_cast<std::uint8_t>(resolved.no_data_index),
                             out.image.data(), ThreadsOf(threads));
      // Swapping with an empty vector gives the memory back at once, where clear() would keep the
      // capacity. From here on the rows read the image, not the cells.
      std::vector<std::uint8_t>().swap(out.cells);
      out.rows = IndexedRows(out.image.data(), out.settings.width);
      out.rows_any_thread = true;
    } else {
      RenderView(geometry, map, out.image.data(), ThreadsOf(threads));
      out.rows = IndexedRows(out.image.data(), out.settings.width);
      out.rows_any_thread = true;
    }
  } catch (const std::bad_alloc&) {
    // Exceptions stop here, so callers see a Result whichever step failed. What was already set in
    // `out` stays, which is why Draw clears the rows after a failure.
    return NoMemory();
  } catch (const std::invalid_argument& e) {
    return Invalid(e.what());
  }
  return {};
}

}  // namespace

// The state exists from the start, so Draw can fill a fresh View without testing the pointer. It
// is null just for a view that has been moved from.
View::View() : state_(std::make_unique<State>()) {}
View::~View() = default;
// The State stays at its address on the heap while its owner changes, so the pointers held by its
// rows remain valid. The source is left null, which the accessors and WriteView test for.
View::View(View&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
View& View::operator=(View&& other) noexcept {
  state_ = std::exchange(other.state_, nullptr);
  return *this;
}
// A view counts as drawn when it has rows. After a failed Draw the settings may already be filled
// in, yet the size reads 0.
std::int32_t View::width() const { return state_ && state_->rows ? state_->settings.width : 0; }
std::int32_t View::height() const { return state_ && state_->rows ? state_->settings.height : 0; }
bool View::shaded() const { return state_ && state_->shade; }

Result Draw(const Planet& planet, const ViewOptions& view, View& out, int threads) {
  // Emptied before any check, so a failed call does not leave an earlier picture that could be
  // mistaken for the new one.
  out = View();
  if (!planet.made()) return Invalid("the planet is not made");
  View::State& state = *out.state_for_library();
  if (Result r = DrawInto(*planet.state_for_library(), view, threads, state); !r) {
    // DrawInto may have stored settings before it failed. Without rows, WriteView and the size
    // accessors treat the view as undrawn.
    state.rows = nullptr;
    return r;
  }
  state.has_box = PlanetViewBox(planet, view, state.box);
  return {};
}

namespace {

// Rows handed to a writer, with the writing stage's progress once a row; a stop
// becomes a missing row, which every writer turns into an incomplete output
// without unwinding through a C library.
RowSource Reporting(RowSource rows, std::int32_t height, const WriteOptions& options) {
  // With nobody listening and nothing to cancel, the rows are handed on bare and no row pays for
  // the wrapper.
  if (!options.progress && options.cancel == nullptr) return rows;
  // The listener is copied, but the cancel flag is borrowed and must outlive the writing. `done`
  // counts the rows handed out rather than using y, so progress rises by one even when a writer
  // asks for the rows in another order.
  return [rows = std::move(rows), height, progress = options.progress, cancel = options.cancel,
          done = std::int64_t{0}](std::int32_t y) mutable -> const std::uint8_t* {
    // Relaxed is enough because the flag guards no other data; seeing it a row late does no harm.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return nullptr;
    const std::uint8_t* row = rows(y);
    if (progress) progress(Stage::kWriting, ++done, height);
    return row;
  };
}

// Turns a writer's code into a Result. Callers set errno to 0 before they write, since a value
// left from earlier would otherwise be reported as the cause.
Result Written(ResultCode written, const WriteOptions& options) {
  switch (written) {
    case ResultCode::kOk: return {};
    case ResultCode::kWriteError: {
      // Not every failure sets errno. EIO stands in, so that a write error does not carry the
      // number 0.
      const int e = errno != 0 ? errno : EIO;
      return Failure(ResultCode::kWriteError, std::strerror(e), e);
    }
    case ResultCode::kInvalidArgument: return Invalid("the image cannot be written so");
    case ResultCode::kRowMissing:
      // Reporting signals a stop as a missing row, so the code alone cannot tell the two apart.
      // The cancel flag decides which one is reported.
      if (options.cancel != nullptr && options.cancel->load()) {
        return Failure(ResultCode::kCancelled, "cancelled", ECANCELED);
      }
      return Failure(ResultCode::kRowMissing, "a row of the image was missing", EIO);
    // No writer ends so; each stands for itself should one ever do.
    case ResultCode::kNoMemory: return NoMemory();
    case ResultCode::kCancelled: return Failure(ResultCode::kCancelled, "cancelled", ECANCELED);
  }
  return Invalid("unknown write result");
}

// ---------------------------------------------------------------------------
// Every PNG the library writes: by libpng, or with WriteOptions::parallel_png
// in pieces on every thread (png/parallel_png.h).

// A PNG's rows before Reporting wraps them, and how they may be taken (as
// View::State's rows_any_thread and more_rows say).
struct PngRows {
  RowSource rows;
  bool any_thread = false;
  std::function<RowSource()> more;
};

// The rows as every thread takes them: a stop becomes a missing row, as in
// Reporting; progress comes from the calling thread. Sources that must not be
// shared are lent out one to a thread at a time, made as more are needed.
SharedRows SharedReporting(const PngRows& png, std::int32_t height, std::int64_t row_bytes,
                           const WriteOptions& options) {
  // Needs either rows any thread may call or a `more` that makes sources; WritePngOf sends rows
  // with neither another way.
  SharedRows shared;
  const std::atomic<bool>* cancel = options.cancel;
  if (png.any_thread) {
    shared.fill = [rows = png.rows, row_bytes, cancel](std::int32_t y, std::uint8_t* out) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
      const std::uint8_t* row = rows(y);
      if (row == nullptr) return false;
      // Rows are copied out, because the piece being compressed needs its rows gathered in memory
      // of its own.
      std::memcpy(out, row, static_cast<std::size_t>(row_bytes));
      return true;
    };
  } else {
    // Sources not in use at the moment. The lock guards this list and is not held while a row is
    // computed.
    struct Pool {
      std::mutex lock;
      std::vector<RowSource> idle;
    };
    // The pool is held by a shared_ptr because std::function needs a callable that can be copied
    // and a mutex cannot be. All copies of `fill` then draw on the same pool.
    shared.fill = [pool = std::make_shared<Pool>(), more = png.more, row_bytes, cancel](
                      std::int32_t y, std::uint8_t* out) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
      RowSource rows;
      {
        const std::lock_guard<std::mutex> hold(pool->lock);
        if (!pool->idle.empty()) {
          rows = std::move(pool->idle.back());
          pool->idle.pop_back();
        }
      }
      // A source is made when none is idle, so there are never more of them than threads that were
      // in here at the same time.
      if (!rows) rows = more();
      const std::uint8_t* row = rows(y);
      // Copied before the source goes back to the pool: its next borrower may overwrite the buffer
      // the row points into.
      if (row != nullptr) std::memcpy(out, row, static_cast<std::size_t>(row_bytes));
      const std::lock_guard<std::mutex> hold(pool->lock);
      pool->idle.push_back(std::move(rows));
      return row != nullptr;
    };
  }
  if (options.progress) {
    // Here the count of finished rows comes from the writer, as the threads finish rows in no
    // fixed order.
    shared.progress = [progress = options.progress, height](std::int64_t done) {
      progress(Stage::kWriting, done, height);
    };
  }
  return shared;
}

enum class PngKind { kIndexed, kRgb, kGrey16 };

// A PNG of `kind` (the palette for an indexed one only), written as the
// options ask.
ResultCode WritePngOf(std::FILE* stream, PngKind kind, std::int32_t w, std::int32_t h,
                      std::span<const std::int32_t> red, std::span<const std::int32_t> green,
                      std::span<const std::int32_t> blue, std::span<const TextEntry> text,
                      const PngRows& png, const WriteOptions& options) {
  // Chooses the writer by kind in one place. The parameters are generic so that the same choice
  // serves an ordinary RowSource and the SharedRows of the threaded writers.
  const auto write = [&](const auto& rows, auto indexed, auto rgb, auto grey16) {
    switch (kind) {
      case PngKind::kIndexed: return indexed(rows);
      case PngKind::kRgb: return rgb(rows);
      case PngKind::kGrey16: return grey16(rows);
    }
    return ResultCode::kInvalidArgument;
  };
  if (!options.parallel_png) {
    // The ordinary way: one thread, rows in order, with progress and cancelling added by
    // Reporting.
    return write(
        Reporting(png.rows, h, options),
        [&](const RowSource& r) {
          return WriteIndexedPng(stream, w, h, red, green, blue, text, r);
        },
        [&](const RowSource& r) { return WriteRgbPng(stream, w, h, text, r); },
        [&](const RowSource& r) { return WriteGreyPng16(stream, w, h, text, r); });
  }
  const int threads = ThreadsOf(options.threads);
  const auto pieces = [&](const auto& rows) {
    return write(
        rows,
        [&](const auto& r) {
          return WriteIndexedPngInPieces(stream, w, h, red, green, blue, text, r, threads);
        },
        [&](const auto& r) { return WriteRgbPngInPieces(stream, w, h, text, r, threads); },
        [&](const auto& r) { return WriteGreyPng16InPieces(stream, w, h, text, r, threads); });
  };
  // Rows that neither bear several callers nor can be made again are fetched in order from one
  // source, while the writing in pieces is still used.
  if (!png.any_thread && !png.more) return pieces(Reporting(png.rows, h, options));
  // An indexed pixel takes 1 byte, an RGB one 3 and a 16-bit grey one 2, so a row 640 wide is 640,
  // 1920 or 1280 bytes. SharedReporting copies exactly this many.
  const std::int64_t row_bytes = std::int64_t{w} * (kind == PngKind::kIndexed ? 1
                                                    : kind == PngKind::kRgb   ? 3
                                                                              : 2);
  return pieces(SharedReporting(png, h, row_bytes, options));
}

Result OpenFailed(const std::string& path) {
  // Read before anything else, as building the message could change errno.
  const int e = errno;
  return Failure(ResultCode::kWriteError, "I can't create " + path + ": " + std::strerror(e), e);
}

}  // namespace

// Draws a view and copies its rows into the caller's image, one byte a pixel or three when shaded.
// If drawing fails the image is left as it was.
Result Render(const Planet& planet, const ViewOptions& view, Image& image, int threads) {
  View drawn;
  if (Result r = Draw(planet, view, drawn, threads); !r) return r;
  const View::State& d = *drawn.state_for_library();
  try {
    image.width = d.settings.width;
    image.height = d.settings.height;
    image.channels = d.shade ? 3 : 1;
    // A shaded view of 25 x 25 has rows of 25 * 3 = 75 bytes and 1875 bytes in all.
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * image.channels;
    image.pixels.resize(row_bytes * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; y < image.height; ++y) {
      // Each row is copied before the next is asked for, because a shaded source may use one
      // buffer for all its rows.
      std::memcpy(image.pixels.data() + row_bytes * static_cast<std::size_t>(y), d.rows(y),
                  row_bytes);
    }
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  return {};
}

Result WriteView(const View& view, MapFormat format, std::FILE* stream,
                 const WriteOptions& options) {
  if (stream == nullptr) return Invalid("no stream to write to");
  // The writers take over the stream, so a refusal closes it as well and the caller must not close
  // it again.
  const auto refuse = [stream](Result r) {
    std::fclose(stream);
    return r;
  };
  const View::State* d = view.state_for_library();
  // Covers a view that was moved from, one not drawn yet and one whose last Draw failed.
  if (d == nullptr || !d->rows) return refuse(Invalid("the view is not drawn"));
  if (d->shade && !InfoOf(format).truecolour) {
    return refuse(Invalid(std::string("a shaded view needs a truecolour format, not ") +
                          InfoOf(format).name));
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused along with
  // zero, negative and huge radii.
  if (format == MapFormat::kTiff && !(options.radius_km > 0.0 && options.radius_km < 1e12)) {
    return refuse(Invalid("the sphere's radius must be more than 0"));
  }
  // For the GIF and TIFF writers. The PNG branch passes the bare rows instead, since WritePngOf
  // adds progress and cancelling itself and would otherwise count each row twice.
  const RowSource rows = Reporting(d->rows, d->settings.height, options);
  const std::int32_t w = d->settings.width, h = d->settings.height;
  // Written reads errno after a failure, so whatever earlier calls left there is cleared first.
  errno = 0;
  ResultCode written = ResultCode::kInvalidArgument;
  // The GIF coder's tables are taken before its first byte; without them the
  // stream is closed with nothing written.
  try {
    switch (format) {
      case MapFormat::kGif:
        written = GIFEncode(stream, w, h, 1, 0, 8, d->palette.red, d->palette.green,
                            d->palette.blue, rows);
        break;
      case MapFormat::kPng:
        written = WritePngOf(stream, d->shade ? PngKind::kRgb : PngKind::kIndexed, w, h,
                             d->palette.red, d->palette.green, d->palette.blue, options.text,
                             {d->rows, d->rows_any_thread, d->more_rows}, options);
        break;
      case MapFormat::kTiff: {
        TiffImage image;
        image.width = w;
        image.height = h;
        image.pixels = d->shade ? TiffPixels::kRgb : TiffPixels::kIndexed;
        image.red = d->palette.red;
        image.green = d->palette.green;
        image.blue = d->palette.blue;
        image.text = options.text;
        // A view whose pixels are no box of longitude and latitude (a globe, an
        // ellipse) is a plain TIFF.
        if (d->has_box) image.geo = TiffPlace(d->box, w, h, options.radius_km);
        written = WriteTiff(stream, image, rows);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
  return Written(written, options);
}

Result WriteMap(const Planet& planet, const ViewOptions& view, MapFormat format, std::FILE* stream,
                const WriteOptions& options) {
  if (stream == nullptr) return Invalid("no stream to write to");
  // WriteView makes the same check, but here it comes before the view is drawn, so an impossible
  // request costs no rendering.
  if (view.shade && !InfoOf(format).truecolour) {
    std::fclose(stream);
    return Invalid(std::string("a shaded view needs a truecolour format, not ") +
                   InfoOf(format).name);
  }
  View drawn;
  // WriteView takes over the stream further down; until then a failure has to close it here.
  if (Result r = Draw(planet, view, drawn, options.threads); !r) {
    std::fclose(stream);
    return r;
  }
  return WriteView(drawn, format, stream, options);
}

Result WriteMapFile(const Planet& planet, const ViewOptions& view, MapFormat format,
                    const std::string& path, const WriteOptions& options) {
  // Opening in "wb" mode creates or empties the file before the view is looked at. The stream then
  // passes to WriteMap, which sees to its closing.
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) return OpenFailed(path);
  return WriteMap(planet, view, format, stream, options);
}

namespace {

// What the heights of a float heightmap are counted in. Until a planet has a
// relief scale they are fault steps as the planet made them; one that has one
// gives its metres a step here, and the heights are scaled on the way out.
struct HeightUnit {
  // Multiplies each height on its way into the float file; 1.0 leaves the heights in the planet's
  // own steps.
  double per_step = 1.0;
  const char* name = "fault steps";
};
// The same unit for every planet at present, which is why the state goes unused. WriteHeightTiff
// takes both the factor and the name from here, so they stay in step.
HeightUnit HeightUnitOf(const Planet::State&) { return {}; }

std::string Real(double v) {
  char buf[32];
  // Nine significant digits are enough to read a float back exactly, and the longest result fits
  // easily in 32 characters.
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// The heights themselves as a GeoTIFF of floats: the smooth ones when the
// planet kept them, else its whole heights, on the whole map's box.
// A layer of floats as a GeoTIFF placed where the planet (or its region) lies:
// the heights, the flow.
Result WriteFloatTiff(const Planet& planet, std::FILE* stream, std::span<const TextEntry> text,
                      const RowSource& rows, const WriteOptions& options) {
  const Planet::State& s = *planet.state_for_library();
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  TiffImage image;
  image.width = X;
  image.height = Y;
  image.pixels = TiffPixels::kFloat;
  image.text = text;
  // Uses the planet's own box, so a cropped planet's file is placed on its region. The radius goes
  // in as given; callers check its range first.
  image.geo = TiffPlace(PlanetBox(planet), X, Y, options.radius_km);
  errno = 0;
  try {
    return Written(WriteTiff(stream, image, rows), options);
  } catch (const std::bad_alloc&) {
    return NoMemory();
  }
}

// 16-bit samples in one of the formats that hold them (PNG, PGM, raw): the
// heightmap's, the flow's. `raw` gives the rows, `rows` the same with the
// write's progress.
ResultCode WriteSamples16(std::FILE* stream, HeightmapFormat format, std::int32_t X, std::int32_t Y,
                          std::span<const TextEntry> text, const RowSource& raw,
                          const RowSource& rows, const WriteOptions& options) {
  switch (format) {
    case HeightmapFormat::kPng:
      // PNG gets the bare rows, marked as usable from any thread, because WritePngOf wraps them
      // itself. The other formats take the rows already wrapped.
      return WritePngOf(stream, PngKind::kGrey16, X, Y, {}, {}, {}, text, {raw, true, {}}, options);
    case HeightmapFormat::kPgm: return WritePgm16(stream, X, Y, text, rows);
    case HeightmapFormat::kRaw16: return WriteRaw16(stream, X, Y, rows);
    case HeightmapFormat::kPfm:
    case HeightmapFormat::kTiff: break;  // not samples
  }
  return ResultCode::kInvalidArgument;
}

// Takes over the stream and checks everything before the first byte. It then makes the file's rows
// one at a time, so whole heights need no second copy of the layer.
Result WriteHeightTiff(const Planet& planet, std::FILE* stream, const WriteOptions& options) {
  const Planet::State& s = *planet.state_for_library();
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  if (!planet.made() || (s.smooth.empty() && s.heights.empty())) {
    std::fclose(stream);
    return Invalid("the planet kept no heights");
  }
  if (!(options.radius_km > 0.0 && options.radius_km < 1e12)) {
    std::fclose(stream);
    return Invalid("the sphere's radius must be more than 0");
  }
  const HeightUnit unit = HeightUnitOf(s);
  std::vector<TextEntry> text;
  // Declared outside the row function, which captures it by reference and returns its memory. Each
  // row is therefore valid until the next is asked for, and the rows must be taken on one thread.
  std::vector<float> row;
  try {
    text = options.text;
    text.push_back({"MinZ", std::to_string(s.figures.MinZ)});
    text.push_back({"MaxZ", std::to_string(s.figures.MaxZ)});
    text.push_back({"SeaLevel", std::to_string(s.figures.sea_level)});
    if (!s.smooth.empty()) {
      text.push_back({"Smooth", Real(s.figures.smooth)});
      text.push_back({"SmoothMin", Real(s.figures.smooth_min)});
      text.push_back({"SmoothMax", Real(s.figures.smooth_max)});
    }
    text.push_back({"HeightUnit", unit.name});
    row.resize(static_cast<std::size_t>(X));
  } catch (const std::bad_alloc&) {
    std::fclose(stream);
    return NoMemory();
  }
  // Smooth heights win when the planet has them; the whole heights are read only when this pointer
  // is null.
  const float* smooth = s.smooth.empty() ? nullptr : s.smooth.data();
  const std::int32_t* whole = s.heights.data();
  // One row of floats at a time: the whole heights are turned as they go out.
  const RowSource rows = Reporting(
      [&](std::int32_t y) {
        const std::int64_t at = std::int64_t{y} * X;
        for (std::int32_t x = 0; x < X; ++x) {
          // Goes through double so that both kinds are scaled alike. A whole height is rounded
          // once, on becoming a float, and is exact up to 16777216 in size.
          const double h = smooth != nullptr ? smooth[at + x] : whole[at + x];
          row[static_cast<std::size_t>(x)] = static_cast<float>(h * unit.per_step);
        }
        return reinterpret_cast<const std::uint8_t*>(row.data());
      },
      Y, options);
  return WriteFloatTiff(planet, stream, text, rows, options);
}

}  // namespace

Result WriteHeightmap(const Planet& planet, HeightmapFormat format, std::FILE* stream,
                      const WriteOptions& options) {
  if (stream == nullptr) return Invalid("no stream to write to");
  const Planet::State& s = *planet.state_for_library();
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  // Handed over before the checks below, as the TIFF route makes its own.
  if (format == HeightmapFormat::kTiff) return WriteHeightTiff(planet, stream, options);
  if (format == HeightmapFormat::kPfm) {
    // The heights themselves: smooth ones, or the kept whole heights as floats.
    std::vector<float> floats;
    if (planet.made() && s.smooth.empty() && !s.heights.empty()) {
      try {
        // A PFM stores floats, so the whole heights are turned in one go, at 4 bytes a cell for as
        // long as the file is being written.
        floats.assign(s.heights.begin(), s.heights.end());
      } catch (const std::bad_alloc&) {
        std::fclose(stream);
        return NoMemory();
      }
    }
    const float* heights = !s.smooth.empty() ? s.smooth.data() : floats.data();
    // `floats` is still empty when the planet kept no whole heights, so this one test covers a
    // planet with neither layer.
    if (!planet.made() || (s.smooth.empty() && floats.empty())) {
      std::fclose(stream);
      return Invalid("the planet kept no heights");
    }
    const RowSource rows = Reporting(
        [heights, X](std::int32_t y) {
          return reinterpret_cast<const std::uint8_t*>(heights + std::int64_t{y} * X);
        },
        Y, options);
    errno = 0;
    return Written(WritePfm(stream, X, Y, rows), options);
  }
  // The remaining formats hold 16-bit samples, which exist only if the planet was asked to keep
  // them.
  if (!planet.made() || s.heightmap.empty()) {
    std::fclose(stream);
    return Invalid("the planet kept no heightmap");
  }
  std::vector<TextEntry> text = options.text;
  // The samples are scaled to the 16-bit range, so these entries let a reader turn them back into
  // heights and find the sea. The smoothing's own range is added when it was used, since the
  // samples then follow that one.
  text.push_back({"MinZ", std::to_string(s.figures.MinZ)});
  text.push_back({"MaxZ", std::to_string(s.figures.MaxZ)});
  text.push_back({"SeaLevel", std::to_string(s.figures.sea_level)});
  if (!s.smooth.empty()) {
    const auto real = [](double v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.9g", v);
      return std::string(buf);
    };
    text.push_back({"Smooth", real(s.figures.smooth)});
    text.push_back({"SmoothMin", real(s.figures.smooth_min)});
    text.push_back({"SmoothMax", real(s.figures.smooth_max)});
  }
  const std::uint16_t* samples = s.heightmap.data();
  const RowSource raw = [samples, X](std::int32_t y) {
    return reinterpret_cast<const std::uint8_t*>(samples + std::int64_t{y} * X);
  };
  const RowSource rows = Reporting(raw, Y, options);
  errno = 0;
  return Written(WriteSamples16(stream, format, X, Y, text, raw, rows, options), options);
}

Result WriteHeightmapFile(const Planet& planet, HeightmapFormat format, const std::string& path,
                          const WriteOptions& options) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) return OpenFailed(path);
  return WriteHeightmap(planet, format, stream, options);
}

Result WriteFlow(const Planet& planet, HeightmapFormat format, std::FILE* stream,
                 const WriteOptions& options) {
  if (stream == nullptr) return Invalid("no stream to write to");
  const Planet::State& s = *planet.state_for_library();
  // The whole planet's drainage tells whether water was made; the values written come from
  // planet.flow().
  if (!planet.made() || s.drainage.flow.empty()) {
    std::fclose(stream);
    return Invalid("the planet has no water");
  }
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  const std::span<const double> flow = planet.flow();
  std::vector<float> floats;
  std::vector<std::uint16_t> samples;
  std::vector<TextEntry> text = options.text;
  try {
    if (format == HeightmapFormat::kPfm || format == HeightmapFormat::kTiff) {
      // The float formats hold the flows themselves, narrowed from double, and so need no scale in
      // the text.
      floats.assign(flow.begin(), flow.end());
      if (format == HeightmapFormat::kTiff) text.push_back({"Layer", "flow"});
    } else {
      // Flows span many decades, from one polar cell to a continent's basin: a
      // log scale keeps the small streams apart as well as the great rivers.
      double low = flow[0], high = flow[0];
      for (const double f : flow) {
        low = std::min(low, f);
        high = std::max(high, f);
      }
      // The log needs flows above 0, which holds as each cell gives something of its own. Where
      // all flows are equal the span is 0 and every sample becomes 0, avoiding a division by zero.
      const double span = high > low ? std::log(high / low) : 0.0;
      samples.resize(flow.size());
      for (std::size_t i = 0; i < flow.size(); ++i) {
        // With a lowest flow of 1 and a highest of 10000, a flow of 10 is a quarter of the way on
        // the log scale: 65535 * 0.25 = 16383.75, stored as 16384. The ends become 0 and 65535.
        samples[i] =
            span > 0.0
                ? static_cast<std::uint16_t>(std::lround(65535.0 * std::log(flow[i] / low) / span))
                : 0;
      }
      const auto real = [](double v) {
        char buf[32];
        // Seventeen digits restore a double exactly, so a reader can undo the scale from FlowMin
        // and FlowMax.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(buf);
      };
      text.push_back({"FlowScale", "log"});
      text.push_back({"FlowMin", real(low)});
      text.push_back({"FlowMax", real(high)});
    }
  } catch (const std::bad_alloc&) {
    std::fclose(stream);
    return NoMemory();
  }
  const bool as_floats = format == HeightmapFormat::kPfm || format == HeightmapFormat::kTiff;
  // Just one of the two vectors was filled; the rows are plain addresses into it, so both stay
  // alive until the write returns.
  const std::uint8_t* base = as_floats ? reinterpret_cast<const std::uint8_t*>(floats.data())
                                       : reinterpret_cast<const std::uint8_t*>(samples.data());
  // For a map 200 wide a row is 800 bytes as floats and 400 as samples.
  const std::int64_t row_bytes = std::int64_t{X} * (as_floats ? 4 : 2);
  const RowSource raw = [base, row_bytes](std::int32_t y) {
    return base + std::int64_t{y} * row_bytes;
  };
  const RowSource rows = Reporting(raw, Y, options);
  if (format == HeightmapFormat::kTiff) {
    if (!(options.radius_km > 0.0 && options.radius_km < 1e12)) {
      std::fclose(stream);
      return Invalid("the sphere's radius must be more than 0");
    }
    return WriteFloatTiff(planet, stream, text, rows, options);
  }
  errno = 0;
  if (format == HeightmapFormat::kPfm) return Written(WritePfm(stream, X, Y, rows), options);
  return Written(WriteSamples16(stream, format, X, Y, text, raw, rows, options), options);
}

Result WriteRiversGeoJson(const Planet& planet, std::FILE* stream) {
  if (stream == nullptr) return Invalid("no stream to write to");
  const Planet::State& s = *planet.state_for_library();
  if (!planet.made() || s.drainage.flow.empty()) {
    std::fclose(stream);
    return Invalid("the planet has no water");
  }
  errno = 0;
  bool ok = false;
  try {
    // WriteGeoJson leaves the stream open, unlike the image writers, so each way out of this
    // function closes it.
    ok = WriteGeoJson(s.drainage, s.network, stream);
  } catch (const std::bad_alloc&) {
    std::fclose(stream);
    return NoMemory();
  } catch (const std::invalid_argument& e) {
    std::fclose(stream);
    return Invalid(e.what());
  }
  // The close stands first so that it runs even when the writing failed. It can also bring out an
  // error itself, as buffered bytes may reach the disk only now.
  ok = std::fclose(stream) == 0 && ok;
  if (ok) return {};
  const int e = errno != 0 ? errno : EIO;
  return Failure(ResultCode::kWriteError, std::strerror(e), e);
}

// ---------------------------------------------------------------------------
// The climate's layers as files, and the biome view.

namespace {

Result WriteBiomeLayer(const Planet::State& s, std::FILE* stream, std::span<const TextEntry> text,
                       const WriteOptions& options) {
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  const std::uint8_t* biomes = s.biomes.data();
  // Rows point straight into the kept layer and need no buffer, so any thread may take them.
  const RowSource raw = [biomes, X](std::int32_t y) { return biomes + std::int64_t{y} * X; };
  const auto entries = static_cast<std::size_t>(kBiomeCount);
  errno = 0;
  return Written(
      WritePngOf(stream, PngKind::kIndexed, X, Y, std::span(kBiomePalette.Red).first(entries),
                 std::span(kBiomePalette.Green).first(entries),
                 std::span(kBiomePalette.Blue).first(entries), text, {raw, true, {}}, options),
      options);
}

}  // namespace

Result WriteClimateLayer(const Planet& planet, ClimateLayer layer, LayerFormat format,
                         std::FILE* stream, const WriteOptions& options) {
  if (stream == nullptr) return Invalid("no stream to write to");
  const auto refuse = [stream](Result r) {
    std::fclose(stream);
    return r;
  };
  const Planet::State& s = *planet.state_for_library();
  if (!planet.made() || s.biomes.empty()) return refuse(Invalid("the planet has no climate"));
  const std::int32_t X = s.raster.XRange, Y = s.raster.YRange;
  const bool temperature = layer == ClimateLayer::kTemperature;
  // For the biome layer this points at the precipitation, but that layer leaves through
  // WriteBiomeLayer before the values are read.
  const float* values = temperature ? s.temperature.data() : s.precipitation.data();
  if (layer != ClimateLayer::kBiome && format == LayerFormat::kPfm) {
    const RowSource rows = Reporting(
        [values, X](std::int32_t y) {
          return reinterpret_cast<const std::uint8_t*>(values + std::int64_t{y} * X);
        },
        Y, options);
    errno = 0;
    return Written(WritePfm(stream, X, Y, rows), options);
  }
  // Temperature and precipitation as PFM have already returned above, so what is turned away here
  // is the biomes as anything but a PNG.
  if (format != LayerFormat::kPng) return refuse(Invalid("the biomes are written as .png only"));
  std::vector<TextEntry> text;
  std::vector<std::uint16_t> row;
  double min = 0.0, max = 0.0;
  try {
    text = options.text;
    if (layer == ClimateLayer::kBiome) {
      text.push_back({"Layer", "biome"});
      for (int i = 0; i < kBiomeCount; ++i) {
        // Each index is named in the file's text, so the picture can be read without the library.
        text.push_back(
            {"Biome " + std::to_string(i), std::string(BiomeName(static_cast<Biome>(i)))});
      }
    } else {
      const auto cells = static_cast<std::size_t>(s.raster.CellCount());
      // Both ends are found in one pass over the cells; they become Min and Max in the text and
      // fix the scale below.
      const auto [low, high] = std::minmax_element(values, values + cells);
      min = *low;
      max = *high;
      text.push_back({"Layer", temperature ? "temperature" : "precipitation"});
      text.push_back({"Unit", temperature ? "degrees Celsius" : "mm per year"});
      text.push_back({"Min", Real(min)});
      text.push_back({"Max", Real(max)});
      row.resize(static_cast<std::size_t>(X));
    }
  } catch (const std::bad_alloc&) {
    return refuse(NoMemory());
  }
  if (layer == ClimateLayer::kBiome) return WriteBiomeLayer(s, stream, text, options);
  // Each sample is the nearest of the 65536 steps from Min to Max.
  std::uint16_t* samples = row.data();
  // From -10 to 30 the scale is 65535 / 40 = 1638.375, so 0 becomes 10 * 1638.375 = 16383.75 and
  // is stored as 16384. A layer with one single value gets scale 0 and all samples 0.
  const double scale = max > min ? 65535.0 / (max - min) : 0.0;
  // One row of samples, filled as it is asked for: taken on one thread.
  const RowSource raw = [values, samples, X, min, scale](std::int32_t y) {
    const float* v = values + std::int64_t{y} * X;
    for (std::int32_t x = 0; x < X; ++x) {
      // The difference lies between 0 and max - min, so the rounded product stays within 0 to
      // 65535 and fits the sample.
      samples[x] = static_cast<std::uint16_t>(std::lround((v[x] - min) * scale));
    }
    return reinterpret_cast<const std::uint8_t*>(samples);
  };
  errno = 0;
  // Marked as not for any thread and with no maker of further sources, because all rows share one
  // buffer. WritePngOf then fetches them in order, even when it writes in pieces.
  return Written(
      WritePngOf(stream, PngKind::kGrey16, X, Y, {}, {}, {}, text, {raw, false, {}}, options),
      options);
}

Result DrawBiomes(const Planet& planet, const ViewOptions& view, View& out, int threads) {
  // The caller's options are copied so that just the colours change. Draw refuses the request if
  // the planet has no climate or if the options also carry a colour table.
  ViewOptions biomes = view;
  biomes.colours = ColourScheme::kBiome;
  return Draw(planet, biomes, out, threads);
}

}  // namespace faultmap
