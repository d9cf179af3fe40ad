#include "driver/savefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "driver/interrupt.h"

namespace faultmap {

namespace {

// The directory part of a path as typed, with its separator ("" for the current one).
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The temporary file's stream hands what it has written to the kernel's
// writeback a few megabytes at a time (sync_file_range starts the writes and
// does not wait for them), so that the fsync before the rename waits only for
// the last of it: for a 24 MB file that fsync went from 8.6 ms to 0.2 ms here,
// and the run's own writing overlaps the disk's. Only a start: whether the data
// reached the disk is still the fsync's to say.
constexpr off_t kWriteBackBytes = off_t{2} << 20;

struct WriteBack {
  int fd = -1;
  off_t position = 0;  // where the next write goes
  off_t end = 0;       // the furthest byte written, plus one
  off_t started = 0;   // bytes before this are handed to the writeback
};

// As a plain file stream writes: partial writes go on, an error ends the call
// with errno as the system left it. A cookie's write may not return a negative
// count, so a failure before any byte is 0.
ssize_t WriteBackWrite(void* cookie, const char* data, std::size_t size) {
  auto* w = static_cast<WriteBack*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(w->fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  w->position += static_cast<off_t>(done);
  w->end = std::max(w->end, w->position);
  if (w->end - w->started >= kWriteBackBytes) {
    const int saved = errno;
    (void)sync_file_range(w->fd, w->started, w->end - w->started, SYNC_FILE_RANGE_WRITE);
    errno = saved;
    w->started = w->end;
  }
  return static_cast<ssize_t>(done);
}

int WriteBackSeek(void* cookie, off64_t* offset, int whence) {
  auto* w = static_cast<WriteBack*>(cookie);
  const off_t at = lseek(w->fd, static_cast<off_t>(*offset), whence);
  if (at < 0) return -1;
  w->position = at;
  *offset = at;
  return 0;
}

int WriteBackClose(void* cookie) {
  auto* w = static_cast<WriteBack*>(cookie);
  const int result = close(w->fd);
  delete w;
  return result;
}

// A binary stream on `fd` that owns it; null, with errno set, when none can be made.
std::FILE* OpenWritingBack(int fd) {
  auto* cookie = new (std::nothrow) WriteBack{};
  if (cookie == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  cookie->fd = fd;
  std::FILE* stream =
      fopencookie(cookie, "wb", {nullptr, WriteBackWrite, WriteBackSeek, WriteBackClose});
  if (stream == nullptr) delete cookie;
  return stream;
}

// A short fixed prefix and six random characters: short enough that any name the
// user could create directly can also be written by way of it. `attempt` counts
// the caller's tries at one name.
std::string TempName(int attempt) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's randomness, the process id, the clock and the try
    // still give each try a name of its own, with nothing kept from call to call;
    // O_EXCL keeps a clash harmless, and the next try differs.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = (static_cast<std::uint64_t>(getpid()) << 32) +
                        static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
                        static_cast<std::uint64_t>(now.tv_nsec) +
                        static_cast<std::uint64_t>(attempt + 1) * 0x9E3779B97F4A7C15u;
    // SplitMix64's finalizer: every input bit reaches every character.
    mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9u;
    mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBu;
    mix ^= mix >> 31;
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(mix >> (8 * i));
  }
  std::string name = ".fm";
  for (unsigned char r : random) name.push_back(kAlphabet[r % (sizeof kAlphabet - 1)]);
  return name;
}

// Catches the stop signals, then blocks them for the life of the object, so that
// no stop falls between a step and the record the stop handler needs to undo it.
class StopsWait {
 public:
  StopsWait() : caught_((CatchStopSignals(), true)) {}

 private:
  [[maybe_unused]] bool caught_;  // first: the handlers are in place before the block
  SignalsWait wait_;
};

// Whether a sticky directory (such as /tmp) keeps this user from replacing an
// entry of its owned by `owner`: only the entry's or the directory's owner may
// rename over it (and root, anyway).
bool StickyRefuses(const std::string& dir, uid_t owner) {
  struct stat directory;
  return geteuid() != 0 && stat(dir.empty() ? "." : dir.c_str(), &directory) == 0 &&
         (directory.st_mode & S_ISVTX) != 0 && owner != geteuid() && directory.st_uid != geteuid();
}

// Why an existing target may not be replaced, as an errno value; 0 when it may
// be, or when there is none.
int ReasonNotToReplace(const std::string& target) {
  // The rename replaces the name itself: a symbolic link, not what it points to.
  struct stat entry;
  if (lstat(target.c_str(), &entry) != 0) {
    // Anything that stops lstat but a missing name (a component that is no
    // directory, no search permission) stops the save as well.
    return errno == ENOENT ? 0 : errno;
  }
  // In a sticky directory the owner that counts is the entry's own, also a
  // link's; finding that out after the work would waste it.
  const bool sticky_refuses = StickyRefuses(DirectoryOf(target), entry.st_uid);
  struct stat existing;
  if (stat(target.c_str(), &existing) != 0) {
    // A dangling symbolic link is replaced like a missing file, where it may be.
    if (errno == ENOENT || (S_ISLNK(entry.st_mode) && sticky_refuses)) {
      return sticky_refuses ? EPERM : 0;
    }
    return errno;
  }
  if (S_ISDIR(existing.st_mode)) return EISDIR;
  // Writing a map into a FIFO or a device is not saving it, and replacing one
  // by a plain file would break whatever uses it.
  if (!S_ISREG(existing.st_mode)) return EEXIST;
  // The rename needs only the directory's permission; the file's own is the
  // user's word on whether it may be replaced.
  if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return sticky_refuses ? EPERM : 0;
}

// Forces the directory's entries to disk after a rename.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// An advisory lock (flock) on every directory a commit renames into, held for
// the object's life: two runs saving the same files then rename theirs one run
// after the other, so the files in place are all one run's. The directories are
// locked in the order of their device and inode, so that runs saving into the
// same directories in another order cannot wait for each other. Best effort: a
// directory that cannot be opened for reading or locked (a network file system
// without flock) is saved into without its lock.
class DirectoryLocks {
 public:
  explicit DirectoryLocks(const std::vector<std::string>& dirs) {
    struct Locked {
      dev_t device;
      ino_t inode;
      int fd;
    };
    std::vector<Locked> open_dirs;
    for (const std::string& dir : dirs) {
      const int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      const bool seen = fstat(fd, &st) != 0 ||
                        std::any_of(open_dirs.begin(), open_dirs.end(), [&](const Locked& l) {
                          return l.device == st.st_dev && l.inode == st.st_ino;
                        });
      if (seen) {
        close(fd);
        continue;
      }
      open_dirs.push_back({st.st_dev, st.st_ino, fd});
    }
    std::sort(open_dirs.begin(), open_dirs.end(), [](const Locked& a, const Locked& b) {
      return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    });
    for (const Locked& l : open_dirs) {
      // A stop while another run holds the lock ends this one as anywhere else.
      while (flock(l.fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      fds_.push_back(l.fd);
    }
  }
  ~DirectoryLocks() {
    for (const int fd : fds_) close(fd);
  }
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

 private:
  std::vector<int> fds_;
};

// Keeps an existing target under a new temporary name beside it, so that it can
// be put back; "" when there is no target. Sets `ok` to false, with errno set,
// when it exists and cannot be kept.
std::string KeepAside(const std::string& target, bool& ok) {
  ok = true;
  struct stat existing;
  if (lstat(target.c_str(), &existing) != 0) {
    if (errno == ENOENT) return "";
    ok = false;
    return "";
  }
  // Only a file is replaced; a directory that has taken the name since the
  // checks stays where it is.
  if (S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    ok = false;
    return "";
  }
  const std::string dir = DirectoryOf(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string keep = dir + TempName(attempt);
    // A hard link keeps the target in place throughout; without one the old
    // file is moved aside, and the name is missing only until the next rename.
    if (link(target.c_str(), keep.c_str()) == 0) return keep;
    if (errno == EEXIST) continue;
    struct stat clash;
    if (lstat(keep.c_str(), &clash) == 0) continue;
    if (rename(target.c_str(), keep.c_str()) == 0) return keep;
    break;
  }
  ok = false;
  return "";
}

}  // namespace

bool PlaceOf(const std::string& target, SavePlace& place) {
  const std::string dir = DirectoryOf(target);
  struct stat directory;
  if (stat(dir.empty() ? "." : dir.c_str(), &directory) != 0) return false;
  place.device = directory.st_dev;
  place.inode = directory.st_ino;
  place.name = target.substr(dir.size());
  return true;
}

void SizeLimitGuard::FilePending() {
  if (pending_++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &before_);
}

void SizeLimitGuard::FileDone() {
  if (--pending_ > 0) return;
  sigaction(SIGXFSZ, &before_, nullptr);
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const std::string& target) {
  Discard();
  target_ = target;
  const std::string dir = DirectoryOf(target);
  if (const int reason = ReasonNotToReplace(target); reason != 0) {
    errno = reason;
    return false;
  }
  // An existing map keeps its mode when it is replaced, as it would if emptied.
  mode_t mode = 0666;
  struct stat existing;
  const bool keep_mode = stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  int fd = -1;
  int open_error = 0;
  {
    const StopsWait wait;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      std::string candidate = dir + TempName(attempt);
      fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      open_error = errno;
      if (fd >= 0) {
        temp_path_ = std::move(candidate);
        size_limit_->FilePending();
        if (!RemoveOnStop(temp_path_.c_str())) {
          // More files at once than a stop can clean up after: refuse rather
          // than leave one behind.
          close(fd);
          fd = -1;
          Discard();
          open_error = EMFILE;
          break;
        }
      } else if (open_error != EEXIST) {
        break;
      }
    }
  }
  if (fd < 0) {
    errno = open_error;
    return false;
  }
  if (keep_mode) (void)fchmod(fd, existing.st_mode & 07777);
  sync_fd_ = dup(fd);
  stream_ = OpenWritingBack(fd);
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
  PendingFile* self = this;
  std::size_t failed = 0;
  return CommitAll(std::span<PendingFile* const>(&self, 1), failed);
}

// The temporary file is now the target: nothing is left to remove.
void PendingFile::Forget() {
  KeepOnStop(temp_path_.c_str());
  temp_path_.clear();
  size_limit_->FileDone();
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
    unlink(temp_path_.c_str());
    Forget();
  }
  errno = saved;
}

bool CommitAll(std::span<PendingFile* const> files, std::size_t& failed) {
  // The locks are taken before the stop signals wait, so that a run waiting for
  // another can still be stopped.
  std::vector<std::string> dirs;
  for (const PendingFile* f : files) dirs.push_back(DirectoryOf(f->target_));
  const DirectoryLocks locks(dirs);
  const StopsWait wait;
  std::vector<std::string> kept(files.size());
  std::size_t done = 0;
  int error = 0;
  for (; done < files.size(); ++done) {
    PendingFile& f = *files[done];
    bool ok = true;
    if (files.size() > 1) kept[done] = KeepAside(f.target_, ok);
    if (!ok) {
      error = errno;
      break;
    }
    if (rename(f.temp_path_.c_str(), f.target_.c_str()) != 0) {
      error = errno;
      // Only a target moved aside needs to come back; a link just goes.
      if (!kept[done].empty()) {
        struct stat still;
        if (lstat(f.target_.c_str(), &still) != 0) {
          (void)rename(kept[done].c_str(), f.target_.c_str());
        } else {
          unlink(kept[done].c_str());
        }
      }
      break;
    }
  }
  if (done < files.size()) {
    // Back to where the run began, the last replaced first.
    for (std::size_t i = done; i-- > 0;) {
      PendingFile& f = *files[i];
      if (kept[i].empty()) {
        unlink(f.target_.c_str());
      } else {
        (void)rename(kept[i].c_str(), f.target_.c_str());
      }
      f.Forget();
    }
    for (PendingFile* f : files) f->Discard();
    failed = done;
    errno = error;
    return false;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!kept[i].empty()) unlink(kept[i].c_str());
    files[i]->Forget();
    SyncDirectory(DirectoryOf(files[i]->target_));
  }
  return true;
}

}  // namespace faultmap
