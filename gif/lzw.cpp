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
bool g_write_failed;

constexpr int MaxCode(int bits) { return (1 << bits) - 1; }

void writeerr() { std::fputs("error writing output file", stderr); }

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
    std::fflush(g_outfile);
    // The indicator is sticky: this one test covers every earlier write on the
    // stream, the container's header included.
    if (std::ferror(g_outfile)) {
      writeerr();
      g_write_failed = true;
    }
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

}  // namespace

bool compress(int init_bits, std::FILE* outfile, PixelSource next_pixel) {
  // The GIF code sizes 2 to 8 give first widths 3 to 9. A wider pixel would no
  // longer fit beside the prefix in the 12-bit primary hash.
  if (init_bits < 3 || init_bits > 9) return false;

  g_init_bits = init_bits;
  g_outfile = outfile;
  g_write_failed = false;
  clear_flg = 0;
  n_bits = g_init_bits;
  maxcode = MaxCode(n_bits);
  ClearCode = 1 << (init_bits - 1);
  EOFCode = ClearCode + 1;
  free_ent = ClearCode + 2;
  const int pixel_mask = ClearCode - 1;

  char_init();
  cur_accum = 0;
  cur_bits = 0;

  code_int ent = next_pixel();
  cl_hash(hsize);
  output(ClearCode);

  if (ent >= 0) {
    ent &= pixel_mask;
    for (int c = next_pixel(); c >= 0; c = next_pixel()) {
      c &= pixel_mask;
      const count_int fcode = (static_cast<count_int>(c) << maxbits) + ent;
      int i = (c << hshift) ^ ent;

      if (htab[i] == fcode) {
        ent = codetab[i];
        continue;
      }
      if (htab[i] >= 0) {
        const int disp = i == 0 ? 1 : hsize - i;
        bool hit = false;
        do {
          i -= disp;
          if (i < 0) i += hsize;
          if (htab[i] == fcode) {
            hit = true;
            break;
          }
        } while (htab[i] > 0);
        if (hit) {
          ent = codetab[i];
          continue;
        }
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
  output(EOFCode);
  return !g_write_failed;
}

}  // namespace faultmap
