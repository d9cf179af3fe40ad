#include "view/graticule.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "core/parallel.h"

namespace faultmap {
namespace {

// A line is first cut into pieces this long (degrees along it); a piece whose
// ends are both hidden is skipped, so a visible stretch shorter than this
// between two hidden ends (a sliver at the globe's edge) may go undrawn.
constexpr double kPieceDegrees = 0.25;
// Subdivision stops at this step (degrees): two samples this close that still
// land more than a pixel apart straddle a tear of the projection.
constexpr double kTearDegrees = 1e-7;
// A finer grid is drawn coarse to fine: first the lines about this far apart
// (degrees), then, piece by piece, the lines between two traced ones only where
// those could still blacken a pixel. Grids of fewer than kFewestBetween lines
// between two such lines are traced as they are.
constexpr double kCoarseDegrees = 4.0;
constexpr std::int64_t kFewestBetween = 16;
// A stretch between two traced lines is looked at only while it spans at most
// this many pixels each way; a larger one is split.
constexpr double kLargestStretch = 64.0;
// How far (pixels) a point between two lines may fall beyond the box of the
// samples around it: the rounding of the projection, and twice what the bend
// of the stretch adds, up to the most; a stretch that bends more is split. (The
// smaller, the fewer stretches a line just outside them keeps from being
// skipped.)
constexpr double kLeastMargin = 1.0 / 256;
constexpr double kMostMargin = 0.25;
// A pair in doubt only for pixels beside it waits for at most this many of the
// pieces after it to be drawn before it is split.
constexpr int kRounds = 2;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

struct GridLine {
  bool meridian;  // A meridian runs over latitude, a parallel over longitude.
  double at;      // Its longitude or latitude.
};

struct Sample {
  double t;
  bool shown;
  double px, py;      // Where the point lands,
  std::int64_t i, j;  // and the pixel that holds it.
};

// The box of some points of the image; empty until a point is added.
struct Box {
  double x0 = 0, x1 = -1, y0 = 0, y1 = -1;

  bool empty() const { return x1 < x0; }
  void Add(double x, double y) {
    if (empty()) {
      x0 = x1 = x, y0 = y1 = y;
      return;
    }
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  void Add(const Box& b) {
    if (!b.empty()) Add(b.x0, b.y0), Add(b.x1, b.y1);
  }
};

// Where the samples of a piece of a line fell.
struct PieceTrace {
  // Every sample shown and every step between them within half a pixel.
  bool whole = true;
  Box box;    // every sample's
  Box inner;  // every sample's but those at the piece's end, which the next piece has too
  Sample first{}, last{};  // at the piece's two ends
  Sample middle{};         // half-way along, when the piece was split there; else not shown
  int piece = -1;          // which piece of its line

  void Add(const Sample& s) {
    box.Add(s.px, s.py);
    if (s.t != last.t) inner.Add(s.px, s.py);
  }
};

// One thread's: each counts what it does on a cache line of its own.
class alignas(64) Tracer {
 public:
  Tracer(const ViewGeometry& view, std::uint8_t* image)
      : view_(view),
        image_(image),
        width_(view.settings().width),
        height_(view.settings().height) {}

  void Trace(const GridLine& line) {
    const double start = line.meridian ? -90.0 : 0.0, end = line.meridian ? 90.0 : 360.0;
    const int pieces = static_cast<int>(std::ceil((end - start) / kPieceDegrees));
    Sample a = Evaluate(line, start);
    for (int k = 1; k <= pieces; ++k) {
      const Sample b = Evaluate(line, k == pieces ? end : start + (end - start) * k / pieces);
      Segment(line, a, b, nullptr);
      a = b;
    }
    work_.pieces += pieces;
  }

  // One piece of a line, from t0 to t1, plotted as Trace plots it; `first`,
  // when given, is the line's sample at t0, already made.
  PieceTrace TracePiece(const GridLine& line, double t0, double t1, const Sample* first) {
    PieceTrace trace;
    trace.first = first != nullptr ? *first : Evaluate(line, t0);
    trace.last = Evaluate(line, t1);
    Segment(line, trace.first, trace.last, &trace);
    ++work_.pieces;
    return trace;
  }

  Sample Evaluate(const GridLine& line, double t) {
    ++work_.points;
    double px = 0, py = 0;
    const bool shown =
        line.meridian ? view_.Project(line.at, t, px, py) : view_.Project(t, line.at, px, py);
    return {t,
            shown,
            px,
            py,
            shown ? static_cast<std::int64_t>(std::floor(px)) : 0,
            shown ? static_cast<std::int64_t>(std::floor(py)) : 0};
  }

  // True when every pixel that a point of the box, grown by `margin` pixels, can
  // fall in is already the grid's: nothing drawn there could change the image.
  bool AllGrid(const Box& box, double margin) const {
    const auto pixel = [](double v) { return static_cast<std::int64_t>(std::floor(v)); };
    return AllGrid(pixel(box.x0 - margin), pixel(box.x1 + margin), pixel(box.y0 - margin),
                   pixel(box.y1 + margin));
  }

  // True when the pixels i0 to i1 across and j0 to j1 down (those in the view)
  // are all the grid's.
  bool AllGrid(std::int64_t i0, std::int64_t i1, std::int64_t j0, std::int64_t j1) const {
    i0 = std::max<std::int64_t>(i0, 0), i1 = std::min<std::int64_t>(i1, width_ - 1);
    j0 = std::max<std::int64_t>(j0, 0), j1 = std::min<std::int64_t>(j1, height_ - 1);
    for (std::int64_t j = j0; j <= j1; ++j) {
      for (std::int64_t i = i0; i <= i1; ++i) {
        if (std::atomic_ref<std::uint8_t>(image_[j * width_ + i]).load(std::memory_order_relaxed) !=
            kGridIndex) {
          return false;
        }
      }
    }
    return true;
  }

  const GridWork& work() const { return work_; }

 private:
  // Plots the stretch from a to b, halving it until the ends of each part lie
  // within half a pixel of each other across and down. Their pixels then touch,
  // so the line has no gaps; and a pixel the line passes through more than
  // 0.25 pixel deep on both axes holds a sample, so none it truly crosses is left out.
  // With a record, also notes where the samples fell.
  void Segment(const GridLine& line, const Sample& first, const Sample& last, PieceTrace* record) {
    stack_.clear();
    stack_.push_back({first, last});
    while (!stack_.empty()) {
      const auto [a, b] = stack_.back();
      stack_.pop_back();
      if (!a.shown && !b.shown) {
        if (record != nullptr) record->whole = false;
        continue;
      }
      if (a.shown && b.shown && std::fabs(a.px - b.px) <= 0.5 && std::fabs(a.py - b.py) <= 0.5) {
        Plot(a), Plot(b);
        if (record != nullptr) record->Add(a), record->Add(b);
        continue;
      }
      if (b.t - a.t < kTearDegrees) {
        if (a.shown) Plot(a);
        if (b.shown) Plot(b);
        if (record != nullptr) record->whole = false;
        continue;
      }
      const Sample mid = Evaluate(line, a.t + (b.t - a.t) / 2);
      if (record != nullptr && a.t == first.t && b.t == last.t) record->middle = mid;
      stack_.push_back({mid, b});
      stack_.push_back({a, mid});
    }
  }

  void Plot(const Sample& s) {
    if (s.i < 0 || s.i >= width_ || s.j < 0 || s.j >= height_) return;
    // Lines cross, and two threads may blacken one pixel: each store is atomic,
    // and all store the same value, so the order does not matter.
    std::atomic_ref<std::uint8_t>(image_[s.j * width_ + s.i])
        .store(kGridIndex, std::memory_order_relaxed);
  }

  const ViewGeometry& view_;
  std::uint8_t* image_;
  std::int64_t width_, height_;
  std::vector<std::pair<Sample, Sample>> stack_;
  GridWork work_;
};

// The lines of the grid: meridians k * grid below 360, the equator, and
// parallels +-m * grid below 90; multiples, not running sums, so the lines sit
// where k * grid puts them.
struct Lines {
  double grid;
  std::int64_t meridians = 0, parallels = 0;

  explicit Lines(double spacing) : grid(spacing) {
    while (meridians * grid < 360.0) ++meridians;
    while ((parallels + 1) * grid < 90.0) ++parallels;
  }
  std::int64_t count() const { return meridians + 1 + 2 * parallels; }
  // Line n of count(), in the literal order: the meridians, the equator, then
  // the parallels north and south by turns.
  GridLine operator[](std::int64_t n) const {
    if (n < meridians) return Meridian(n);
    n -= meridians;
    if (n == 0) return {false, 0.0};
    const double at = ((n + 1) / 2) * grid;
    return {false, n % 2 == 1 ? at : -at};
  }
  GridLine Meridian(std::int64_t k) const { return {true, k * grid}; }
  // Parallel m, -parallels <= m <= parallels, at the very latitude above.
  GridLine Parallel(std::int64_t m) const {
    if (m == 0) return {false, 0.0};
    const double at = (m < 0 ? -m : m) * grid;
    return {false, m < 0 ? -at : at};
  }
};

// One kind of line as a sequence: meridians by longitude (0 to meridians - 1)
// or parallels by latitude (-parallels to parallels), each cut into the same
// pieces along it.
struct Family {
  const Lines* lines;
  bool meridians;
  std::int64_t first, last;
  double start, end;
  int pieces;

  Family(const Lines& all, bool of_meridians)
      : lines(&all),
        meridians(of_meridians),
        first(of_meridians ? 0 : -all.parallels),
        last(of_meridians ? all.meridians - 1 : all.parallels),
        start(of_meridians ? -90.0 : 0.0),
        end(of_meridians ? 90.0 : 360.0),
        pieces(static_cast<int>(std::ceil((end - start) / kPieceDegrees))) {}

  GridLine Line(std::int64_t n) const {
    return meridians ? lines->Meridian(n) : lines->Parallel(n);
  }
  // Where piece k begins (and piece k - 1 ends), as Tracer::Trace has it.
  double T(int k) const { return k == pieces ? end : start + (end - start) * k / pieces; }
};

// Draws the lines of one family between two coarse lines, a and c, both
// included, piece by piece: a and c are traced, and the lines between them
// coarse to fine (the middle one, then the middles of the halves, ...), each
// pair of neighbours first asked whether a line between them could still
// change a pixel of the piece.
class Stretches {
 public:
  Stretches(const ViewGeometry& view, const Family& family, Tracer& tracer)
      : view_(view), family_(family), tracer_(tracer) {}

  void Draw(std::int64_t a, std::int64_t c) {
    base_ = a;
    for (std::vector<PieceTrace>& traces : traces_) {
      traces.assign(static_cast<std::size_t>(c - a + 1), PieceTrace{});
    }
    const int pieces = family_.pieces;
    // After piece k, the pairs of the pieces before it that waited for it.
    const auto retries = [&](int k) {
      for (int round = 1; round <= kRounds; ++round) {
        if (k - round >= 0 && k - round < pieces) Retry(k - round, round);
      }
    };
    for (int k = 0; k < pieces; ++k) {
      Trace(a, k);
      if (c != a) {
        Trace(c, k);
        Split({{a, c}}, k, 0);
      }
      retries(k);
    }
    for (int k = pieces; k < pieces + kRounds; ++k) retries(k);
  }

 private:
  struct Pair {
    std::int64_t low, high;
  };
  // A pair whose only doubt is pixels beside it, which the lines of the pieces
  // after it may yet blacken: looked at again after `round` more pieces.
  struct Later {
    Pair pair;
    Box box;
    double margin;
    int round;
  };
  enum class Verdict { kCovered, kSplit, kLater };

  static std::size_t Slot(int k) { return static_cast<std::size_t>(k % (kRounds + 1)); }
  PieceTrace& Of(std::int64_t n, int k) {
    return traces_[Slot(k)][static_cast<std::size_t>(n - base_)];
  }

  // Piece k of line n; a line traced on the piece before starts where it ended.
  void Trace(std::int64_t n, int k) {
    const PieceTrace& before = Of(n, k + kRounds);  // piece k - 1's slot
    const bool follows = k > 0 && before.piece == k - 1;
    const Sample first = before.last;
    PieceTrace& trace = Of(n, k);
    trace = tracer_.TracePiece(family_.Line(n), family_.T(k), family_.T(k + 1),
                               follows ? &first : nullptr);
    trace.piece = k;
  }

  // Coarse to fine from `level`: each pair that is not covered gets its middle
  // line traced and is split in two. A pair whose only doubt is pixels beside
  // it is looked at again once its level is drawn, and then, up to kRounds
  // times, once the next piece is drawn.
  void Split(std::vector<Pair> level, int k, int round) {
    std::vector<Pair> next;
    std::vector<Later> waiting;
    const auto split = [&](const Pair& p) {
      const std::int64_t mid = p.low + (p.high - p.low) / 2;
      Trace(mid, k);
      next.push_back({p.low, mid});
      next.push_back({mid, p.high});
    };
    while (!level.empty()) {
      next.clear();
      waiting.clear();
      for (const Pair& p : level) {
        if (p.high - p.low < 2) continue;
        Later later{p, {}, 0, round + 1};
        const Verdict verdict = Judge(p, k, later);
        if (verdict == Verdict::kLater) {
          waiting.push_back(later);
        } else if (verdict == Verdict::kSplit) {
          split(p);
        }
      }
      for (const Later& l : waiting) {
        if (tracer_.AllGrid(l.box, l.margin)) continue;
        if (round < kRounds) {
          later_[Slot(k)].push_back(l);
        } else {
          split(l.pair);
        }
      }
      std::swap(level, next);
    }
  }

  // Piece k's pairs that waited `round` pieces.
  void Retry(int k, int round) {
    std::vector<Later>& waiting = later_[Slot(k)];
    std::vector<Pair> level;
    std::size_t kept = 0;
    for (const Later& l : waiting) {
      if (l.round != round) {
        waiting[kept++] = l;
      } else if (!tracer_.AllGrid(l.box, l.margin)) {
        const std::int64_t mid = l.pair.low + (l.pair.high - l.pair.low) / 2;
        Trace(mid, k);
        level.push_back({l.pair.low, mid});
        level.push_back({mid, l.pair.high});
      }
    }
    waiting.resize(kept);
    Split(std::move(level), k, round);
  }

  // Whether any line strictly between the pair can change a pixel within
  // piece k. Those lines' points fill the rectangle of the sphere between the
  // two lines and the two ends of the piece; the projection being continuous
  // and one-to-one there, its image lies within the box of the image of its
  // edges. The edges are known by samples within half a pixel of each other,
  // and between two samples a line strays from their chord by about an eighth
  // of its second derivative times the square of their step: the bend of the
  // rectangle across its middle, measured, bounds that.
  Verdict Judge(const Pair& p, int k, Later& later) {
    const double t0 = family_.T(k), t1 = family_.T(k + 1);
    const double u0 = family_.Line(p.low).at, u1 = family_.Line(p.high).at;
    // Lines that show no point there draw nothing there but their ends, which
    // are the ends of the lines' pieces before and after, drawn with those.
    if (family_.meridians ? view_.Hides(u0, u1, t0, t1) : view_.Hides(t0, t1, u0, u1)) {
      return Verdict::kCovered;
    }
    const PieceTrace& a = Of(p.low, k);
    const PieceTrace& b = Of(p.high, k);
    if (!a.whole || !b.whole || a.box.empty() || b.box.empty()) return Verdict::kSplit;
    Box box = a.box;
    box.Add(b.box);
    if (!Small(box)) return Verdict::kSplit;
    Box inner = a.inner;
    inner.Add(b.inner);
    const Projection projection = view_.settings().projection;
    const bool cylinder =
        projection == Projection::kEquirectangular || projection == Projection::kMercator;
    // Most pairs fail here, before anything more is projected: the pixels
    // between the two lines are not all black yet. On a cylinder the column
    // or row that only the ends of the pieces reach, exactly on its edge, does
    // not count (the next piece's lines begin there); elsewhere, where the
    // pieces run across the pixels, nothing the ends alone reach.
    const bool dense = cylinder ? tracer_.AllGrid(Floor(box.x0), Below(box.x1, inner.x1),
                                                  Floor(box.y0), Below(box.y1, inner.y1))
                                : tracer_.AllGrid(inner, 0);
    if (!dense) return Verdict::kSplit;
    // A cylinder's meridians are columns and its parallels rows: the image of
    // the rectangle is the box of its lines' samples (with the seam in it, the
    // samples fall at both edges and the box holds every column).
    double margin = kLeastMargin;
    if (!cylinder) {
      if (NearAntipode(u0, u1, t0, t1)) return Verdict::kSplit;
      // The two other edges, across the lines at t0 and t1, run from corner to
      // corner (the ends of the two pieces, in the box), bending away from
      // their chords about as much as the rectangle bends across its middle.
      // A tear in the rectangle crosses one of the pieces (no longer whole) or
      // the middle, whose points then fall far from the chords.
      const double u = u0 + (u1 - u0) / 2, t = t0 + (t1 - t0) / 2;
      const Sample centre = Point(u, t), south = Point(u, t0), north = Point(u, t1);
      const Sample west = a.middle.shown ? a.middle : Point(u0, t);
      const Sample east = b.middle.shown ? b.middle : Point(u1, t);
      for (const Sample& s : {centre, west, east, south, north}) {
        if (!s.shown) return Verdict::kSplit;
        box.Add(s.px, s.py);
      }
      const auto bend = [&](const Sample& from, const Sample& to) {
        return std::hypot(centre.px - (from.px + to.px) / 2, centre.py - (from.py + to.py) / 2);
      };
      margin += 2 * std::max(bend(west, east), bend(south, north));
      if (margin > kMostMargin || !Small(box)) return Verdict::kSplit;
    }
    if (tracer_.AllGrid(box, margin)) return Verdict::kCovered;
    later.box = box;
    later.margin = margin;
    return Verdict::kLater;
  }

  // The point of the line at u at t.
  Sample Point(double u, double t) {
    Sample s = tracer_.Evaluate({family_.meridians, u}, t);
    s.t = u;
    return s;
  }

  static std::int64_t Floor(double v) { return static_cast<std::int64_t>(std::floor(v)); }
  // The last pixel that points up to `end` reach, when only the points at the
  // piece's end reach `end` and all others stay below `before`.
  static std::int64_t Below(double end, double before) {
    if (!(before < end)) return Floor(end);
    return std::max(Floor(before), static_cast<std::int64_t>(std::ceil(end)) - 1);
  }

  static bool Small(const Box& box) {
    return box.x1 - box.x0 <= kLargestStretch && box.y1 - box.y0 <= kLargestStretch;
  }

  // The azimuthal view tears around the point opposite its centre, which no
  // edge of a rectangle about it shows: a rectangle that may hold it is never
  // skipped. Every point of the rectangle is within half its width plus half
  // its height of its middle, along a parallel and a meridian.
  bool NearAntipode(double u0, double u1, double t0, double t1) const {
    const ViewSettings& s = view_.settings();
    if (s.projection != Projection::kAzimuthal) return false;
    const double reach = std::fabs(u1 - u0) + std::fabs(t1 - t0) + 0.1;  // twice enough
    const double u = (u0 + u1) / 2, t = (t0 + t1) / 2;
    const double lon = family_.meridians ? u : t, lat = family_.meridians ? t : u;
    const double cos_c = std::sin(s.centre_lat * kDegree) * std::sin(lat * kDegree) +
                         std::cos(s.centre_lat * kDegree) * std::cos(lat * kDegree) *
                             std::cos((lon - s.centre_lon) * kDegree);
    return cos_c < -std::cos(reach * kDegree);
  }

  const ViewGeometry& view_;
  const Family& family_;
  Tracer& tracer_;
  std::int64_t base_ = 0;
  // The pieces from k - kRounds to k by turns: pairs look back that far.
  std::vector<PieceTrace> traces_[kRounds + 1];
  std::vector<Later> later_[kRounds + 1];
};

void Report(const std::vector<Tracer>& tracers, GridWork* work) {
  if (work == nullptr) return;
  *work = {};
  for (const Tracer& t : tracers) {
    work->pieces += t.work().pieces;
    work->points += t.work().points;
  }
}

}  // namespace

void DrawGridLiteral(const ViewGeometry& view, std::uint8_t* image, int ThreadCount,
                     GridWork* work) {
  const double grid = view.settings().grid;
  if (work != nullptr) *work = {};
  if (!(grid > 0.0)) return;
  const Lines lines(grid);
  std::vector<Tracer> tracers(WorkersFor(ThreadCount, lines.count()), Tracer(view, image));
  ParallelFor(ThreadCount, lines.count(),
              [&](std::int64_t tile, int worker) { tracers[worker].Trace(lines[tile]); });
  Report(tracers, work);
}

void DrawGrid(const ViewGeometry& view, std::uint8_t* image, int ThreadCount, GridWork* work) {
  const double grid = view.settings().grid;
  if (work != nullptr) *work = {};
  if (!(grid > 0.0)) return;
  const auto between = static_cast<std::int64_t>(std::floor(kCoarseDegrees / grid));
  if (between < kFewestBetween) {
    DrawGridLiteral(view, image, ThreadCount, work);
    return;
  }
  const Lines lines(grid);
  // The meridians first: where they are denser than the pixels, they have
  // blackened everything the parallels would, which are then hardly traced.
  GridWork total;
  for (const bool meridians : {true, false}) {
    const Family family(lines, meridians);
    const std::int64_t span = family.last - family.first;
    const std::int64_t stretches = std::max<std::int64_t>(1, (span + between - 1) / between);
    std::vector<Tracer> tracers(static_cast<std::size_t>(WorkersFor(ThreadCount, stretches)),
                                Tracer(view, image));
    ParallelFor(ThreadCount, stretches, [&](std::int64_t tile, int worker) {
      const std::int64_t a = family.first + tile * between;
      const std::int64_t c = std::min(family.last, a + between);
      Stretches(view, family, tracers[static_cast<std::size_t>(worker)]).Draw(a, c);
    });
    GridWork part;
    Report(tracers, &part);
    total.pieces += part.pieces;
    total.points += part.points;
  }
  if (work != nullptr) *work = total;
}

}  // namespace faultmap
