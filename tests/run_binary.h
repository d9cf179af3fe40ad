// Test support: runs the real faultmap binary with chosen standard input in a
// scratch directory and collects what it writes and how it ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace faultmap::testing {

/// The seven prompts as they stand back to back when every answer is typed ahead.
inline const std::string kPrompts =
    "X size: Y size: Seed: Number of faults: Percent water: Percent ice: "
    "Save as (.GIF will be appended): ";

struct RunResult {
  /// The exit status, or 128 + the signal's number when a signal ended it.
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string input;
  std::filesystem::path cwd = ".";
  /// Runs in the child just before exec (set limits, signal dispositions...).
  std::function<void()> in_child;
  /// A program and its arguments to run the binary under (valgrind, ...): the
  /// binary's path follows them. Empty: the binary runs by itself.
  std::vector<std::string> launcher;
  /// The binary's arguments (after its name); none runs the dialogue.
  std::vector<std::string> args;
  /// Runs in the parent on a thread of its own once the child has started, with
  /// its process id, while the input is written and the output collected.
  std::function<void(int pid)> on_start;
};

/// Runs the binary with `options`; never throws for the child's behaviour.
RunResult RunBinary(const RunOptions& options);
/// Shorthand: the given input, run in `cwd`.
RunResult RunBinary(const std::string& input, const std::filesystem::path& cwd);

/// A fresh empty directory, removed with everything in it at the end of its life.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// The directory's entries, sorted, as names.
  std::string Listing() const;

 private:
  std::filesystem::path path_;
};

/// The whole content of a file, or an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace faultmap::testing
