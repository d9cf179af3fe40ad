#include "png/parallel_png.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/parallel.h"
#include "png/png_chunks.h"
#include "png/png_writer.h"

namespace faultmap {

const PieceTuning kIndexedPieceTuning = {PngRowFilter::kSub, 1, Z_RLE};
const PieceTuning kRgbPieceTuning = {PngRowFilter::kNone, 1, Z_DEFAULT_STRATEGY};
const PieceTuning kGrey16PieceTuning = {PngRowFilter::kSub, 4, Z_DEFAULT_STRATEGY};

namespace {

// The most a piece may reach back into the one before it: deflate's window.
constexpr std::int64_t kDictionaryBytes = 32768;

// Where an image's bytes lie in its filtered stream. Offsets are 64-bit: a
// million rows of six million bytes do not fit 32 bits.
struct Layout {
  std::int32_t height = 0;
  int pixel_bytes = 1;   // the filters' distance to the pixel on the left
  std::size_t swap = 0;  // 1: host-order 16-bit samples on a little-endian host
  std::int64_t row_bytes = 0;
  std::int64_t stride = 0;  // the filter byte and the row
  std::int64_t total = 0;
  std::int64_t pieces = 0;

  std::int64_t PieceBegin(std::int64_t k) const { return k * kPngPieceBytes; }
  std::int64_t PieceEnd(std::int64_t k) const { return std::min(total, (k + 1) * kPngPieceBytes); }
  std::int64_t DictionaryBegin(std::int64_t k) const {
    return std::max<std::int64_t>(0, PieceBegin(k) - kDictionaryBytes);
  }
};

Layout LayoutOf(std::int32_t width, std::int32_t height, int pixel_bytes, bool swap) {
  Layout l;
  l.height = height;
  l.pixel_bytes = pixel_bytes;
  l.swap = swap ? 1 : 0;
  l.row_bytes = std::int64_t{width} * pixel_bytes;
  l.stride = l.row_bytes + 1;
  l.total = l.stride * height;
  l.pieces = (l.total + kPngPieceBytes - 1) / kPngPieceBytes;
  return l;
}

// The bytes a piece hands zlib at a time: filtered into a buffer of this size,
// so no thread holds a whole piece. A constant, so the calls are the same at any
// thread count.
constexpr std::int64_t kChunkBytes = 65536;

// Consecutive rows gathered from a RowSource for the pieces of one round,
// row_bytes each.
struct Window {
  std::int64_t first_row = 0;
  std::int64_t rows = 0;
  std::vector<std::uint8_t> bytes;
};

// One deflated piece, waiting to be written.
struct Piece {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0, size = 0;
  std::uint32_t adler = 1;
  std::int64_t length = 0;
};

// Where a thread takes rows from: the round's window, or SharedRows filled into
// a row of its own (kept, as the next chunk usually needs it again).
class RowReader {
 public:
  void Use(const Window* window, const SharedRows* shared) {
    window_ = window;
    shared_ = shared;
  }
  // Row y's bytes in the caller's layout; null when SharedRows cannot give it.
  const std::uint8_t* Row(const Layout& l, std::int64_t y) {
    if (window_ != nullptr) return window_->bytes.data() + (y - window_->first_row) * l.row_bytes;
    if (y != held_) {
      row_.resize(static_cast<std::size_t>(l.row_bytes));
      held_ = -1;
      if (!shared_->fill(static_cast<std::int32_t>(y), row_.data())) return nullptr;
      held_ = y;
    }
    return row_.data();
  }

 private:
  const Window* window_ = nullptr;
  const SharedRows* shared_ = nullptr;
  std::vector<std::uint8_t> row_;
  std::int64_t held_ = -1;
};

// A thread's own zlib state (reset for each piece), its rows and its buffers.
class Workspace {
 public:
  Workspace() = default;
  ~Workspace() {
    if (ready_) deflateEnd(&z_);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  z_stream* Stream(const PieceTuning& t) {
    if (!ready_) {
      // Raw deflate (negative window bits): the zlib header and trailer are the
      // whole stream's, written once.
      if (deflateInit2(&z_, t.level, Z_DEFLATED, -15, 8, t.strategy) != Z_OK)
        throw std::bad_alloc();
      ready_ = true;
    } else if (deflateReset(&z_) != Z_OK) {
      throw std::bad_alloc();
    }
    return &z_;
  }
  RowReader rows;
  std::vector<std::uint8_t> chunk;

 private:
  z_stream z_{};
  bool ready_ = false;
};

// The filtered stream from `from` to `to` into `out`. A row's filter depends on
// nothing but the row, so any piece can filter its own bytes, and the bytes a
// dictionary shares with the piece before come out the same twice. False when
// a row is missing.
bool FilterRange(const Layout& l, const PieceTuning& t, RowReader& rows, std::int64_t from,
                 std::int64_t to, std::uint8_t* out) {
  const std::int64_t bpp = l.pixel_bytes;
  for (std::int64_t y = from / l.stride; y * l.stride < to; ++y) {
    const std::int64_t row_begin = y * l.stride;
    const std::int64_t a = std::max(from, row_begin), b = std::min(to, row_begin + l.stride);
    const std::uint8_t* raw = rows.Row(l, y);
    if (raw == nullptr) return false;
    std::uint8_t* o = out + (a - from);
    // c is the offset in the row's stride: 0 the filter byte, then sample byte
    // c - 1, which is raw[(c - 1) ^ swap] in the file's order.
    std::int64_t c = a - row_begin;
    const std::int64_t end = b - row_begin;
    if (c == 0) {
      *o++ = static_cast<std::uint8_t>(t.filter);
      ++c;
    }
    if (t.filter == PngRowFilter::kNone) {
      if (l.swap == 0) {
        std::memcpy(o, raw + (c - 1), static_cast<std::size_t>(end - c));
      } else {
        for (; c < end; ++c) *o++ = raw[static_cast<std::size_t>(c - 1) ^ 1];
      }
      continue;
    }
    for (; c < end && c - 1 < bpp; ++c) *o++ = raw[static_cast<std::size_t>(c - 1) ^ l.swap];
    if (l.swap == 0) {
      for (; c < end; ++c) *o++ = static_cast<std::uint8_t>(raw[c - 1] - raw[c - 1 - bpp]);
    } else {
      // i ^ 1 and (i - 2) ^ 1 are two bytes apart, as the samples are.
      for (; c < end; ++c) {
        const std::size_t i = static_cast<std::size_t>(c - 1) ^ 1;
        *o++ = static_cast<std::uint8_t>(raw[i] - raw[i - 2]);
      }
    }
  }
  return true;
}

// Deflates piece k into `piece`: its own raw deflate stream, primed with the
// 32 KiB before it, fed in chunks of kChunkBytes, ending byte-aligned (or
// final, for the last piece). False when a row is missing.
bool DeflatePiece(const Layout& l, const PieceTuning& t, std::int64_t k, Workspace& space,
                  Piece& piece) {
  const std::int64_t from = l.DictionaryBegin(k), begin = l.PieceBegin(k), end = l.PieceEnd(k);
  space.chunk.resize(static_cast<std::size_t>(kChunkBytes));
  std::uint8_t* chunk = space.chunk.data();
  z_stream* z = space.Stream(t);
  if (begin > from) {
    if (!FilterRange(l, t, space.rows, from, begin, chunk)) return false;
    if (deflateSetDictionary(z, chunk, static_cast<uInt>(begin - from)) != Z_OK)
      throw std::bad_alloc();
  }
  piece.length = end - begin;
  // deflateBound covers a finished stream; a sync flush's empty stored block
  // and its alignment take at most 6 bytes more.
  const std::size_t bound = deflateBound(z, static_cast<uLong>(piece.length)) + 16;
  if (piece.capacity < bound) {
    piece.bytes.reset(new std::uint8_t[bound]);
    piece.capacity = bound;
  }
  z->next_out = piece.bytes.get();
  z->avail_out = static_cast<uInt>(piece.capacity);
  piece.adler = 1;
  for (std::int64_t a = begin; a < end; a += kChunkBytes) {
    const std::int64_t b = std::min(end, a + kChunkBytes);
    if (!FilterRange(l, t, space.rows, a, b, chunk)) return false;
    // libdeflate's sum, the same number as zlib's adler32 at several times its
    // speed (the test compares them).
    piece.adler = libdeflate_adler32(piece.adler, chunk, static_cast<std::size_t>(b - a));
    z->next_in = chunk;
    z->avail_in = static_cast<uInt>(b - a);
    // With room for the bound, zlib takes every byte given.
    if (deflate(z, Z_NO_FLUSH) != Z_OK || z->avail_in != 0) throw std::bad_alloc();
  }
  const bool last = k == l.pieces - 1;
  const int done = deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if ((last ? done != Z_STREAM_END : done != Z_OK) || z->avail_out == 0) throw std::bad_alloc();
  piece.size = piece.capacity - z->avail_out;
  return true;
}

// The zlib header: deflate with a 32 KiB window, no preset dictionary (each
// piece's lies in the stream before it), and the level's class as zlib writes it.
std::array<std::uint8_t, 2> ZlibHeader(const PieceTuning& t) {
  const unsigned level_class = t.strategy >= Z_HUFFMAN_ONLY || t.level < 2 ? 0
                               : t.level < 6                               ? 1
                               : t.level == 6                              ? 2
                                                                           : 3;
  unsigned header = (0x78u << 8) | (level_class << 6);
  header += 31 - header % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

// The writing of one image: the pieces deflated round by round (a piece a
// thread) and written in order, the calling thread writing one round while the
// others deflate the next. Rows from a RowSource are gathered into a window on
// the calling thread a round ahead; SharedRows are filled by each thread as
// its piece needs them.
class PieceWriter {
 public:
  PieceWriter(std::FILE* fp, const Layout& layout, const PieceTuning& tuning, const RowSource* rows,
              const SharedRows* shared, int threads)
      : fp_(fp),
        l_(layout),
        t_(tuning),
        rows_(rows),
        shared_(shared),
        idat_(fp),
        round_pieces_(WorkersFor(threads, layout.pieces)),
        threads_(threads) {}

  ResultCode Run() { return rows_ != nullptr ? RunInRounds() : RunShared(); }

 private:
  // SharedRows: every thread takes the next piece as it finishes one, into one
  // of two slots a thread; whichever thread finishes the piece next in order
  // writes it and those after it that are done, and a piece waits for its slot
  // until the piece two slots a thread before it is written. The calling
  // thread (worker 0) reports progress.
  ResultCode RunShared() {
    const std::array<std::uint8_t, 2> header = ZlibHeader(t_);
    if (!idat_.Append(header)) return ResultCode::kWriteError;
    const std::int64_t workers = WorkersFor(threads_, l_.pieces);
    const std::int64_t slots = 2 * workers;
    std::vector<Piece> pieces(static_cast<std::size_t>(slots));
    std::vector<std::int64_t> finished(static_cast<std::size_t>(slots), -1);
    std::vector<std::unique_ptr<Workspace>> spaces(static_cast<std::size_t>(workers));
    for (auto& space : spaces) space = std::make_unique<Workspace>();
    std::mutex lock;
    std::condition_variable freed;
    std::int64_t written = 0;  // pieces in the stream, under the lock
    bool stopped = false;      // under the lock
    bool writing = false;      // under the lock: a thread is writing
    std::exception_ptr error;
    ParallelFor(threads_, l_.pieces, [&](std::int64_t k, int worker) {
      const auto slot = static_cast<std::size_t>(k % slots);
      {
        std::unique_lock<std::mutex> hold(lock);
        freed.wait(hold, [&] { return stopped || written > k - slots; });
        if (stopped) return;
      }
      Workspace& space = *spaces[static_cast<std::size_t>(worker)];
      space.rows.Use(nullptr, shared_);
      bool deflated = false;
      // An exception must not leave the others waiting for this piece.
      try {
        deflated = DeflatePiece(l_, t_, k, space, pieces[slot]);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock);
        if (!error) error = std::current_exception();
        stopped = true;
        freed.notify_all();
        return;
      }
      std::unique_lock<std::mutex> hold(lock);
      if (!deflated) {
        Stop(ResultCode::kRowMissing);
        stopped = true;
      }
      finished[slot] = k;
      // One thread at a time writes, outside the lock, so that the others can
      // hand in their pieces meanwhile; it takes every piece done in order.
      if (!writing) {
        writing = true;
        while (!stopped && written < l_.pieces &&
               finished[static_cast<std::size_t>(written % slots)] == written) {
          const Piece& next = pieces[static_cast<std::size_t>(written % slots)];
          hold.unlock();
          const bool appended = Write(next);
          hold.lock();
          if (!appended) {
            Stop(ResultCode::kWriteError);
            stopped = true;
          }
          ++written;
          freed.notify_all();
        }
        writing = false;
      }
      freed.notify_all();
      const std::int64_t rows_done =
          worker == 0 && written > 0 ? l_.PieceEnd(written - 1) / l_.stride : -1;
      hold.unlock();
      if (rows_done > 0 && shared_->progress) shared_->progress(rows_done);
    });
    if (error) std::rethrow_exception(error);
    if (ok_ && shared_->progress) shared_->progress(l_.height);
    return Finish();
  }

  ResultCode RunInRounds() {
    const std::array<std::uint8_t, 2> header = ZlibHeader(t_);
    if (!idat_.Append(header)) return ResultCode::kWriteError;
    for (auto& round : pieces_) round.resize(static_cast<std::size_t>(round_pieces_));
    std::vector<std::unique_ptr<Workspace>> spaces(static_cast<std::size_t>(round_pieces_));
    for (auto& s : spaces) s = std::make_unique<Workspace>();
    const std::int64_t rounds = (l_.pieces + round_pieces_ - 1) / round_pieces_;
    if (rows_ != nullptr) {
      Prepare(0);
      Fetch(0);
    }
    for (std::int64_t r = 0; r < rounds && ok_; ++r) {
      // Worker 0 is the calling thread: at its first piece it gathers the next
      // round's rows from a RowSource and writes the last round's pieces, so
      // the row source and the stream are used from that one thread only.
      const bool next = r + 1 < rounds;
      if (next && rows_ != nullptr) Prepare(r + 1);
      bool serial_done = false;
      const auto serial = [&] {
        serial_done = true;
        if (next && rows_ != nullptr) Fetch(r + 1);
        if (r > 0) Write(r - 1);
      };
      const std::int64_t first = r * round_pieces_;
      const std::int64_t count = std::min<std::int64_t>(round_pieces_, l_.pieces - first);
      const Window* window = rows_ != nullptr ? &windows_[r % 2] : nullptr;
      std::vector<Piece>& out = pieces_[r % 2];
      ParallelFor(threads_, count, [&](std::int64_t tile, int worker) {
        if (worker == 0 && !serial_done) serial();
        if (missing_.load(std::memory_order_relaxed)) return;
        Workspace& space = *spaces[static_cast<std::size_t>(worker)];
        space.rows.Use(window, shared_);
        if (!DeflatePiece(l_, t_, first + tile, space, out[static_cast<std::size_t>(tile)]))
          missing_.store(true);
      });
      if (!serial_done) serial();
      if (missing_.load()) Stop(ResultCode::kRowMissing);
      // The rows wholly in the pieces deflated so far.
      if (ok_ && shared_ != nullptr && shared_->progress)
        shared_->progress(l_.PieceEnd(first + count - 1) / l_.stride);
      if (ok_ && !next) Write(r);
    }
    return Finish();
  }

  // The Adler-32 of the whole, the last IDAT chunk and IEND.
  ResultCode Finish() {
    if (ok_) {
      const std::array<std::uint8_t, 4> trailer = {
          static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
          static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
      if (!idat_.Append(trailer) || !idat_.Finish() || !WritePngChunk(fp_, "IEND", {})) {
        result_ = ResultCode::kWriteError;
      }
    }
    return result_;
  }

  void Stop(ResultCode why) {
    if (ok_) result_ = why;
    ok_ = false;
  }

  // Lays out round r's window, from the row holding its first dictionary byte
  // to the row holding its last byte, and copies in the rows the last round's
  // window held: a RowSource hands out each row once. The rest, from
  // fetch_from_ to next_row_, is still to fetch.
  void Prepare(std::int64_t r) {
    const std::int64_t first = r * round_pieces_;
    const std::int64_t last = std::min<std::int64_t>(first + round_pieces_, l_.pieces) - 1;
    Window& w = windows_[r % 2];
    const Window& before = windows_[(r + 1) % 2];
    w.first_row = l_.DictionaryBegin(first) / l_.stride;
    w.rows = (l_.PieceEnd(last) - 1) / l_.stride - w.first_row + 1;
    w.bytes.resize(static_cast<std::size_t>(w.rows * l_.row_bytes));
    fetch_from_ = next_row_;
    for (std::int64_t y = w.first_row; y < next_row_; ++y) {
      std::memcpy(w.bytes.data() + (y - w.first_row) * l_.row_bytes,
                  before.bytes.data() + (y - before.first_row) * l_.row_bytes,
                  static_cast<std::size_t>(l_.row_bytes));
    }
    next_row_ = w.first_row + w.rows;
  }

  // Round r's remaining rows from the RowSource, in order, on the calling thread.
  void Fetch(std::int64_t r) {
    Window& w = windows_[r % 2];
    for (std::int64_t y = fetch_from_; y < next_row_ && ok_; ++y) {
      const std::uint8_t* row = (*rows_)(static_cast<std::int32_t>(y));
      if (row == nullptr) {
        Stop(ResultCode::kRowMissing);
        return;
      }
      std::memcpy(w.bytes.data() + (y - w.first_row) * l_.row_bytes, row,
                  static_cast<std::size_t>(l_.row_bytes));
    }
  }

  // One piece, the next in order, into the stream. False when it fails.
  bool Write(const Piece& p) {
    adler_ = adler32_combine(adler_, p.adler, static_cast<z_off_t>(p.length));
    return idat_.Append({p.bytes.get(), p.size});
  }

  // Round r's pieces, in order, into the stream.
  void Write(std::int64_t r) {
    const std::int64_t first = r * round_pieces_;
    const std::int64_t count = std::min<std::int64_t>(round_pieces_, l_.pieces - first);
    for (std::int64_t i = 0; i < count && ok_; ++i) {
      if (!Write(pieces_[r % 2][static_cast<std::size_t>(i)])) Stop(ResultCode::kWriteError);
    }
  }

  std::FILE* fp_;
  const Layout& l_;
  const PieceTuning& t_;
  const RowSource* rows_;
  const SharedRows* shared_;
  IdatWriter idat_;
  std::int64_t round_pieces_;
  int threads_;
  std::array<Window, 2> windows_;
  std::array<std::vector<Piece>, 2> pieces_;
  std::int64_t fetch_from_ = 0, next_row_ = 0;
  std::atomic<bool> missing_{false};
  uLong adler_ = 1;
  bool ok_ = true;
  ResultCode result_ = ResultCode::kOk;
};

struct Image {
  std::int32_t width, height;
  int bit_depth, colour_type, pixel_bytes;
  bool swap;
};

ResultCode WriteInPieces(std::FILE* fp, const Image& im, std::span<const std::uint8_t> palette,
                         std::span<const TextEntry> text, const RowSource* rows,
                         const SharedRows* shared, int threads, const PieceTuning& tuning) {
  ResultCode result = ResultCode::kOk;
  try {
    const Layout layout = LayoutOf(im.width, im.height, im.pixel_bytes, im.swap);
    bool written = WritePngSignature(fp) &&
                   WritePngHeader(fp, im.width, im.height, im.bit_depth, im.colour_type) &&
                   (palette.empty() || WritePngChunk(fp, "PLTE", palette)) &&
                   WritePngText(fp, text);
    result = written ? PieceWriter(fp, layout, tuning, rows, shared, std::max(threads, 1)).Run()
                     : ResultCode::kWriteError;
  } catch (const std::bad_alloc&) {
    result = ResultCode::kNoMemory;
  }
  const bool flushed = std::fflush(fp) == 0 && !std::ferror(fp);
  const bool closed = std::fclose(fp) == 0;
  if (result == ResultCode::kOk && !(flushed && closed)) result = ResultCode::kWriteError;
  return result;
}

// The checks every writer shares (png_writer.h's); closes `fp` when they fail.
bool ArgumentsFit(std::FILE* fp, std::int32_t width, std::int32_t height,
                  std::span<const TextEntry> text, const RowSource* rows, const SharedRows* shared,
                  bool palette_fits) {
  if (fp == nullptr) return false;
  const bool have_rows = rows != nullptr ? bool(*rows) : bool(shared->fill);
  if (width >= 1 && height >= 1 && width <= kMaxPngSide && height <= kMaxPngSide &&
      PngTextFits(text) && have_rows && palette_fits) {
    return true;
  }
  std::fclose(fp);
  return false;
}

ResultCode Indexed(std::FILE* fp, std::int32_t width, std::int32_t height,
                   std::span<const std::int32_t> Red, std::span<const std::int32_t> Green,
                   std::span<const std::int32_t> Blue, std::span<const TextEntry> text,
                   const RowSource* rows, const SharedRows* shared, int threads,
                   const PieceTuning& tuning) {
  const bool palette_fits =
      !Red.empty() && Red.size() <= 256 && Green.size() == Red.size() && Blue.size() == Red.size();
  if (!ArgumentsFit(fp, width, height, text, rows, shared, palette_fits))
    return ResultCode::kInvalidArgument;
  std::vector<std::uint8_t> palette;
  for (std::size_t i = 0; i < Red.size(); ++i) {
    palette.push_back(static_cast<std::uint8_t>(Red[i] & 0xFF));
    palette.push_back(static_cast<std::uint8_t>(Green[i] & 0xFF));
    palette.push_back(static_cast<std::uint8_t>(Blue[i] & 0xFF));
  }
  return WriteInPieces(fp, {width, height, 8, 3, 1, false}, palette, text, rows, shared, threads,
                       tuning);
}

ResultCode Rgb(std::FILE* fp, std::int32_t width, std::int32_t height,
               std::span<const TextEntry> text, const RowSource* rows, const SharedRows* shared,
               int threads, const PieceTuning& tuning) {
  if (!ArgumentsFit(fp, width, height, text, rows, shared, true))
    return ResultCode::kInvalidArgument;
  return WriteInPieces(fp, {width, height, 8, 2, 3, false}, {}, text, rows, shared, threads,
                       tuning);
}

ResultCode Grey16(std::FILE* fp, std::int32_t width, std::int32_t height,
                  std::span<const TextEntry> text, const RowSource* rows, const SharedRows* shared,
                  int threads, const PieceTuning& tuning) {
  if (!ArgumentsFit(fp, width, height, text, rows, shared, true))
    return ResultCode::kInvalidArgument;
  return WriteInPieces(fp, {width, height, 16, 0, 2, std::endian::native == std::endian::little},
                       {}, text, rows, shared, threads, tuning);
}

}  // namespace

ResultCode WriteIndexedPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                   std::span<const std::int32_t> Red,
                                   std::span<const std::int32_t> Green,
                                   std::span<const std::int32_t> Blue,
                                   std::span<const TextEntry> text, const RowSource& rows,
                                   int threads, const PieceTuning& tuning) {
  return Indexed(fp, width, height, Red, Green, Blue, text, &rows, nullptr, threads, tuning);
}
ResultCode WriteIndexedPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                   std::span<const std::int32_t> Red,
                                   std::span<const std::int32_t> Green,
                                   std::span<const std::int32_t> Blue,
                                   std::span<const TextEntry> text, const SharedRows& rows,
                                   int threads, const PieceTuning& tuning) {
  return Indexed(fp, width, height, Red, Green, Blue, text, nullptr, &rows, threads, tuning);
}

ResultCode WriteRgbPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                               std::span<const TextEntry> text, const RowSource& rows, int threads,
                               const PieceTuning& tuning) {
  return Rgb(fp, width, height, text, &rows, nullptr, threads, tuning);
}
ResultCode WriteRgbPngInPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                               std::span<const TextEntry> text, const SharedRows& rows, int threads,
                               const PieceTuning& tuning) {
  return Rgb(fp, width, height, text, nullptr, &rows, threads, tuning);
}

ResultCode WriteGreyPng16InPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                  std::span<const TextEntry> text, const RowSource& rows,
                                  int threads, const PieceTuning& tuning) {
  return Grey16(fp, width, height, text, &rows, nullptr, threads, tuning);
}
ResultCode WriteGreyPng16InPieces(std::FILE* fp, std::int32_t width, std::int32_t height,
                                  std::span<const TextEntry> text, const SharedRows& rows,
                                  int threads, const PieceTuning& tuning) {
  return Grey16(fp, width, height, text, nullptr, &rows, threads, tuning);
}

}  // namespace faultmap
