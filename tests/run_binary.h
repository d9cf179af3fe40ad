// Test support: runs the real faultmap binary with chosen standard input in a
// scratch directory and collects what it writes and how it ends.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/dialogue.h"

namespace faultmap::testing {

/// The seven prompts as they stand back to back when every answer is typed ahead
/// (spelled out once, in the dialogue's own test).
inline const std::string kPrompts = AllPrompts();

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
  /// The program to run instead of the one built (a copy of it); empty: the built one.
  std::string binary;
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

/// A directory's entries, sorted, as names separated by blanks.
std::string ListingOf(const std::filesystem::path& dir);

/// The whole content of a file, or an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

/// A small terminal: enough of one to replay what the program writes (printable
/// text with the wrap that waits for the next character, CR, LF, index and
/// reverse index, save and restore cursor, erase to the end of the line or of
/// the screen, scrolling at the bottom row) and a change of width, which cuts
/// every row as a terminal without reflow does.
class Screen {
 public:
  explicit Screen(int width, int height = 24) : width_(width), height_(height) {}
  /// Returns false at a control sequence it does not know.
  bool Feed(const std::string& bytes);
  /// The terminal becomes `width` columns wide.
  void Resize(int width);
  /// The rows scrolled off and on the screen, with trailing blanks cut, each
  /// ending in a line end; blank rows at the bottom left out.
  std::string Text() const;

 private:
  std::string& Line();
  void Down();

  int width_, height_;
  int top_ = 0;                      // the row at the top of the screen; those above scrolled off
  int row_ = 0, col_ = 0;            // col_ == width_: the wrap waits for the next character
  std::pair<int, int> saved_{0, 0};  // row on the screen (not counting those above), column
  std::vector<std::string> lines_;
};

/// The text as the terminal receives it: each line end as CR LF.
std::string AsTerminalOutput(const std::string& text);

/// What a test can do to a program on a terminal while it runs.
struct TerminalControl {
  int pid = -1;     // the program
  int master = -1;  // the terminal's master side
  /// Byte offsets of what was received so far when each width change was made,
  /// with the new width.
  std::vector<std::pair<std::size_t, int>> resizes;
  std::size_t received = 0;
  int go_fd = -1;
  /// Makes the terminal `width` columns wide (its foreground group gets SIGWINCH).
  void Resize(int width);
  /// Lets a body waiting in AwaitGo() go on.
  void Go();
};

struct TerminalOptions {
  /// Standard input: a pipe with these bytes, or (with `typed_ahead`) the terminal
  /// itself, these bytes typed on it before the program starts.
  std::string input;
  bool typed_ahead = false;
  std::filesystem::path cwd = ".";
  int width = 80;
  int rows = 24;
  /// TERM in the program's environment; null unsets it.
  const char* term = "xterm";
  /// Whether the program is the terminal's foreground job. Either way it runs in
  /// a process group of its own under a stand-in shell that leads the session.
  /// When the program stops, the shell prints "[1]+ Stopped" and "fg" on rows of
  /// their own, gives the terminal back and continues it, as a user's `fg` would.
  bool foreground = true;
  /// Runs in the program's process instead of the binary; its result is the exit
  /// status.
  std::function<int()> body;
  /// Called with everything received so far, after each read.
  std::function<void(const std::string& received, TerminalControl& control)> on_output;
};

struct TerminalRun {
  int status = -1;  // as RunResult::status
  std::string received;
  std::vector<std::pair<std::size_t, int>> resizes;
  /// The screen after replaying `received` with the width changes where they came.
  std::string ScreenText(int width, int rows = 24) const;
};

/// Runs the binary (or the body) on a new pseudo-terminal; never throws for the
/// program's behaviour.
TerminalRun RunOnTerminal(const TerminalOptions& options);
/// In a body: waits until the test calls TerminalControl::Go().
void AwaitGo();

}  // namespace faultmap::testing
