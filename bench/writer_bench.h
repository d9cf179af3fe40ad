// Support shared by the writers' benchmarks: a stream that counts the bytes and
// keeps none, and a finished map packed one byte a cell, row by row, as the
// writers get it from the driver.
#pragma once

#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_maps.h"
#include "image/image.h"

namespace faultmap {

/// A stream that takes every byte and keeps none, so that only the writer's own
/// work is measured; `bytes` counts what it took.
inline std::FILE* OpenSink(std::size_t* bytes) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char*, std::size_t n) -> ssize_t {
    *static_cast<std::size_t*>(cookie) += n;
    return static_cast<ssize_t>(n);
  };
  return fopencookie(bytes, "wb", io);
}

/// The finished map's colour indices, row-major: cell (x, y) at y * width + x.
inline std::vector<std::uint8_t> PackedIndexMap(const BenchMap& m) {
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(std::int64_t{m.width} * m.height));
  for (std::int64_t x = 0; x < m.width; ++x)
    for (std::int64_t y = 0; y < m.height; ++y)
      packed[static_cast<std::size_t>(y * m.width + x)] =
          static_cast<std::uint8_t>(m.finished[static_cast<std::size_t>(x * m.height + y)]);
  return packed;
}

/// Rows of a row-major image of `row_bytes` bytes a row: a pointer, no copying.
inline RowSource RowsOf(const std::vector<std::uint8_t>& pixels, std::int64_t row_bytes) {
  return [&pixels, row_bytes](std::int32_t y) { return pixels.data() + y * row_bytes; };
}

}  // namespace faultmap
