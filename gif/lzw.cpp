#include "gif/lzw.h"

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

// One code stream at a time: the state is the module's.
int n_bits;
int maxcode;
count_int htab[hsize];
std::uint16_t codetab[hsize];
int free_ent;
int clear_flg;
int g_init_bits;
std::FILE* g_outfile;
int ClearCode;
int EOFCode;
std::uint32_t cur_accum;
int cur_bits;
int a_count;
char_type accum[256];

constexpr int MaxCode(int bits) { return (1 << bits) - 1; }

void writeerr() { std::fputs("error writing output file", stderr); }

// The end of every code stream, whichever coder wrote it: the one flush and the
// one test of the stream's error indicator. The indicator is sticky, so this test
// covers every earlier write on the stream, the container's header included.
bool end_stream() {
  std::fflush(g_outfile);
  return !std::ferror(g_outfile);
}

void char_init() { a_count = 0; }

void flush_char() {
  if (a_count > 0) {
    std::fputc(a_count, g_outfile);
    std::fwrite(accum, 1, static_cast<std::size_t>(a_count), g_outfile);
    a_count = 0;
  }
}

void char_out(int c) {
  accum[a_count++] = static_cast<char_type>(c);
  if (a_count >= kBlockBytes) flush_char();
}

void output(code_int code) {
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

void cl_hash(count_int n_slots) {
  for (count_int i = 0; i < n_slots; ++i) htab[i] = -1;
}

// The dictionary is full: start a new generation. The clear code goes out at the
// width in force; clear_flg makes that output() fall back to the first width.
void cl_block() {
  cl_hash(hsize);
  free_ent = ClearCode + 2;
  clear_flg = 1;
  output(ClearCode);
}

// The slot of key fcode, starting from its primary slot i: where the key stands
// (a hit) or where the search gave up (a miss). A slot whose key is 0 ends the
// probe as a free one does: the string of pixel 0 after prefix 0 holds key 0, so
// where that string is entered, strings probed past its slot can be lost.
int find_slot(count_int fcode, int i) {
  if (htab[i] == fcode || htab[i] < 0) return i;
  const int disp = i == 0 ? 1 : hsize - i;
  do {
    i -= disp;
    if (i < 0) i += hsize;
    if (htab[i] == fcode) return i;
  } while (htab[i] > 0);
  return i;
}

// The literal main loop from the prefix ent on, up to the last pixel's code.
void encode_rest(code_int ent, PixelSource next_pixel) {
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
void start_stream(int init_bits, std::FILE* outfile) {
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

// Pixels keep at most 8 bits (init_bits is at most 9), so the dense table has
// 256 rows of one entry per code.
constexpr int kPixelValues = 256;

// next_code[pixel * 4096 + prefix]: the code of that string, 0 when it is not in
// the dictionary (entered codes start at ClearCode + 2, so 0 is free to mean
// that). 2 MiB; all 0 whenever no fast stream is being written. A pixel's entries
// lie together: codes made around the same time tend to be followed by the same
// few pixels, so this order keeps the lines and pages in use fewer than the
// prefix-major one (about a third faster on the program's maps).
std::uint16_t next_code[maxmaxcode * kPixelValues];
// Code k stands for prefix_of[k] followed by pixel_of[k]: a clear resets only the
// entries made, and a hand-over enters them again in order.
std::uint16_t prefix_of[maxmaxcode];
char_type pixel_of[maxmaxcode];

// The fast coder's sub-block, with room for a 4-byte store past its 254th byte.
char_type fast_block[kBlockBytes + 4];

// The pixels left over at a hand-over, handed to the literal loop one by one.
std::span<const std::uint8_t> rest_pixels;
PixelSpanSource rest_source;

int next_rest_pixel() {
  while (rest_pixels.empty()) {
    if (rest_source == nullptr) return -1;
    rest_pixels = rest_source();
    if (rest_pixels.empty()) rest_source = nullptr;
  }
  const int c = rest_pixels.front();
  rest_pixels = rest_pixels.subspan(1);
  return c;
}

// The fast coder's registers: the codes' width and the next code as the literal
// module state has them, and a 64-bit bit accumulator.
struct FastCoder {
  std::uint64_t acc = 0;  // pending bits at the low end, no stray bits above
  int bits = 0;           // 0 to 31 between codes
  int count = 0;          // bytes in fast_block, 0 to 253 between codes
  int n_bits = 0;
  int maxcode = 0;
  int free_ent = 0;
};

void write_block(const char_type* bytes, int n) {
  std::fputc(n, g_outfile);
  std::fwrite(bytes, 1, static_cast<std::size_t>(n), g_outfile);
}

// Appends one code, then widens as output() does (a clear's reset is the caller's).
inline void put_code(FastCoder& s, code_int code) {
  s.acc |= static_cast<std::uint64_t>(code) << s.bits;
  s.bits += s.n_bits;
  if (s.bits >= 32) {
    for (int k = 0; k < 4; ++k) fast_block[s.count + k] = static_cast<char_type>(s.acc >> (8 * k));
    s.count += 4;
    s.acc >>= 32;
    s.bits -= 32;
    if (s.count >= kBlockBytes) {
      write_block(fast_block, kBlockBytes);
      s.count -= kBlockBytes;
      for (int k = 0; k < s.count; ++k) fast_block[k] = fast_block[kBlockBytes + k];
    }
  }
  if (s.free_ent > s.maxcode) {
    ++s.n_bits;
    s.maxcode = s.n_bits == maxbits ? maxmaxcode : MaxCode(s.n_bits);
  }
}

// Empties the dense table of this generation's strings.
void reset_entries(const FastCoder& s) {
  for (int k = ClearCode + 2; k < s.free_ent; ++k)
    next_code[pixel_of[k] * maxmaxcode + prefix_of[k]] = 0;
}

// Passes the stream, at prefix ent with `rest` still to come, to the literal loop.
void hand_over(FastCoder& s, code_int ent, std::span<const std::uint8_t> rest,
               PixelSpanSource next_pixels) {
  for (int k = 0; k < s.count; ++k) char_out(fast_block[k]);
  for (; s.bits >= 8; s.bits -= 8, s.acc >>= 8) char_out(static_cast<int>(s.acc & 0xFF));
  cur_accum = static_cast<std::uint32_t>(s.acc);
  cur_bits = s.bits;
  n_bits = s.n_bits;
  maxcode = s.maxcode;
  free_ent = s.free_ent;

  cl_hash(hsize);
  for (code_int k = ClearCode + 2; k < free_ent; ++k) {
    const int c = pixel_of[k];
    const code_int prefix = prefix_of[k];
    const count_int fcode = (static_cast<count_int>(c) << maxbits) + prefix;
    const int i = find_slot(fcode, (c << hshift) ^ prefix);
    codetab[i] = static_cast<std::uint16_t>(k);
    htab[i] = fcode;
  }
  reset_entries(s);

  rest_pixels = rest;
  rest_source = next_pixels;
  encode_rest(ent, next_rest_pixel);
  rest_pixels = {};
  rest_source = nullptr;
}

// The end of a fast stream: the last code and every pending bit and byte, as
// output(EOFCode) writes them.
void finish_fast(FastCoder& s) {
  put_code(s, EOFCode);
  for (; s.bits > 0; s.bits -= 8, s.acc >>= 8) {
    fast_block[s.count++] = static_cast<char_type>(s.acc);
    if (s.count == kBlockBytes) {
      write_block(fast_block, kBlockBytes);
      s.count = 0;
    }
  }
  if (s.count > 0) write_block(fast_block, s.count);
}

}  // namespace

bool compress_literal(int init_bits, std::FILE* outfile, PixelSource next_pixel) {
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

bool compress(int init_bits, std::FILE* outfile, PixelSpanSource next_pixels) {
  if (init_bits < 3 || init_bits > 9) return false;
  start_stream(init_bits, outfile);
  const unsigned pixel_mask = static_cast<unsigned>(ClearCode) - 1;

  FastCoder s;
  s.n_bits = n_bits;
  s.maxcode = maxcode;
  s.free_ent = free_ent;
  put_code(s, ClearCode);

  std::span<const std::uint8_t> pixels = next_pixels();
  if (pixels.empty()) {
    finish_fast(s);
    return end_stream();
  }
  unsigned ent = pixels[0] & pixel_mask;
  std::size_t at = 1;
  for (;;) {
    const std::uint8_t* p = pixels.data();
    const std::size_t n = pixels.size();
    for (; at < n; ++at) {
      const unsigned c = p[at] & pixel_mask;
      const unsigned next = next_code[c * maxmaxcode + ent];
      if (next != 0) {
        ent = next;
        continue;
      }
      if ((ent | c) == 0) {
        hand_over(s, static_cast<code_int>(ent), pixels.subspan(at), next_pixels);
        output(EOFCode);
        return end_stream();
      }
      put_code(s, static_cast<code_int>(ent));
      if (s.free_ent < maxmaxcode) {
        next_code[c * maxmaxcode + ent] = static_cast<std::uint16_t>(s.free_ent);
        prefix_of[s.free_ent] = static_cast<std::uint16_t>(ent);
        pixel_of[s.free_ent] = static_cast<char_type>(c);
        ++s.free_ent;
      } else {
        // cl_block: the clear code at the width in force, then the first width.
        reset_entries(s);
        s.free_ent = ClearCode + 2;
        put_code(s, ClearCode);
        s.n_bits = g_init_bits;
        s.maxcode = MaxCode(s.n_bits);
      }
      ent = c;
    }
    pixels = next_pixels();
    if (pixels.empty()) break;
    at = 0;
  }
  put_code(s, static_cast<code_int>(ent));
  reset_entries(s);
  finish_fast(s);
  return end_stream();
}

}  // namespace faultmap
