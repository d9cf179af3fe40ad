#include "driver/savefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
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
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(mix >> (5 * i));
  }
  std::string name = ".fm";
  for (unsigned char r : random) name.push_back(kAlphabet[r % (sizeof kAlphabet - 1)]);
  return name;
}

// A stop by SIGINT, SIGTERM or SIGHUP while a temporary file exists removes it and
// then lets the signal end the process as it would have, so the caller sees the
// usual 128 + signal status. The path lives in a fixed buffer: the handler may
// only use async-signal-safe calls.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
char pending_path[PATH_MAX + 16];
volatile sig_atomic_t pending_armed = 0;

extern "C" void RemovePendingAndStop(int sig) {
  if (pending_armed) unlink(pending_path);
  pending_armed = 0;
  // The signal stays blocked until the handler returns, and is then delivered
  // again with its default action.
  signal(sig, SIG_DFL);
  raise(sig);
}

void ArmSignalCleanup(const std::string& path) {
  if (path.size() >= sizeof pending_path) return;
  std::memcpy(pending_path, path.c_str(), path.size() + 1);
  pending_armed = 1;
  struct sigaction action {};
  action.sa_handler = RemovePendingAndStop;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
  for (int sig : kStopSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // A signal the user's shell ignores (nohup, a background job) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

// Once disarmed the handler only re-raises, which is what the default would do.
void DisarmSignalCleanup() { pending_armed = 0; }

}  // namespace

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const std::string& target) {
  target_ = target;
  const std::string dir = DirectoryOf(target);
  // An existing map keeps its mode when it is replaced, as it would if emptied.
  mode_t mode = 0666;
  struct stat existing;
  const bool keep_mode = stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    std::string candidate = dir + TempName();
    fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      temp_path_ = std::move(candidate);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  if (fd < 0) return false;
  ArmSignalCleanup(temp_path_);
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
  DisarmSignalCleanup();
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
    DisarmSignalCleanup();
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  errno = saved;
}

}  // namespace faultmap
