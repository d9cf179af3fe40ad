#include "driver/run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "classify/icecaps.h"
#include "classify/palette.h"
#include "classify/sealevel.h"
#include "driver/progress.h"
#include "driver/savefile.h"
#include "gif/gif_writer.h"
#include "terrain/fastfield.h"
#include "terrain/heightfield.h"
#include "terrain/random.h"
#include "terrain/stage_progress.h"

namespace faultmap {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Owns one of the shared arrays and clears its global pointer on release, so that
// nothing can read a block after it has gone back to the heap.
template <typename T>
class SharedBlock {
 public:
  SharedBlock(T*& global, std::int64_t count) : global_(global) {
    block_.reset(static_cast<T*>(std::malloc(static_cast<std::size_t>(count) * sizeof(T))));
    global_ = block_.get();
  }
  ~SharedBlock() { global_ = nullptr; }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  explicit operator bool() const { return block_ != nullptr; }

 private:
  T*& global_;
  std::unique_ptr<T, FreeDeleter> block_;
};

// Every message after the work has begun goes out once the progress line is gone.
int Fail(const std::string& message) {
  StopProgress();
  std::fputs(message.c_str(), stderr);
  return 1;
}

std::string CannotCreate(const std::string& name) {
  return "I can't create " + name + ": " + std::strerror(errno) + "\n";
}

// The map's file, or standard output: a stream to write, then made durable and
// put in place.
class MapOutput {
 public:
  // Creates the temporary file (or takes standard output). False, with errno
  // set, when it cannot.
  bool Open(const RunRequest& request) {
    to_stdout_ = request.map_to_stdout;
    if (!to_stdout_) return file_.Create(request.map_path);
    // The writer closes what it is given; standard output itself stays open.
    const int fd = dup(1);
    if (fd < 0) return false;
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) close(fd);
    return stream_ != nullptr;
  }
  std::FILE* TakeStream() {
    if (!to_stdout_) return file_.TakeStream();
    std::FILE* s = stream_;
    stream_ = nullptr;
    return s;
  }
  PendingFile* file() { return to_stdout_ ? nullptr : &file_; }

 private:
  bool to_stdout_ = false;
  PendingFile file_;
  std::FILE* stream_ = nullptr;
};

}  // namespace

struct RunArrays::Blocks {
  SharedBlock<std::int32_t> raster;
  SharedBlock<float> sines;
  Blocks() : raster(WorldMapArray, CellCount()), sines(SinIterPhi, 2 * std::int64_t{XRange}) {}
};

RunArrays::RunArrays() = default;
RunArrays::~RunArrays() = default;

bool RunArrays::Allocate() {
  blocks_ = std::make_unique<Blocks>();
  if (!blocks_->raster || !blocks_->sines) {
    blocks_.reset();
    std::fputs("I can't allocate enough memory!\n", stderr);
    return false;
  }
  return true;
}

std::string SavePath(std::string name, const RunLimits& limits) {
  if (limits.flatten_name) {
    for (char& c : name) c = c == '/' ? '_' : c;
  }
  return limits.save_dir != nullptr ? std::string(limits.save_dir) + "/" + name : name;
}

int MakeMap(const RunRequest& request, int column) {
  // The target is checked, and its temporary file made, before the work: a
  // missing or unwritable directory is reported at once, not after the map.
  MapOutput map;
  if (!map.Open(request)) {
    std::fputs(CannotCreate(request.map_name).c_str(), stderr);
    return 1;
  }

  StartProgress(column);
  std::int32_t MinZ = -1;
  std::int32_t MaxZ = 1;
  srand(request.seed);
  // A map narrower than two columns has no column a fault could change, and
  // nothing draws from the random source afterwards: its faults can be skipped,
  // which keeps an absurd number of them from taking hours to change nothing.
  const std::int32_t NumberOfFaults = XRange / 2 == 0 ? 0 : request.faults;
  // The stages that run, each with the reference form its tests compare it with:
  // BuildHeightField / BuildHeightFieldLiteral (terrain/fastfield_test.cpp),
  // ClassifyWorldMap / ClassifyWorldMapLiteral (classify/sealevel_test.cpp),
  // GIFEncode / GIFEncodeLiteral (gif/gif_writer_test.cpp).
  BuildHeightField(NumberOfFaults, MinZ, MaxZ);
  ClassifyWorldMap(request.percent_water, MinZ, MaxZ);
  AddIceCaps(request.percent_ice);

  // Until the map reaches the writer packed row by row, each row is gathered
  // from the column-major raster as the writer asks for it.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(XRange));
  std::int64_t rows_done = 0;
  const RowSource rows = [&](std::int32_t y) {
    for (std::int64_t x = 0; x < XRange; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(WorldMapArray[CellIndex(x, y)]);
    ReportProgress(Stage::kWriting, ++rows_done, YRange);
    return row.data();
  };
  const WriteResult written =
      GIFEncode(map.TakeStream(), XRange, YRange, 1, 0, 8, Red, Green, Blue, rows);
  if (written != WriteResult::kWritten) return Fail("error writing output file\n");
  if (PendingFile* file = map.file()) {
    if (!file->SyncToDisk()) return Fail("error writing output file\n");
    if (!file->Commit()) return Fail(CannotCreate(request.map_name));
  }
  StopProgress();
  if (!request.quiet) {
    if (request.map_to_stdout) {
      std::fputs("Map created, written to standard output.\n", stderr);
    } else {
      std::fprintf(stderr, "Map created, saved as %s.\n", request.map_name.c_str());
    }
  }
  return 0;
}

}  // namespace faultmap
