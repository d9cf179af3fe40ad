// The GIF89a file of an animation: header, screen descriptor, global colour
// table, the Netscape application extension that makes it loop, then for each
// frame a graphic control extension (its delay) and an image with its LZW data,
// and the trailer. The maps themselves stay GIF87a (gif_writer.h); only an
// animation needs the extensions that came with 89a.
//
// Frames are drawn and coded on up to ThreadCount threads, a batch of frames at
// a time, each into memory of its own, and written in order: the bytes do not
// depend on the number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>

#include "faultmap/types.h"

namespace faultmap {

/// Draws frame `frame` (0 to frames - 1) into `pixels` (width * height colour
/// indices, row by row). Called from any of the writer's threads, for different
/// frames at once; must not throw but std::bad_alloc.
using FrameSource = std::function<void(std::int32_t frame, std::uint8_t* pixels)>;

/// How an animation is written.
struct AnimationLayout {
  std::int32_t width = 0, height = 0;  ///< each 1 to 65535
  std::int32_t frames = 0;             ///< 1 to 65535
  std::int32_t delay_cs = 0;           ///< hundredths of a second a frame, 0 to 65535
  int BitsPerPixel = 8;                ///< 1 to 8: a colour table of 2^BitsPerPixel entries
};

/// Writes the whole looping GIF89a file and closes `fp` (in every case but a
/// null one, kInvalidArgument). Colour i of the table is the low 8 bits of
/// Red[i], Green[i], Blue[i] (0 beyond their size); a pixel keeps its low
/// BitsPerPixel bits. Results: kInvalidArgument before a byte is written,
/// kWriteError (errno set by the failing call), kCancelled when `cancel` (may be
/// null) is set between batches, the output then incomplete. `progress`, called
/// on the calling thread, hears the frames written. Throws std::bad_alloc when
/// the frames' memory cannot be had, the stream closed.
ResultCode WriteAnimatedGif(std::FILE* fp, const AnimationLayout& layout,
                            std::span<const std::int32_t> Red, std::span<const std::int32_t> Green,
                            std::span<const std::int32_t> Blue, const FrameSource& draw,
                            int ThreadCount, const std::function<void(std::int32_t)>& progress,
                            const std::atomic<bool>* cancel = nullptr);

}  // namespace faultmap
