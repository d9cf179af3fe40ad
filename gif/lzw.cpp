#include "gif/lzw.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

namespace faultmap {

namespace {

// The widest code the GIF standard allows, and the number of codes it gives.
constexpr int maxbits = 12;
constexpr int maxmaxcode = 1 << maxbits;

// A prime, so that every probe step visits every slot before it repeats. The
// dictionary never holds more than 4096 - 258 = 3838 strings: at most 77 per cent
// full, so every search ends at a hit or a free slot.
constexpr int hsize = 5003;

// The primary hash spreads the pixel over the 12 bits beside the prefix code:
// (pixel << hshift) XOR prefix stays below 4096 for pixels below 256.
constexpr int HashShift() {
  int doublings = 0;
  for (long fcode = hsize; fcode < 65536L; fcode *= 2) ++doublings;
  return 8 - doublings;
}
constexpr int hshift = HashShift();
static_assert(hshift == 4, "5003 slots give a primary hash shift of 4");

// masks[k] keeps the k low bits of the accumulator.
constexpr std::uint32_t masks[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F,
                                     0x003F, 0x007F, 0x00FF, 0x01FF, 0x03FF, 0x07FF,
                                     0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Sub-blocks may hold 255 bytes; 254 is this coder's choice and fixes its bytes.
constexpr int kBlockBytes = 254;

constexpr int MaxCode(int bits) { return (1 << bits) - 1; }

void writeerr() { std::fputs("error writing output file", stderr); }

}  // namespace

// ---- The literal coder ----

LzwCoderLiteral::LzwCoderLiteral()
    : htab(std::make_unique<count_int[]>(hsize)),
      codetab(std::make_unique<std::uint16_t[]>(hsize)) {}

// The end of every code stream, whichever coder wrote it: the one flush and the
// one test of the stream's error indicator. The indicator is sticky, so this test
// covers every earlier write on the stream, the container's header included.
bool LzwCoderLiteral::end_stream() {
  std::fflush(g_outfile);
  return !std::ferror(g_outfile);
}

void LzwCoderLiteral::char_init() { a_count = 0; }

void LzwCoderLiteral::flush_char() {
  if (a_count > 0) {
    std::fputc(a_count, g_outfile);
    std::fwrite(accum, 1, static_cast<std::size_t>(a_count), g_outfile);
    a_count = 0;
  }
}

void LzwCoderLiteral::char_out(int c) {
  accum[a_count++] = static_cast<char_type>(c);
  if (a_count >= kBlockBytes) flush_char();
}

void LzwCoderLiteral::output(code_int code) {
  cur_accum &= masks[cur_bits];
  if (cur_bits > 0) {
    cur_accum |= static_cast<std::uint32_t>(code) << cur_bits;
  } else {
    cur_accum = static_cast<std::uint32_t>(code);
  }
  cur_bits += n_bits;
  while (cur_bits >= 8) {
    char_out(static_cast<int>(cur_accum & 0xFF));
    cur_accum >>= 8;
    cur_bits -= 8;
  }

  // free_ent is tested before the current string is entered, so the width grows
  // right after the code written at free_ent 512, 1024 and 2048: exactly where a
  // decoder widens. maxcode is 4096 at 12 bits, which free_ent never exceeds, so
  // the width stops at 12.
  if (free_ent > maxcode || clear_flg) {
    if (clear_flg) {
      n_bits = g_init_bits;
      maxcode = MaxCode(n_bits);
      clear_flg = 0;
    } else {
      ++n_bits;
      maxcode = n_bits == maxbits ? maxmaxcode : MaxCode(n_bits);
    }
  }

  if (code == EOFCode) {
    while (cur_bits > 0) {
      char_out(static_cast<int>(cur_accum & 0xFF));
      cur_accum >>= 8;
      cur_bits -= 8;
    }
    cur_accum = 0;
    cur_bits = 0;
    flush_char();
  }
}

void LzwCoderLiteral::cl_hash(count_int n_slots) {
  for (count_int i = 0; i < n_slots; ++i) htab[i] = -1;
}

// The dictionary is full: start a new generation. The clear code goes out at the
// width in force; clear_flg makes that output() fall back to the first width.
void LzwCoderLiteral::cl_block() {
  cl_hash(hsize);
  free_ent = ClearCode + 2;
  clear_flg = 1;
  output(ClearCode);
}

// The slot of key fcode, starting from its primary slot i: where the key stands
// (a hit) or where the search gave up (a miss). A slot whose key is 0 ends the
// probe as a free one does: the string of pixel 0 after prefix 0 holds key 0, so
// where that string is entered, strings probed past its slot can be lost.
// Inlined into the loops, as the tables' probe was before the coders became
// objects: a call per pixel costs the view of a globe a tenth of its run.
[[gnu::always_inline]] inline int LzwCoderLiteral::find_slot(count_int fcode, int i) const {
  if (htab[i] == fcode || htab[i] < 0) return i;
  const int disp = i == 0 ? 1 : hsize - i;
  do {
    i -= disp;
    if (i < 0) i += hsize;
    if (htab[i] == fcode) return i;
  } while (htab[i] > 0);
  return i;
}

// The literal main loop from the prefix ent on, up to the last pixel's code. A
// template, so that the fast coder's hand-over pulls its pixels without an
// indirect call each.
template <typename NextPixel>
void LzwCoderLiteral::encode_rest(code_int ent, NextPixel& next_pixel) {
  const int pixel_mask = ClearCode - 1;
  for (int c = next_pixel(); c >= 0; c = next_pixel()) {
    c &= pixel_mask;
    const count_int fcode = (static_cast<count_int>(c) << maxbits) + ent;
    const int i = find_slot(fcode, (c << hshift) ^ ent);
    if (htab[i] == fcode) {
      ent = codetab[i];
      continue;
    }

    // Miss: the new string takes the slot where the search ended.
    output(ent);
    ent = c;
    if (free_ent < maxmaxcode) {
      codetab[i] = static_cast<std::uint16_t>(free_ent++);
      htab[i] = fcode;
    } else {
      cl_block();
    }
  }
  output(ent);
}

// Sets up one code stream: the state of steps shared by both coders.
void LzwCoderLiteral::start_stream(int init_bits, std::FILE* outfile) {
  g_init_bits = init_bits;
  g_outfile = outfile;
  clear_flg = 0;
  n_bits = g_init_bits;
  maxcode = MaxCode(n_bits);
  ClearCode = 1 << (init_bits - 1);
  EOFCode = ClearCode + 1;
  free_ent = ClearCode + 2;
  char_init();
  cur_accum = 0;
  cur_bits = 0;
}

bool LzwCoderLiteral::compress(int init_bits, std::FILE* outfile, const PixelSource& next_pixel) {
  // The GIF code sizes 2 to 8 give first widths 3 to 9. A wider pixel would no
  // longer fit beside the prefix in the 12-bit primary hash.
  if (init_bits < 3 || init_bits > 9) return false;
  start_stream(init_bits, outfile);
  const int pixel_mask = ClearCode - 1;

  code_int ent = next_pixel();
  cl_hash(hsize);
  output(ClearCode);
  if (ent >= 0) encode_rest(ent & pixel_mask, next_pixel);
  output(EOFCode);
  if (end_stream()) return true;
  writeerr();
  return false;
}

// ---- The fast coder ----
//
// Why it writes the literal coder's bytes: until the literal coder enters key 0
// its table never holds a key 0, so its probe ends only at a hit or at a free
// slot, and it is an exact dictionary of the strings entered since the last
// clear; any exact dictionary then gives the same codes at the same points. Key 0
// is looked up only for pixel 0 straight after the string of pixel 0 alone. At
// the first such lookup the fast coder hands the stream to the literal loop,
// whose table it rebuilds by entering the generation's strings again in code
// order: a string's slot depends only on the keys entered before it, so each
// lands where the literal coder put it.

namespace {

// Pixels keep at most 8 bits (init_bits is at most 9), so the dense table has
// 256 rows of one entry per code.
constexpr int kPixelValues = 256;

}  // namespace

struct LzwCoder::DenseTables {
  // next_code[pixel * 4096 + prefix]: the code of that string, 0 when it is not
  // in the dictionary (entered codes start at ClearCode + 2, so 0 is free to mean
  // that). 2 MiB; all 0 between streams, unless one was left by an exception
  // (entries_clear says which). A pixel's entries lie
  // together: codes made around the same time tend to be followed by the same few
  // pixels, so this order keeps the lines and pages in use fewer than the
  // prefix-major one (about a third faster on the program's maps).
  std::uint16_t next_code[maxmaxcode * kPixelValues];
  // Code k stands for prefix_of[k] followed by pixel_of[k]: a clear resets only
  // the entries made, and a hand-over enters them again in order.
  std::uint16_t prefix_of[maxmaxcode];
  char_type pixel_of[maxmaxcode];
  // The strings of one pixel value repeated: run_code[c][t] is the code of c
  // repeated t + 1 times, for t from 1 to run_ext[c], and last_run[c] the
  // longest of them (c itself when there is none). Such a string is entered
  // only once the one a pixel shorter is, so these are all of them.
  std::uint16_t run_code[kPixelValues][maxmaxcode];
  std::uint16_t run_ext[kPixelValues];
  std::uint16_t last_run[kPixelValues];
};

void LzwCoder::FreeTables::operator()(DenseTables* dense) const { std::free(dense); }

// calloc rather than new with a fill: a large block straight from the system is
// already zero and is only paid for page by page as the pixels reach it, and a
// map of 48 values reaches a fifth of next_code and a tenth of run_code.
LzwCoder::LzwCoder() : tables(static_cast<DenseTables*>(std::calloc(1, sizeof(DenseTables)))) {
  if (tables == nullptr) throw std::bad_alloc();
  // The memory the header states.
  static_assert(hsize * (sizeof(count_int) + sizeof(std::uint16_t)) == 30018);
  static_assert(sizeof(DenseTables) + 30018 == 4237634);
  static_assert(sizeof(LzwCoderLiteral) < 400 && sizeof(LzwCoder) < 700);
  static_assert(sizeof fast_block == kBlockBytes + 4);
}

void LzwCoder::write_block(const char_type* bytes, int n) {
  std::fputc(n, literal.g_outfile);
  std::fwrite(bytes, 1, static_cast<std::size_t>(n), literal.g_outfile);
}

// Appends one code to the registers' bits, then widens as output() does (a
// clear's reset is the caller's). Forced inline: clang otherwise leaves a call
// for every code in the inner loop, which made the whole writer 4 per cent slower.
[[gnu::always_inline]] inline void LzwCoder::put_code(FastRegisters& r, code_int code) {
  r.acc |= static_cast<std::uint64_t>(code) << r.bits;
  r.bits += r.n_bits;
  // The low 4 bytes are stored whether or not they are full yet, and kept only
  // when they are: a full word comes every two or three codes, too irregularly
  // for a branch on it to be foreseen. bits is at most 31 + 12, so `full` is 0 or 1.
  for (int k = 0; k < 4; ++k) fast_block[r.count + k] = static_cast<char_type>(r.acc >> (8 * k));
  const int full = r.bits >> 5;
  r.count += 4 * full;
  r.acc >>= 32 * full;
  r.bits -= 32 * full;
  if (r.count >= kBlockBytes) {
    write_block(fast_block, kBlockBytes);
    r.count -= kBlockBytes;
    for (int k = 0; k < r.count; ++k) fast_block[k] = fast_block[kBlockBytes + k];
  }
  if (r.free_ent > r.maxcode) {
    ++r.n_bits;
    r.maxcode = r.n_bits == maxbits ? maxmaxcode : MaxCode(r.n_bits);
  }
}

// The same on the members.
void LzwCoder::put_code(code_int code) {
  FastRegisters r{acc, bits, count, n_bits, maxcode, free_ent};
  put_code(r, code);
  acc = r.acc;
  bits = r.bits;
  count = r.count;
  n_bits = r.n_bits;
  maxcode = r.maxcode;
}

// Empties the dense table of this generation's strings, the codes below
// `upto`, and the runs' table of its runs (run_code's entries past run_ext are
// never read).
void LzwCoder::reset_entries(int upto) {
  DenseTables& t = *tables;
  for (int k = literal.ClearCode + 2; k < upto; ++k)
    t.next_code[t.pixel_of[k] * maxmaxcode + t.prefix_of[k]] = 0;
  reset_runs();
}

void LzwCoder::reset_runs() {
  DenseTables& t = *tables;
  for (int c = 0; c < kPixelValues; ++c) {
    t.run_ext[c] = 0;
    t.last_run[c] = static_cast<std::uint16_t>(c);
  }
}

namespace {

// How many of the bytes p[0 .. limit - 1] equal `value` before the first that
// does not; p[0 .. room - 1] may be read (limit <= room). Most runs are shorter
// than 16, and those take no branch but the one that says so.
[[gnu::always_inline]] inline std::size_t RunLength(const std::uint8_t* p, std::size_t room,
                                                    std::size_t limit, std::uint8_t value) {
  std::size_t t = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = std::uint64_t{value} * 0x0101010101010101U;
    const auto same = [&](std::size_t at) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + at, 8);
      return static_cast<std::size_t>(std::countr_zero(word ^ pattern) / 8);  // 8 if all
    };
    if (room >= 16) {
      const std::size_t first = same(0), second = same(8);
      t = first + (first == 8 ? second : 0);
      if (t < 16 || limit <= 16) return std::min(t, limit);
      for (; t + 8 <= limit; t += 8) {
        const std::size_t k = same(t);
        if (k != 8) return t + k;
      }
    }
  }
  while (t < limit && p[t] == value) ++t;
  return t;
}

}  // namespace

[[gnu::always_inline]] inline int LzwCoder::next_rest_pixel() {
  while (rest_pixels.empty()) {
    if (rest_source == nullptr) return -1;
    rest_pixels = (*rest_source)();
    if (rest_pixels.empty()) rest_source = nullptr;
  }
  const int c = rest_pixels.front();
  rest_pixels = rest_pixels.subspan(1);
  return c;
}

// Passes the stream, at prefix ent with `rest` still to come, to the literal loop.
void LzwCoder::hand_over(code_int ent, std::span<const std::uint8_t> rest,
                         const PixelSpanSource& next_pixels) {
  LzwCoderLiteral& l = literal;
  for (int k = 0; k < count; ++k) l.char_out(fast_block[k]);
  for (; bits >= 8; bits -= 8, acc >>= 8) l.char_out(static_cast<int>(acc & 0xFF));
  l.cur_accum = static_cast<std::uint32_t>(acc);
  l.cur_bits = bits;
  l.n_bits = n_bits;
  l.maxcode = maxcode;
  l.free_ent = free_ent;

  const DenseTables& t = *tables;
  l.cl_hash(hsize);
  for (code_int k = l.ClearCode + 2; k < l.free_ent; ++k) {
    const int c = t.pixel_of[k];
    const code_int prefix = t.prefix_of[k];
    const count_int fcode = (static_cast<count_int>(c) << maxbits) + prefix;
    const int i = l.find_slot(fcode, (c << hshift) ^ prefix);
    l.codetab[i] = static_cast<std::uint16_t>(k);
    l.htab[i] = fcode;
  }
  reset_entries(free_ent);
  entries_clear = true;

  rest_pixels = rest;
  rest_source = &next_pixels;
  const auto next_pixel = [this] { return next_rest_pixel(); };
  l.encode_rest(ent, next_pixel);
  rest_pixels = {};
  rest_source = nullptr;
}

// The end of a fast stream: the last code and every pending bit and byte, as
// output(EOFCode) writes them.
void LzwCoder::finish_fast() {
  put_code(literal.EOFCode);
  for (; bits > 0; bits -= 8, acc >>= 8) {
    fast_block[count++] = static_cast<char_type>(acc);
    if (count == kBlockBytes) {
      write_block(fast_block, kBlockBytes);
      count = 0;
    }
  }
  if (count > 0) write_block(fast_block, count);
}

bool LzwCoder::compress(int init_bits, std::FILE* outfile, const PixelSpanSource& next_pixels) {
  if (init_bits < 3 || init_bits > 9) return false;
  DenseTables& t = *tables;
  // Only a stream left by an exception leaves entries behind.
  if (!entries_clear) std::memset(t.next_code, 0, sizeof t.next_code);
  entries_clear = false;
  reset_runs();
  literal.start_stream(init_bits, outfile);
  const unsigned pixel_mask = static_cast<unsigned>(literal.ClearCode) - 1;

  acc = 0;
  bits = 0;
  count = 0;
  n_bits = literal.n_bits;
  maxcode = literal.maxcode;
  free_ent = literal.free_ent;
  put_code(literal.ClearCode);

  std::span<const std::uint8_t> pixels = next_pixels();
  if (pixels.empty()) {
    finish_fast();
    entries_clear = true;
    return literal.end_stream();
  }
  // The fast registers in locals for the loop: as members, the calls out to
  // the stream would make every code read and write them through memory.
  // Written back before anything else reads them.
  FastRegisters r{acc, bits, count, n_bits, maxcode, free_ent};
  const auto save = [&] {
    acc = r.acc;
    bits = r.bits;
    count = r.count;
    n_bits = r.n_bits;
    maxcode = r.maxcode;
    free_ent = r.free_ent;
  };
  unsigned ent = pixels[0] & pixel_mask;
  std::size_t at = 1;
  for (;;) {
    const std::uint8_t* p = pixels.data();
    const std::size_t n = pixels.size();
    for (; at < n; ++at) {
      const unsigned c = p[at] & pixel_mask;
      // The row's address does not wait for ent: only the load is on the chain
      // from one pixel's code to the next.
      const std::uint16_t* row = t.next_code + std::size_t{c} * maxmaxcode;
      const unsigned next = row[ent];
      if (next != 0) {
        ent = next;
        continue;
      }
      if ((ent | c) == 0) {
        save();
        hand_over(static_cast<code_int>(ent), pixels.subspan(at), next_pixels);
        literal.output(literal.EOFCode);
        return literal.end_stream();
      }
      put_code(r, static_cast<code_int>(ent));
      // The runs of c known after this code, kept in a register: read back
      // from the table, it would wait for the store just made.
      unsigned runs_of_c = 0;
      if (r.free_ent < maxmaxcode) {
        const int k = r.free_ent;
        t.next_code[c * maxmaxcode + ent] = static_cast<std::uint16_t>(k);
        t.prefix_of[k] = static_cast<std::uint16_t>(ent);
        t.pixel_of[k] = static_cast<char_type>(c);
        // Whether the new string is a run is as hard to foresee, so the runs'
        // table takes its entry either way, past run_ext (never read) if not.
        const unsigned run = ent == t.last_run[c] ? 1 : 0;
        const unsigned before = t.run_ext[c];
        t.run_code[c][before + 1] = static_cast<std::uint16_t>(k);
        runs_of_c = before + run;
        t.run_ext[c] = static_cast<std::uint16_t>(runs_of_c);
        const unsigned last = t.last_run[c];
        t.last_run[c] =
            static_cast<std::uint16_t>(last ^ ((last ^ static_cast<unsigned>(k)) & (0U - run)));
        r.free_ent = k + 1;
      } else {
        // cl_block: the clear code at the width in force, then the first width.
        reset_entries(r.free_ent);
        r.free_ent = literal.ClearCode + 2;
        put_code(r, literal.ClearCode);
        r.n_bits = literal.g_init_bits;
        r.maxcode = MaxCode(r.n_bits);
      }
      // A new string begins with pixel c, and most of the map's pixels lie in
      // a run of one value that starts a string: the run's string is found in
      // one step instead of one a pixel, and only where the run outlasts the
      // dictionary's strings of it or the pixels change does the walk go on
      // pixel by pixel. The bytes are compared as they come, so a byte whose
      // bits above the mask differ ends the run early and the walk takes it.
      // No branch on whether the run is there: that is as hard to foresee as
      // the string's end. Only on whether the dictionary has runs of c at all,
      // which is steady: yes on a map, mostly no on noise, which is spared the work.
      ent = c;
      if (runs_of_c != 0) {
        const std::size_t room = n - at - 1;
        const std::size_t ext =
            RunLength(p + at + 1, room, std::min<std::size_t>(runs_of_c, room), p[at]);
        const unsigned jumped = t.run_code[c][ext];
        const unsigned keep = 0U - static_cast<unsigned>(ext != 0);
        ent = (jumped & keep) | (c & ~keep);
        at += ext;
      }
    }
    pixels = next_pixels();
    if (pixels.empty()) break;
    at = 0;
  }
  put_code(r, static_cast<code_int>(ent));
  save();
  reset_entries(free_ent);
  entries_clear = true;
  finish_fast();
  return literal.end_stream();
}

}  // namespace faultmap
