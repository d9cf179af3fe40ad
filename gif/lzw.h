// The LZW code stream of a GIF image: variable-width codes, packed least
// significant bit first, cut into data sub-blocks. The coder knows nothing of the
// container around it; pixels reach it through a PixelSource, one at a time, or
// through a PixelSpanSource, many at a time.
//
// Two coders write the same bytes: LzwCoder, the one the program runs, looks
// strings up in a dense table, finds the string of a run of one value in one
// step, and takes its pixels in spans; LzwCoderLiteral,
// the reference, has a hashed dictionary and takes one pixel per call.
//
// A coder object holds every bit of the state of the stream it writes, and the
// module has none: coders on different threads never meet. One object writes one
// stream at a time, but may write any number of them one after another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>

namespace faultmap {

/// A code of the LZW dictionary: 0 to 4095.
using code_int = std::int32_t;
/// A dictionary key, pixel * 4096 + prefix code (never negative); -1 marks a free slot.
using count_int = std::int32_t;
/// One byte of a data sub-block.
using char_type = unsigned char;

/// Returns the next pixel value in storage order, or -1 once every pixel has been
/// handed out (and on every later call). Any negative value ends the pixels. It is
/// called only from within compress, on the thread that runs it.
using PixelSource = std::function<int()>;

/// Hands out the next pixels in storage order, one per byte, in a span that stays
/// valid until the next call; an empty span once every pixel has been handed out
/// (and on every later call). It is called only from within compress, on the
/// thread that runs it.
using PixelSpanSource = std::function<std::span<const std::uint8_t>()>;

/// The literal coder. Its hashed dictionary takes 30018 bytes on the heap, the
/// object itself under 400 bytes. A coder that has been moved from may only be
/// assigned to or destroyed.
class LzwCoderLiteral {
 public:
  /// A coder with its dictionary allocated; throws std::bad_alloc when it cannot be.
  LzwCoderLiteral();

  /// Writes the whole code stream of one image to `outfile` as data sub-blocks of
  /// at most 254 bytes, without the zero-length block that ends the image data,
  /// then flushes the stream. `init_bits` is the first code width, the GIF
  /// code-size byte plus one (3 to 9; outside that range nothing is written and the
  /// result is false). Pixels are pulled from `next_pixel` until it returns a
  /// negative value; a pixel at or above 2^(init_bits - 1) keeps only its low
  /// init_bits - 1 bits. Returns true when the stream's error indicator is clear at
  /// the end; when it is set (by a failed write of this stream or of anything
  /// earlier on it) prints "error writing output file" on stderr, once and without
  /// a line end, and returns false. The stream stays open either way. Allocates
  /// nothing. An empty `next_pixel` throws std::bad_function_call before a byte is
  /// written; any exception from it leaves the coder fit for the next stream.
  bool compress(int init_bits, std::FILE* outfile, const PixelSource& next_pixel);

 private:
  // The fast coder hands its stream over to this one's loop part way.
  friend class LzwCoder;

  void start_stream(int init_bits, std::FILE* outfile);
  bool end_stream();
  void char_init();
  void flush_char();
  void char_out(int c);
  void output(code_int code);
  void cl_hash(count_int n_slots);
  void cl_block();
  int find_slot(count_int fcode, int i) const;
  template <typename NextPixel>
  void encode_rest(code_int ent, NextPixel& next_pixel);

  int n_bits = 0;
  int maxcode = 0;
  std::unique_ptr<count_int[]> htab;
  std::unique_ptr<std::uint16_t[]> codetab;
  int free_ent = 0;
  int clear_flg = 0;
  int g_init_bits = 0;
  std::FILE* g_outfile = nullptr;
  int ClearCode = 0;
  int EOFCode = 0;
  std::uint32_t cur_accum = 0;
  int cur_bits = 0;
  int a_count = 0;
  char_type accum[256] = {};
};

/// The fast coder. Its dense dictionary, its table of runs and the literal coder
/// it hands over to take 4237634 bytes (just over 4 MiB) of address space on the
/// heap, the object itself under 700 bytes; the pages are zero from the system
/// and only those a stream reaches take memory (well under a quarter for a map
/// of 48 values). A coder kept for stream after stream makes them once.
class LzwCoder {
 public:
  /// A coder with its tables allocated; throws std::bad_alloc when they cannot be.
  /// As with the literal coder, one that has been moved from may only be assigned
  /// to or destroyed.
  LzwCoder();

  /// Writes exactly what LzwCoderLiteral::compress writes for the same pixels: the
  /// same bytes through the same stream operations and the same result, for any
  /// pixel values and any `init_bits` (outside 3 to 9 nothing is written and the
  /// result is false), but prints nothing: a false result is the caller's to
  /// report. Spans are pulled from `next_pixels` until the first empty one.
  /// Allocates nothing. An empty `next_pixels` throws std::bad_function_call
  /// before a byte is written; any exception from it leaves the coder fit for the
  /// next stream.
  bool compress(int init_bits, std::FILE* outfile, const PixelSpanSource& next_pixels);

 private:
  struct DenseTables;
  struct FreeTables {
    void operator()(DenseTables* tables) const;
  };

  // The fast registers below, as locals of a loop.
  struct FastRegisters {
    std::uint64_t acc;
    int bits, count, n_bits, maxcode, free_ent;
  };

  void write_block(const char_type* bytes, int n);
  void put_code(FastRegisters& r, code_int code);
  void put_code(code_int code);
  void reset_entries(int upto);
  void reset_runs();
  int next_rest_pixel();
  void hand_over(code_int ent, std::span<const std::uint8_t> rest,
                 const PixelSpanSource& next_pixels);
  void finish_fast();

  // The stream's shared state (widths, clear and end codes, the stream itself),
  // and the literal loop a hand-over passes the stream to.
  LzwCoderLiteral literal;
  // next_code, prefix_of and pixel_of.
  std::unique_ptr<DenseTables, FreeTables> tables;
  // Whether next_code is all 0, as every stream must find it: false only while a
  // stream is being written, or after one was left by an exception.
  bool entries_clear = true;

  // The fast registers: the codes' width and the next code as the literal coder
  // has them, and a 64-bit bit accumulator.
  std::uint64_t acc = 0;  // pending bits at the low end, no stray bits above
  int bits = 0;           // 0 to 31 between codes
  int count = 0;          // bytes in fast_block, 0 to 253 between codes
  int n_bits = 0;
  int maxcode = 0;
  int free_ent = 0;
  // The sub-block being filled, with room for a 4-byte store past its 254th byte.
  char_type fast_block[254 + 4] = {};

  // The pixels left over at a hand-over, handed to the literal loop one by one.
  std::span<const std::uint8_t> rest_pixels;
  const PixelSpanSource* rest_source = nullptr;
};

}  // namespace faultmap
