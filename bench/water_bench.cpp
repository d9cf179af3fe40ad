// The river network on a synthetic drainage of 2048 x 1024 cells, as the map's
// water would give: every cell drains a row south (south-west, south or
// south-east, picked by a hash of its place, so that rivers meet as they go),
// into the water along the last row, with a lake of 16 x 16 cells every 256
// columns and 128 rows. FindRivers at two thresholds (every land cell a river,
// rivers of more than 20 cells' area, and none), and WriteGeoJson of the first
// two networks to a stream that only counts the bytes.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "water/drainage.h"
#include "water/network.h"

namespace faultmap {
namespace {

Drainage Synthetic(std::int32_t X, std::int32_t Y) {
  Drainage d;
  d.X = X;
  d.Y = Y;
  const std::int64_t n = std::int64_t{X} * Y;
  d.direction.assign(n, kOutlet);
  d.flow.assign(n, 0.0);
  d.lake.assign(n, 0);
  for (std::int64_t c = 0; c < n - X; ++c) {
    std::uint64_t h = static_cast<std::uint64_t>(c) * 0x9E3779B97F4A7C15u;
    h ^= h >> 29;
    d.direction[c] = static_cast<std::uint8_t>(1 + h % 3);  // SE, S or SW
  }
  for (std::int64_t y = 32; y + 16 < Y; y += 128)
    for (std::int64_t x = 64; x + 16 <= X; x += 256) {
      d.lakes.push_back({});
      for (std::int64_t ly = y; ly < y + 16; ++ly)
        for (std::int64_t lx = x; lx < x + 16; ++lx) {
          d.lake[ly * X + lx] = static_cast<std::int32_t>(d.lakes.size());
          d.lakes.back().cells += 1;
          d.lakes.back().area += CellArea(static_cast<std::int32_t>(ly), X, Y);
        }
      d.lakes.back().outlet = (y + 15) * X + x;
    }
  // Rows drain into the next row only, so one pass from the north gathers all.
  for (std::int64_t c = 0; c < n; ++c) {
    d.flow[c] += CellArea(static_cast<std::int32_t>(c / X), X, Y);
    if (d.direction[c] == kOutlet) continue;
    const std::int64_t x = c % X + kDirectionDx[d.direction[c]];
    d.flow[(c / X + 1) * X + (x + X) % X] += d.flow[c];
  }
  return d;
}

const Drainage& Map() {
  static const Drainage map = Synthetic(2048, 1024);
  return map;
}

// Argument: the threshold in cells of the equator's area (0: every land cell).
void BM_FindRivers(benchmark::State& state) {
  const Drainage& d = Map();
  const double threshold = static_cast<double>(state.range(0)) * CellArea(512, 2048, 1024);
  std::size_t lines = 0;
  for (auto _ : state) {
    RiverNetwork net = FindRivers(d, threshold);
    lines = net.lines.size();
    benchmark::DoNotOptimize(net);
  }
  state.SetItemsProcessed(state.iterations() * 2048 * 1024);
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_FindRivers)->Arg(0)->Arg(20)->Arg(100000000)->Unit(benchmark::kMillisecond);

// A stream that only counts what it is given.
std::FILE* CountingSink(std::int64_t* bytes) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t n) -> ssize_t {
    *static_cast<std::int64_t*>(cookie) += static_cast<std::int64_t>(n);
    return static_cast<ssize_t>(n);
  };
  return fopencookie(bytes, "wb", io);
}

// Argument: the network's threshold, as for BM_FindRivers.
void BM_WriteGeoJson(benchmark::State& state) {
  const Drainage& d = Map();
  const RiverNetwork net =
      FindRivers(d, static_cast<double>(state.range(0)) * CellArea(512, 2048, 1024));
  std::int64_t bytes = 0;
  std::FILE* sink = CountingSink(&bytes);
  if (sink == nullptr) std::abort();
  for (auto _ : state) {
    if (!WriteGeoJson(d, net, sink)) std::abort();
  }
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * 2048 * 1024);
  state.counters["lines"] = static_cast<double>(net.lines.size());
  state.counters["MB_written"] =
      static_cast<double>(bytes) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WriteGeoJson)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace faultmap
