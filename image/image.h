// An image as the writers see it: a size, and rows handed out on request. One
// writer serves the map, a view and a heightmap alike, and knows nothing of where
// the pixels come from; the driver hands it the palette and the rows.
#pragma once

#include <cstdint>
#include <functional>

#include "faultmap/types.h"

namespace faultmap {

/// Row y of an image (0 is the top row), as bytes in the layout the writer asks
/// for (one byte a pixel for an indexed image, three for RGB, two in host byte
/// order for 16-bit samples, and so on). The pointer stays valid until the next
/// call and must not be null. Rows may be asked for in any order (a GIF
/// interlaces them), each once per write; calls come from one thread at a time.
using RowSource = std::function<const std::uint8_t*(std::int32_t y)>;

/// Rows that several threads may take at once, for the writers that spread
/// their work (parallel_png.h). fill(y, out) writes row y, laid out as a
/// RowSource's, to `out` and returns false when the row cannot be had (the
/// write then stops, incomplete); it is called from any thread, for different
/// rows at the same time, every row at least once (a row that two threads'
/// parts of the image share, once for each). `progress`, if set, is told
/// of the rows filled so far (increasing, up to the height), from the writer's
/// calling thread only.
struct SharedRows {
  std::function<bool(std::int32_t y, std::uint8_t* out)> fill;
  std::function<void(std::int64_t done)> progress;
};

// How a write ended is a ResultCode (faultmap/types.h), the one result every
// stage and writer shares: kOk, or kWriteError (errno tells why),
// kInvalidArgument (nothing written) or kRowMissing (the output is incomplete).
// Writers print nothing; the caller reports a failure once.

}  // namespace faultmap
