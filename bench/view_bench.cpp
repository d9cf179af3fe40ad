// The views of the largest benchmark map: the orthographic globe with a grid
// that a 4096 x 4096 view asks for, the other projections at their default
// sizes, the shading of the heights and the RGB rows it lights. Arg is the
// thread count (0 for every core).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "bench/bench_maps.h"
#include "core/parallel.h"
#include "view/shading.h"
#include "view/view.h"

namespace faultmap {
namespace {

// The 8192 x 4096 map packed row by row, one index a byte, as classification
// leaves it for the views.
const std::vector<std::uint8_t>& PackedMap() {
  static std::vector<std::uint8_t> packed;
  if (!packed.empty()) return packed;
  const BenchMap& m = MapOfSize(2);
  packed.resize(m.finished.size());
  for (std::int64_t y = 0; y < m.height; ++y)
    for (std::int64_t x = 0; x < m.width; ++x)
      packed[y * m.width + x] = static_cast<std::uint8_t>(m.finished[x * m.height + y]);
  return packed;
}

int ThreadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? AvailableCores() : static_cast<int>(state.range(0));
}

void BM_View(benchmark::State& state, Projection p, std::int32_t w, std::int32_t h, double grid) {
  const BenchMap& m = MapOfSize(2);
  const std::vector<std::uint8_t>& map = PackedMap();
  const int threads = ThreadsOf(state);
  ViewSettings s;
  s.projection = p, s.centre_lon = 200, s.centre_lat = p == Projection::kOrthographic ? 30 : 0;
  s.width = w, s.height = h, s.grid = grid;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(std::int64_t{w} * h));
  for (auto _ : state) {
    const ViewGeometry view(s, m.width, m.height);
    RenderView(view, map.data(), image.data(), threads);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{w} * h);
  state.counters["threads"] = threads;
}

void BM_Shade(benchmark::State& state) {
  const BenchMap& m = MapOfSize(2);
  const int threads = ThreadsOf(state);
  std::vector<std::uint8_t> shade(m.heights.size());
  for (auto _ : state) {
    ComputeShade(m.heights.data(), m.width, m.height, m.MinZ, m.MaxZ, shade.data(), threads);
    benchmark::DoNotOptimize(shade.data());
  }
  state.SetItemsProcessed(state.iterations() * m.width * m.height);
  state.counters["threads"] = threads;
}

// The RGB rows of a shaded 4096 x 4096 globe, as a writer pulls them (one
// thread); the view under them is made on every core, untimed.
void BM_ShadedRows(benchmark::State& state) {
  const BenchMap& m = MapOfSize(2);
  const std::int32_t side = 4096;
  std::vector<std::uint8_t> shade(m.heights.size()), image(std::size_t{side} * side),
      image_shade(image.size());
  ComputeShade(m.heights.data(), m.width, m.height, m.MinZ, m.MaxZ, shade.data(), AvailableCores());
  ViewSettings s;
  s.projection = Projection::kOrthographic, s.centre_lat = 30, s.width = s.height = side;
  RenderView(ViewGeometry(s, m.width, m.height), PackedMap().data(), shade.data(), image.data(),
             image_shade.data(), AvailableCores());
  std::array<std::int32_t, 49> red{}, green{}, blue{};
  for (int k = 0; k < 49; ++k) red[k] = 5 * k, green[k] = 100, blue[k] = 255 - 5 * k;
  const RowSource rows = ShadedRows(image.data(), image_shade.data(), side, red, green, blue, 16);
  for (auto _ : state) {
    for (std::int32_t y = 0; y < side; ++y) benchmark::DoNotOptimize(rows(y));
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{side} * side);
}

BENCHMARK_CAPTURE(BM_View, orthographic_4096_grid10, Projection::kOrthographic, 4096, 4096, 10)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, orthographic_4096_grid1, Projection::kOrthographic, 4096, 4096, 1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, orthographic_4096, Projection::kOrthographic, 4096, 4096, 0)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, azimuthal_4096, Projection::kAzimuthal, 4096, 4096, 10)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, mollweide_8192x4096, Projection::kMollweide, 8192, 4096, 10)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, mercator_8192x4096, Projection::kMercator, 8192, 4096, 10)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_View, equirectangular_8192x4096, Projection::kEquirectangular, 8192, 4096, 0)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shade)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadedRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap
