#include "driver/savefile.h"

#include "driver/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace faultmap {

namespace {

// The directory part of a path as typed, with its separator ("" for the current one).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A short fixed prefix and six random characters: short enough that any name the
// user could create directly can also be written by way of it.
std::string TempName() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's randomness, the process id and a counter still give
    // each try a name of its own; O_EXCL keeps a clash harmless.
    static unsigned counter = 0;
    const unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(mix >> (5 * i));
  }
  std::string name = ".fm";
  for (unsigned char r : random) name.push_back(kAlphabet[r % (sizeof kAlphabet - 1)]);
  return name;
}

}  // namespace

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const std::string& target) {
  target_ = target;
  const std::string dir = DirectoryOf(target);
  // An existing map keeps its mode when it is replaced, as it would if emptied.
  mode_t mode = 0666;
  struct stat existing;
  const bool keep_mode = stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  // The stop signals wait while the file is made and registered for removal, so
  // that no stop can fall between the two and leave it behind.
  CatchStopSignals();
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  int fd = -1;
  int open_error = 0;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string candidate = dir + TempName();
    fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    open_error = errno;
    if (fd >= 0) {
      temp_path_ = std::move(candidate);
      RemoveOnStop(temp_path_.c_str());
    } else if (open_error != EEXIST) {
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    errno = open_error;
    return false;
  }
  if (keep_mode) (void)fchmod(fd, existing.st_mode & 07777);
  sync_fd_ = dup(fd);
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr || sync_fd_ < 0) {
    const int saved = errno;
    if (stream_ == nullptr) close(fd);
    stream_ = nullptr;
    Discard();
    errno = saved;
    return false;
  }
  return true;
}

bool PendingFile::SyncToDisk() {
  // Some special files cannot be synced (EINVAL); they have nothing to lose.
  if (fsync(sync_fd_) != 0 && errno != EINVAL && errno != EROFS) {
    const int saved = errno;
    Discard();
    errno = saved;
    return false;
  }
  close(sync_fd_);
  sync_fd_ = -1;
  return true;
}

bool PendingFile::Commit() {
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
    const int saved = errno;
    Discard();
    errno = saved;
    return false;
  }
  RemoveOnStop(nullptr);
  temp_path_.clear();
  return true;
}

void PendingFile::Discard() {
  const int saved = errno;
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (sync_fd_ >= 0) {
    close(sync_fd_);
    sync_fd_ = -1;
  }
  if (!temp_path_.empty()) {
    RemoveOnStop(nullptr);
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  errno = saved;
}

}  // namespace faultmap
