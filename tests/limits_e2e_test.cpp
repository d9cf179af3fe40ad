// The binary under signals, memory limits and answers out of range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/run_binary.h"
#include "tests/sanitizers.h"

namespace faultmap::testing {
namespace {

bool HasTemporaryFile(const std::filesystem::path& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".fm", 0) == 0) return true;
  }
  return false;
}

RunResult RunWith(std::vector<std::string> args, const std::filesystem::path& cwd) {
  RunOptions options;
  options.args = std::move(args);
  options.cwd = cwd;
  return RunBinary(options);
}

TEST(LimitsEndToEnd, HeavyAStopLeavesTheOldMapAndNoLitter) {
  struct Case {
    int sig;
    int status;
  };
  const Case cases[] = {{SIGTERM, 143}, {SIGINT, 130},  {SIGHUP, 129},
                        {SIGQUIT, 131}, {SIGUSR1, 138}, {SIGUSR2, 140},
                        {SIGPIPE, 141}, {SIGALRM, 142}, {SIGXCPU, 152}};
  for (Case c : cases) {
    SCOPED_TRACE(c.sig);
    ScratchDir dir;
    { std::ofstream(dir.path() / "world.GIF") << "the old world"; }
    RunOptions options;
    // The temporary file is made before the work, which takes a while: the
    // signal lands while the map is made or written.
    options.input = "8000 4000 1 0 50 0 world\n";
    options.cwd = dir.path();
    bool saw_temporary = false;
    options.on_start = [&](int pid) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!HasTemporaryFile(dir.path()) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      saw_temporary = HasTemporaryFile(dir.path());
      kill(pid, c.sig);
    };
    const RunResult r = RunBinary(options);
    ASSERT_TRUE(saw_temporary);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, kPrompts);
    EXPECT_EQ(dir.Listing(), "world.GIF");
    EXPECT_EQ(ReadFile(dir.path() / "world.GIF"), "the old world");
  }
}

TEST(LimitsEndToEnd, TooLittleMemoryIsReported) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  for (const char* size : {"30000 30000", "65535 65535"}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    RunOptions options;
    options.input = std::string(size) + " 1 10 50 10 huge\n";
    options.cwd = dir.path();
    options.in_child = [] {
      struct rlimit limit = {512u << 20, 512u << 20};
      setrlimit(RLIMIT_AS, &limit);
    };
    const RunResult r = RunBinary(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "X size: Y size: I can't allocate enough memory!\n");
    EXPECT_EQ(dir.Listing(), "");
  }
}

// In the options mode the temporary file is made before the raster is asked for:
// a shortage then still leaves nothing behind.
TEST(LimitsEndToEnd, TooLittleMemoryAfterTheFileIsMadeLeavesNothing) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  ScratchDir dir;
  RunOptions options;
  options.args = {"-x", "30000", "-y", "30000", "-o", "huge.png", "--heightmap=huge.r16"};
  options.cwd = dir.path();
  options.in_child = [] {
    struct rlimit limit = {512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
  const RunResult r = RunBinary(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "I can't allocate enough memory!\n");
  EXPECT_EQ(dir.Listing(), "");
}

// Each numeric answer beyond the 32-bit range, against the answer it stands for.
TEST(LimitsEndToEnd, NumbersBeyondThirtyTwoBits) {
  struct Case {
    std::string huge, same_as;
  };
  const Case cases[] = {
      // Seeds keep their low 32 bits: 2^31 differs from 0 only in bit 31, which no
      // draw ever shows.
      {"64 32 2147483648 200 60 10", "64 32 0 200 60 10"},
      {"64 32 99999999999999999999 200 60 10", "64 32 1661992959 200 60 10"},
      // More faults than fit are 2147483647; a map one pixel wide has no column
      // a fault can change, so it stays flat however many there are.
      {"1 20 5 2147483648 60 10", "1 20 5 0 60 10"},
      {"1 20 5 99999999999999999999 60 10", "1 20 5 0 60 10"},
      // Water beyond the whole map floods it, as 100 per cent does.
      {"64 32 5 200 2147483648 10", "64 32 5 200 100 10"},
      {"64 32 5 200 99999999999999999999 10", "64 32 5 200 100 10"},
      // An ice budget beyond the whole map gives no ice.
      {"64 32 5 200 60 2147483648", "64 32 5 200 60 0"},
      {"64 32 5 200 60 99999999999999999999", "64 32 5 200 60 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.huge);
    ScratchDir dir;
    const RunResult huge = RunBinary(c.huge + " huge\n", dir.path());
    const RunResult same = RunBinary(c.same_as + " same\n", dir.path());
    ASSERT_EQ(huge.status, 0) << huge.err;
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(ReadFile(dir.path() / "huge.GIF"), ReadFile(dir.path() / "same.GIF"));
  }
  for (const char* size :
       {"2147483648 10", "10 2147483648", "99999999999999999999 10", "10 99999999999999999999"}) {
    ScratchDir dir;
    const RunResult r = RunBinary(std::string(size) + " 1 1 1 1 x\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "X size: Y size: The map must be from 1 to 65535 pixels wide and high!\n");
  }
}

// A copy of the binary that any user may run: the build may lie below a directory
// that only its owner may enter (a clone in a private temporary directory). It
// goes with the test process.
class BinaryCopy {
 public:
  BinaryCopy() {
    std::string dir = std::filesystem::temp_directory_path() / "faultmap-binary-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    std::filesystem::permissions(dir_, static_cast<std::filesystem::perms>(0755));
    std::filesystem::copy_file(FAULTMAP_BINARY, dir_ / "faultmap");
    std::filesystem::permissions(dir_ / "faultmap", static_cast<std::filesystem::perms>(0755));
  }
  ~BinaryCopy() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  BinaryCopy(const BinaryCopy&) = delete;
  BinaryCopy& operator=(const BinaryCopy&) = delete;
  std::string path() const { return dir_.empty() ? FAULTMAP_BINARY : (dir_ / "faultmap").string(); }

 private:
  std::filesystem::path dir_;
};

std::string BinaryForAnyone() {
  static const BinaryCopy copy;
  return copy.path();
}

// Runs the child as nobody when the tests run as root, so that permissions hold.
void AsAnOrdinaryUser() {
  if (getuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
}

// The work a run would do after the name: long enough that a check made after it
// would be stopped by the CPU limit instead (status 152).
const char kLongWork[] = "64 32 1 2000000000 50 5 ";

// At the soft CPU limit the kernel sends SIGXCPU, which the program catches
// (status 152, its temporary files removed); at the hard limit it sends SIGKILL
// (137), and does so at once when the two are equal. The hard limit stays further
// off, so that what the tests see is the program's own stop.
RunResult RunWithCpuLimit(const std::string& input, const std::filesystem::path& cwd,
                          bool ordinary_user, rlim_t seconds = 20) {
  RunOptions options;
  options.input = input;
  options.cwd = cwd;
  if (ordinary_user && getuid() == 0) options.binary = BinaryForAnyone();
  options.in_child = [ordinary_user, seconds] {
    struct rlimit limit = {seconds, seconds + 10};
    setrlimit(RLIMIT_CPU, &limit);
    if (ordinary_user) AsAnOrdinaryUser();
  };
  return RunBinary(options);
}

TEST(LimitsEndToEnd, ARunPastItsCpuLimitIsStoppedBySigxcpuAndLeavesNothing) {
  ScratchDir dir;
  { std::ofstream(dir.path() / "m.GIF") << "the old world"; }
  const RunResult r = RunWithCpuLimit(kLongWork + std::string("m\n"), dir.path(), false, 1);
  EXPECT_EQ(r.status, 128 + SIGXCPU);
  EXPECT_EQ(r.err, kPrompts);
  EXPECT_EQ(dir.Listing(), "m.GIF");
  EXPECT_EQ(ReadFile(dir.path() / "m.GIF"), "the old world");
}

TEST(LimitsEndToEnd, AFileSizeLimitIsAWriteErrorAndLeavesNothing) {
  for (bool old_map : {false, true}) {
    SCOPED_TRACE(old_map);
    ScratchDir dir;
    if (old_map) std::ofstream(dir.path() / "m.GIF") << "the old world";
    RunOptions options;
    options.input = "640 320 42 500 60 10 m\n";
    options.cwd = dir.path();
    options.in_child = [] {
      struct rlimit limit = {rlim_t{20} * 1024, rlim_t{20} * 1024};  // ulimit -f 20
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    const RunResult r = RunBinary(options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kPrompts + "error writing output file\n");
    EXPECT_EQ(dir.Listing(), old_map ? "m.GIF" : "");
    if (old_map) {
      EXPECT_EQ(ReadFile(dir.path() / "m.GIF"), "the old world");
    }
  }
}

// Standard output redirected to a file meets the limit too: the run reports it
// as a write error instead of dying of SIGXFSZ.
TEST(LimitsEndToEnd, AFileSizeLimitOnStandardOutputIsAWriteError) {
  ScratchDir dir;
  const std::string out = (dir.path() / "out.gif").string();
  RunOptions options;
  options.args = {"-o", "-"};
  options.cwd = dir.path();
  options.in_child = [out] {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
    struct rlimit limit = {rlim_t{10} * 1024, rlim_t{10} * 1024};  // ulimit -f 10
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult r = RunBinary(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error writing output file\n");
  EXPECT_EQ(dir.Listing(), "out.gif");
  EXPECT_LE(ReadFile(out).size(), 10u * 1024);
}

// No byte depends on the thread count, so threads that the system will not
// start leave their share to those that did, under a process limit or with too
// little address space for their stacks.
TEST(LimitsEndToEnd, ThreadsThatCannotStartLeaveTheirShareToTheOthers) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime needs threads and address space";
  ScratchDir reference;
  ASSERT_EQ(RunWith({"-q", "-o", "m.gif"}, reference.path()).status, 0);
  const std::string expected = ReadFile(reference.path() / "m.gif");
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::function<void()> limit;
  };
  const auto address_space = [](rlim_t kib) {
    return [kib] {
      struct rlimit limit = {kib * 1024, kib * 1024};  // ulimit -v
      setrlimit(RLIMIT_AS, &limit);
    };
  };
  const Case cases[] = {
      {"no process to spare",
       {"-o", "m.gif"},
       [] {
         AsAnOrdinaryUser();
         struct rlimit none = {0, 0};  // set after the change of user: the exec stays allowed
         setrlimit(RLIMIT_NPROC, &none);
       }},
      {"80000 KiB of address space", {"-o", "m.gif"}, address_space(80000)},
      {"262144 KiB of address space for 1024 threads",
       {"--threads=1024", "-o", "m.gif"},
       address_space(262144)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    RunOptions options;
    options.args = c.args;
    options.cwd = dir.path();
    if (getuid() == 0) options.binary = BinaryForAnyone();
    options.in_child = c.limit;
    const RunResult r = RunBinary(options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Map created, saved as m.gif.\n");
    EXPECT_EQ(dir.Listing(), "m.gif");
    EXPECT_TRUE(ReadFile(dir.path() / "m.gif") == expected);
  }
}

TEST(LimitsEndToEnd, ATargetThatCannotBeSavedIsRefusedBeforeTheWork) {
  struct Case {
    const char* why;
    const char* name;
    const char* reason;
    bool ordinary_user;
    // The run's user must differ from the files' owner, which only root can arrange.
    bool another_owner;
  };
  const Case cases[] = {
      {"missing directory", "no/such/m", "No such file or directory", false, false},
      {"a directory of the name", "dir", "Is a directory", false, false},
      {"a link to a directory", "dirlink", "Is a directory", false, false},
      {"a FIFO", "fifo", "File exists", false, false},
      {"a device, through a link", "device", "File exists", false, false},
      {"a write-protected map", "protected", "Permission denied", true, false},
      {"another user's map", "theirs", "Permission denied", true, true},
      {"a read-only directory", "locked/m", "Permission denied", true, false},
      {"another user's map in a sticky directory", "sticky/theirs", "Operation not permitted", true,
       true},
      // The rename would replace the link itself, so its own owner decides, not
      // that of the file it points to (the run's user's own).
      {"another user's link to my map in a sticky directory", "sticky/link",
       "Operation not permitted", true, true},
      {"another user's dangling link in a sticky directory", "sticky/dangling",
       "Operation not permitted", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir dir;
    const auto& d = dir.path();
    std::filesystem::permissions(d, std::filesystem::perms::all);
    std::filesystem::create_directory(d / "dir.GIF");
    std::filesystem::create_directory_symlink("dir.GIF", d / "dirlink.GIF");
    ASSERT_EQ(mkfifo((d / "fifo.GIF").c_str(), 0666), 0);
    std::filesystem::create_symlink("/dev/null", d / "device.GIF");
    std::ofstream(d / "protected.GIF") << "old";
    std::filesystem::permissions(d / "protected.GIF", std::filesystem::perms::all,
                                 std::filesystem::perm_options::remove);
    std::filesystem::permissions(d / "protected.GIF", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::others_read);
    std::ofstream(d / "theirs.GIF") << "old";  // owned by whoever runs the tests
    std::filesystem::permissions(d / "theirs.GIF", static_cast<std::filesystem::perms>(0644));
    std::filesystem::create_directory(d / "sticky");
    std::filesystem::permissions(d / "sticky", static_cast<std::filesystem::perms>(01777));
    std::ofstream(d / "sticky" / "theirs.GIF") << "old";
    std::filesystem::permissions(d / "sticky" / "theirs.GIF",
                                 static_cast<std::filesystem::perms>(0666));
    std::filesystem::create_directory(d / "locked");
    std::filesystem::permissions(d / "locked", static_cast<std::filesystem::perms>(0555));
    // The run's user's own map, reached through links of the tests' user.
    std::ofstream(d / "mine.GIF") << "old";
    std::filesystem::permissions(d / "mine.GIF", static_cast<std::filesystem::perms>(0666));
    if (getuid() == 0) {
      ASSERT_EQ(chown((d / "mine.GIF").c_str(), 65534, 65534), 0);
    }
    std::filesystem::create_symlink("../mine.GIF", d / "sticky" / "link.GIF");
    std::filesystem::create_symlink("../nothing.GIF", d / "sticky" / "dangling.GIF");
    const std::string before = dir.Listing();
    const std::string sticky_before = ListingOf(d / "sticky");
    if (c.another_owner && getuid() != 0) {
      GTEST_SKIP() << "needs root to run the child as another user";
    }
    const RunResult r = RunWithCpuLimit(kLongWork + std::string(c.name) + "\n", d, c.ordinary_user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kPrompts + "I can't create " + c.name + ".GIF: " + c.reason + "\n");
    EXPECT_EQ(dir.Listing(), before);
    EXPECT_EQ(ReadFile(d / "protected.GIF"), "old");
    EXPECT_EQ(ReadFile(d / "theirs.GIF"), "old");
    EXPECT_EQ(ReadFile(d / "sticky" / "theirs.GIF"), "old");
    EXPECT_TRUE(std::filesystem::is_fifo(d / "fifo.GIF"));
    EXPECT_TRUE(std::filesystem::is_symlink(d / "device.GIF"));
    EXPECT_TRUE(std::filesystem::is_empty(d / "locked"));
    EXPECT_EQ(ListingOf(d / "sticky"), sticky_before);
    EXPECT_EQ(ReadFile(d / "mine.GIF"), "old");
    EXPECT_EQ(std::filesystem::read_symlink(d / "sticky" / "link.GIF"), "../mine.GIF");
    EXPECT_EQ(std::filesystem::read_symlink(d / "sticky" / "dangling.GIF"), "../nothing.GIF");
  }
}

TEST(LimitsEndToEnd, TheMapAndThenItsNameAreForcedToDisk) {
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is missing";
  ScratchDir dir;
  const std::string log = (dir.path() / "calls").string();
  RunOptions options;
  options.input = "64 32 1 10 50 5 m\n";
  options.cwd = dir.path();
  // The leak checker cannot run under a tracer.
  options.in_child = [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); };
  options.launcher = {strace, "-qq", "-e", "trace=openat,fsync,rename,renameat,renameat2",
                      "-o",   log};
  const RunResult r = RunBinary(options);
  ASSERT_EQ(r.status, 0) << r.err;
  if (ReadFile(log).empty()) GTEST_SKIP() << "strace may not trace here";
  // The calls of the save, in order, as strace writes them: the temporary file
  // is made, a file is synced, the temporary file becomes m.GIF, then the
  // directory is opened and that very descriptor synced.
  const auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
    for (const char* part : parts) {
      if (line.find(part) == std::string::npos) return false;
    }
    return true;
  };
  const auto result = [](const std::string& line) {
    const std::size_t equals = line.rfind("= ");
    return equals == std::string::npos ? std::string() : line.substr(equals + 2);
  };
  std::istringstream calls(ReadFile(log));
  int next = 0;
  std::string directory_fd;
  for (std::string line; next < 5 && std::getline(calls, line);) {
    switch (next) {
      case 0: next += has(line, {"openat(AT_FDCWD, \".fm", "O_CREAT", "O_EXCL"}); break;
      case 1: next += has(line, {"fsync("}) && result(line) == "0"; break;
      case 2: next += has(line, {"rename", "\".fm", "\"m.GIF\""}) && result(line) == "0"; break;
      case 3:
        if (has(line, {"openat(AT_FDCWD, \".\", ", "O_DIRECTORY"})) {
          directory_fd = result(line);
          ++next;
        }
        break;
      case 4:
        next += has(line, {("fsync(" + directory_fd + ")").c_str()}) && result(line) == "0";
        break;
    }
  }
  EXPECT_EQ(next, 5) << ReadFile(log);
}

// With a file beside the map, each is written on a thread of its own and synced
// as soon as it is written, the map too: both are on disk before either
// replaces anything, and both are in place after.
TEST(LimitsEndToEnd, TheMapAndTheFilesBesideItAreForcedToDiskBeforeAnyRename) {
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is missing";
  ScratchDir dir;
  ScratchDir logs;
  RunOptions options;
  options.args = {"-x",         "512", "-y", "256",   "-f",
                  "300",        "-q",  "-o", "m.gif", "--heightmap=h.png",
                  "--threads=3"};
  options.cwd = dir.path();
  options.in_child = [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); };
  // A log for each thread (-ff), so that no call is split across lines, with
  // times to put them back in order.
  options.launcher = {strace, "-ff",
                      "-ttt", "-qq",
                      "-e",   "trace=fsync,rename",
                      "-o",   (logs.path() / "calls").string()};
  const RunResult r = RunBinary(options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.Listing(), "h.png m.gif");
  std::vector<std::string> calls;
  int threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
    std::istringstream lines(ReadFile(entry.path().string()));
    bool synced_here = false;
    for (std::string line; std::getline(lines, line);) {
      synced_here = synced_here || line.find(" fsync(") != std::string::npos;
      calls.push_back(line);
    }
    threads += synced_here ? 1 : 0;
  }
  if (calls.empty()) GTEST_SKIP() << "strace may not trace here";
  // Every time has the same number of digits while the seconds do.
  std::sort(calls.begin(), calls.end());
  std::string all;
  for (const std::string& line : calls) all += line + "\n";
  // The descriptors synced before the first rename: the map's and the heightmap's.
  std::set<std::string> synced;
  int renames = 0;
  for (const std::string& line : calls) {
    if (line.find(" rename(") != std::string::npos) ++renames;
    const std::size_t at = line.find(" fsync(");
    if (renames > 0 || at == std::string::npos || line.rfind("= 0") == std::string::npos) continue;
    synced.insert(line.substr(at + 7, line.find(')', at) - at - 7));
  }
  EXPECT_EQ(renames, 2) << all;
  EXPECT_EQ(synced.size(), 2u) << all;
  // The map's thread and the files' thread each synced its own (and the
  // directory is synced after the renames).
  EXPECT_GE(threads, 2) << all;
}

TEST(LimitsEndToEnd, OtherNamesOfTheOldMapKeepIt) {
  ScratchDir dir;
  const auto& d = dir.path();
  std::ofstream(d / "m.GIF") << "old";
  std::filesystem::create_hard_link(d / "m.GIF", d / "other");
  std::ofstream(d / "pointed") << "old";
  std::filesystem::create_symlink("pointed", d / "link.GIF");
  ASSERT_EQ(RunBinary("64 32 1 10 50 5 m\n", d).status, 0);
  ASSERT_EQ(RunBinary("64 32 1 10 50 5 link\n", d).status, 0);
  // The hard link's other name and the file the symbolic link pointed to keep the
  // old content; the names saved under are new files.
  EXPECT_EQ(ReadFile(d / "other"), "old");
  EXPECT_EQ(ReadFile(d / "pointed"), "old");
  EXPECT_EQ(ReadFile(d / "m.GIF").substr(0, 6), "GIF87a");
  EXPECT_FALSE(std::filesystem::is_symlink(d / "link.GIF"));
  EXPECT_EQ(ReadFile(d / "link.GIF"), ReadFile(d / "m.GIF"));
  EXPECT_EQ(dir.Listing(), "link.GIF m.GIF other pointed");
}

}  // namespace
}  // namespace faultmap::testing
