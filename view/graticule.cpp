#include "view/graticule.h"

#include <atomic>
#include <cmath>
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

class Tracer {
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
      Segment(line, a, b);
      a = b;
    }
  }

 private:
  Sample Evaluate(const GridLine& line, double t) const {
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

  // Plots the stretch from a to b, halving it until the ends of each part lie
  // within half a pixel of each other across and down. Their pixels then touch,
  // so the line has no gaps; and a pixel the line passes through more than
  // 0.25 pixel deep on both axes holds a sample, so none it truly crosses is left out.
  void Segment(const GridLine& line, const Sample& first, const Sample& last) {
    stack_.clear();
    stack_.push_back({first, last});
    while (!stack_.empty()) {
      const auto [a, b] = stack_.back();
      stack_.pop_back();
      if (!a.shown && !b.shown) continue;
      if (a.shown && b.shown && std::fabs(a.px - b.px) <= 0.5 && std::fabs(a.py - b.py) <= 0.5) {
        Plot(a), Plot(b);
        continue;
      }
      if (b.t - a.t < kTearDegrees) {
        if (a.shown) Plot(a);
        if (b.shown) Plot(b);
        continue;
      }
      const Sample mid = Evaluate(line, a.t + (b.t - a.t) / 2);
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
};

}  // namespace

void DrawGrid(const ViewGeometry& view, std::uint8_t* image, int ThreadCount) {
  const double grid = view.settings().grid;
  if (!(grid > 0.0)) return;
  // Meridians k * grid below 360, the equator, and parallels +-m * grid below
  // 90; multiples, not running sums, so the lines sit where k * grid puts them.
  std::int64_t meridians = 0, parallels = 0;
  while (meridians * grid < 360.0) ++meridians;
  while ((parallels + 1) * grid < 90.0) ++parallels;
  const std::int64_t lines = meridians + 1 + 2 * parallels;
  auto line = [&](std::int64_t n) -> GridLine {
    if (n < meridians) return {true, n * grid};
    n -= meridians;
    if (n == 0) return {false, 0.0};
    const double at = ((n + 1) / 2) * grid;
    return {false, n % 2 == 1 ? at : -at};
  };
  std::vector<Tracer> tracers(WorkersFor(ThreadCount, lines), Tracer(view, image));
  ParallelFor(ThreadCount, lines,
              [&](std::int64_t tile, int worker) { tracers[worker].Trace(line(tile)); });
}

}  // namespace faultmap
