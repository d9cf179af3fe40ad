// The output file, written safely: the map goes to a new temporary file in the
// target's directory and replaces the target only once it is complete, so a
// failed or interrupted run never empties or truncates an existing map.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

namespace faultmap {

class PendingFile;

/// Where a save puts its file: the directory by its device and inode, and the
/// last component of the name, which is the entry the rename replaces. Two names
/// of one place are one file however they are spelled ("x.png", "./x.png",
/// "sub//x.png", a directory reached through a link); two entries that are links
/// to one file are two places, each replaced on its own.
struct SavePlace {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  bool operator==(const SavePlace&) const = default;
};

/// The place `target` names. False, with errno set, when its directory cannot
/// be looked at (then the save itself will say why).
bool PlaceOf(const std::string& target, SavePlace& place);

/// Keeps SIGXFSZ ignored while any of the files made with it has a temporary
/// file, so that a file size limit makes a write fail (EFBIG) instead of killing
/// the process and leaving the file behind, and gives the signal back the
/// disposition it had once none has. It must outlive its files. One at a time in
/// a process: the disposition is the process's.
class SizeLimitGuard {
 public:
  SizeLimitGuard() = default;
  SizeLimitGuard(const SizeLimitGuard&) = delete;
  SizeLimitGuard& operator=(const SizeLimitGuard&) = delete;

  /// Counts as a pending file for its life: for a stream that is written but is
  /// no file of ours (standard output redirected to a file), whose writes past a
  /// file size limit must fail as a pending file's do. It must not outlive `guard`.
  class Hold {
   public:
    explicit Hold(SizeLimitGuard& guard) : guard_(&guard) { guard_->FilePending(); }
    ~Hold() { guard_->FileDone(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SizeLimitGuard* guard_;
  };

 private:
  friend class PendingFile;
  void FilePending();
  void FileDone();

  int pending_ = 0;
  struct sigaction before_ {};
};

class PendingFile {
 public:
  /// `size_limit` is shared by every file of one save and outlives them.
  explicit PendingFile(SizeLimitGuard& size_limit) : size_limit_(&size_limit) {}
  /// Removes the temporary file unless Commit() has moved it into place.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /// Checks that `target` may be replaced and creates an empty temporary file
  /// beside it (exclusively, with the mode a new file gets under the umask, or the
  /// mode of an existing target), with a binary stream on it. Meant to be called
  /// as soon as the name is known, before any work. Returns false, with errno set
  /// and nothing left behind, when the directory is missing (ENOENT) or may not be
  /// written (EACCES, EROFS), when the target exists and this user may not write
  /// it (EACCES) or, in a sticky directory, may not replace it (EPERM), when it
  /// is a directory, also through a symbolic link (EISDIR),
  /// or when it is a FIFO, a device or a socket, which are not replaced (EEXIST).
  /// While a temporary file exists, SIGXFSZ is ignored (SizeLimitGuard).
  bool Create(const std::string& target);
  /// Hands over the stream to write; whoever takes it closes it.
  std::FILE* TakeStream() {
    std::FILE* s = stream_;
    stream_ = nullptr;
    return s;
  }
  /// Once the stream is closed: forces the data to disk. Returns false, with errno
  /// set and the temporary file removed, when the data may not have reached it.
  bool SyncToDisk();
  /// After SyncToDisk: renames the temporary file over the target, then forces the
  /// directory entry to disk (best effort: a directory that cannot be synced, such
  /// as one on a read-only or special file system, is not an error). Returns false,
  /// with errno set and the temporary file removed, when the rename fails.
  bool Commit();
  /// Removes the temporary file now; the target stays as it was.
  void Discard();

  /// The temporary file's path while one exists, else empty.
  const std::string& temp_path() const { return temp_path_; }

 private:
  friend bool CommitAll(std::span<PendingFile* const> files, std::size_t& failed);
  void Forget();

  SizeLimitGuard* size_limit_;
  std::string target_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  int sync_fd_ = -1;
};

/// Commits several synced files as one: either every target is replaced or none
/// is. The files are renamed into place in order; before each rename an existing
/// target is kept under a temporary name beside it (a hard link, or the old file
/// renamed aside where the file system has no hard links), and if a later step
/// fails, the targets already replaced get their old files back and new ones are
/// removed. From before the first rename until after the last, an advisory lock
/// (flock) is held on every directory renamed into (taken in the order of their
/// device and inode), so that commits of other processes into them come wholly
/// before or after; a directory that cannot be opened or locked is committed
/// into without. Stop signals wait until it is over, not while it waits for a
/// lock. Returns true when all are in
/// place; otherwise false, with errno set, `failed` the index of the file that
/// could not be put in place, every temporary file removed and every target as it
/// was. An empty span succeeds.
bool CommitAll(std::span<PendingFile* const> files, std::size_t& failed);

}  // namespace faultmap
