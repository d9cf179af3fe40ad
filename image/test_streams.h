// Test support for every writer: an in-memory output stream, a stream that fails
// after a number of bytes, and a capture of what reaches the standard error
// descriptor.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace faultmap {

using Bytes = std::vector<std::uint8_t>;

// A stream whose bytes land in memory. Either the test closes it (Close) or the
// code under test does (TakeAfterClose); the bytes are valid after either.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&buf_, &size_)) {}
  ~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(buf_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* get() const { return file_; }
  Bytes Close() {
    std::fclose(file_);
    return TakeAfterClose();
  }
  Bytes TakeAfterClose() {
    file_ = nullptr;
    return Bytes(buf_, buf_ + size_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// A stream that takes whole writes until one would go beyond `limit` bytes; that
// write and every later one fail, as on a full disk.
class LimitedStream {
 public:
  explicit LimitedStream(std::size_t limit) : limit_(limit) {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* buf, std::size_t n) -> ssize_t {
      auto* self = static_cast<LimitedStream*>(cookie);
      if (self->failed_ || self->written_.size() + n > self->limit_) {
        self->failed_ = true;
        errno = ENOSPC;
        return -1;
      }
      self->written_.insert(self->written_.end(), buf, buf + n);
      return static_cast<ssize_t>(n);
    };
    file_ = fopencookie(this, "wb", io);
  }
  LimitedStream(const LimitedStream&) = delete;
  LimitedStream& operator=(const LimitedStream&) = delete;

  /// The stream; whoever writes to it must close it.
  std::FILE* get() const { return file_; }
  const Bytes& written() const { return written_; }

 private:
  std::size_t limit_;
  bool failed_ = false;
  Bytes written_;
  std::FILE* file_;
};

// Runs `body` with file descriptor 2 sent to a temporary file and returns what
// arrived there. Standard error is unbuffered, so nothing is held back.
template <typename Body>
std::string CaptureStderr(Body&& body) {
  std::fflush(stderr);
  std::FILE* sink = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(sink), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink))
    text.push_back(static_cast<char>(c));
  std::fclose(sink);
  return text;
}

}  // namespace faultmap
