// The output file, written safely: the map goes to a new temporary file in the
// target's directory and replaces the target only once it is complete, so a
// failed or interrupted run never empties or truncates an existing map.
#pragma once

#include <cstdio>
#include <string>

namespace faultmap {

class PendingFile {
 public:
  PendingFile() = default;
  /// Removes the temporary file unless Commit() has moved it into place.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  /// Creates an empty temporary file beside `target` (exclusively, with the mode
  /// a new file gets under the umask, or the mode of an existing target) and opens
  /// a binary stream on it. Returns false, with errno set, when it cannot.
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
  /// After SyncToDisk: renames the temporary file over the target. Returns false,
  /// with errno set and the temporary file removed, when it cannot.
  bool Commit();
  /// Removes the temporary file now; the target stays as it was.
  void Discard();

  /// The temporary file's path while one exists, else empty (for the signal path).
  const std::string& temp_path() const { return temp_path_; }

 private:
  std::string target_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  int sync_fd_ = -1;
};

}  // namespace faultmap
