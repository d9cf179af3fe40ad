/*
 * Checks that a save becomes visible only when it is committed, and that a failed or abandoned one
 * leaves the old files and no temporary ones. Most tests take a PendingFile through its required
 * order: Create, TakeStream, write, fclose, SyncToDisk, then Commit or CommitAll. They then look
 * at the scratch directory's listing, contents, modes and errno. The SizeLimitGuard is declared
 * before the files that use it, because their destructors still call it.
 */
#include "driver/savefile.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::ReadFile;
using faultmap::testing::ScratchDir;

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

// Permission bits without the file type. A file that cannot be looked at gives 0, which matches
// none of the modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SaveFile, CommitMovesTheCompleteFileIntoPlace) {
  ScratchDir dir;
  const std::string target = (dir.path() / "map.GIF").string();
  SizeLimitGuard size_limit;
  PendingFile file(size_limit);
  ASSERT_TRUE(file.Create(target));
  EXPECT_EQ(dir.Listing().size(), 9u) << "only the temporary file, .fm and six characters";
  EXPECT_EQ(dir.Listing().rfind(".fm", 0), 0u);
  std::FILE* s = file.TakeStream();
  std::fputs("new map", s);
  // Closing comes before SyncToDisk, which syncs through a duplicate descriptor and cannot see
  // bytes still in the stream's buffer.
  ASSERT_EQ(std::fclose(s), 0);
  ASSERT_TRUE(file.SyncToDisk() && file.Commit());
  EXPECT_EQ(dir.Listing(), "map.GIF");
  EXPECT_EQ(ReadFile(target), "new map");
}

// The stream hands its bytes to the writeback every few megabytes; a writer
// that goes back (a TIFF fills in its header last) still finds every byte where
// it left it, and the file is whole.
TEST(SaveFile, AStreamOfManyMegabytesWithASeekBackIsWrittenWhole) {
  ScratchDir dir;
  const std::string target = (dir.path() / "big.tif").string();
  SizeLimitGuard size_limit;
  PendingFile file(size_limit);
  ASSERT_TRUE(file.Create(target));
  std::FILE* s = file.TakeStream();
  std::string expected;
  // The number runs from 10000 to 99999, so each record is 8 + 5 = 13 bytes. 7340032 / 13 gives
  // 564617 records, or 7340021 bytes, well past the 2 MiB at which WriteBackWrite starts a
  // writeback.
  for (int k = 0; k < 7 * 1024 * 1024 / 13; ++k)
    expected += "faultmap" + std::to_string(10000 + k % 90000);
  ASSERT_EQ(std::fwrite(expected.data(), 1, expected.size(), s), expected.size());
  EXPECT_EQ(ftello(s), static_cast<off_t>(expected.size()));
  // The patch covers bytes 3 to 6, so the first "faultmap" becomes "fauHEADp". The write position
  // drops to 7 afterwards while the recorded end must stay at 7340021, which is why WriteBackWrite
  // takes the larger of the two.
  ASSERT_EQ(fseeko(s, 3, SEEK_SET), 0);
  // glibc's fputs returns 1 on success.
  ASSERT_EQ(std::fputs("HEAD", s), 1);
  expected.replace(3, 4, "HEAD");
  // WriteBackSeek passes SEEK_END to lseek, so the end is that of the real file and the tail lands
  // after its last byte, not after the patch.
  ASSERT_EQ(fseeko(s, 0, SEEK_END), 0);
  ASSERT_EQ(std::fputs("tail", s), 1);
  expected += "tail";
  ASSERT_EQ(std::fclose(s), 0);
  ASSERT_TRUE(file.SyncToDisk() && file.Commit());
  EXPECT_EQ(ReadFile(target), expected);
}

TEST(SaveFile, ReplacesAnExistingMapAndKeepsItsMode) {
  ScratchDir dir;
  const std::string target = (dir.path() / "map.GIF").string();
  WriteText(target, "old map");
  // Under the common umask 022 a new file would get 0644, so 0640 can be told apart from a mode
  // that was not carried over. Create sets it with fchmod, which the umask does not touch.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  SizeLimitGuard size_limit;
  PendingFile file(size_limit);
  ASSERT_TRUE(file.Create(target));
  std::FILE* s = file.TakeStream();
  std::fputs("new", s);
  std::fclose(s);
  ASSERT_TRUE(file.SyncToDisk() && file.Commit());
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ModeOf(target), 0640u);
}

TEST(SaveFile, ANewFileGetsTheModeOfTheUmask) {
  ScratchDir dir;
  const std::string target = (dir.path() / "fresh.GIF").string();
  // 0666 without the bits of 027 is 0640. The mask belongs to the whole process, so it is put back
  // before the first assertion that could leave the test; the temporary file has its mode from the
  // open by then.
  const mode_t old_mask = umask(027);
  SizeLimitGuard size_limit;
  PendingFile file(size_limit);
  const bool created = file.Create(target);
  umask(old_mask);
  ASSERT_TRUE(created);
  std::fclose(file.TakeStream());
  ASSERT_TRUE(file.SyncToDisk() && file.Commit());
  EXPECT_EQ(ModeOf(target), 0640u);
}

TEST(SaveFile, DiscardLeavesTheOldMapAndNoTemporaryFile) {
  ScratchDir dir;
  const std::string target = (dir.path() / "map.GIF").string();
  WriteText(target, "old map");
  SizeLimitGuard size_limit;
  {
    PendingFile file(size_limit);
    ASSERT_TRUE(file.Create(target));
    std::FILE* s = file.TakeStream();
    std::fputs("half a ma", s);
    std::fclose(s);
    // The destructor calls Discard again at the end of the block; with the path already cleared,
    // that second call has nothing to remove.
    file.Discard();
  }
  {
    // Its stream is never taken, so the destructor has to close that as well as remove the file.
    PendingFile abandoned(size_limit);  // destroyed without a commit
    ASSERT_TRUE(abandoned.Create(target));
  }
  EXPECT_EQ(dir.Listing(), "map.GIF");
  EXPECT_EQ(ReadFile(target), "old map");
}

TEST(SaveFile, FailuresGiveTheSystemsReason) {
  ScratchDir dir;
  SizeLimitGuard size_limit;
  PendingFile missing(size_limit);
  // The check of the target lets ENOENT through, since a missing target is normal. The error seen
  // here comes from opening the temporary file in the missing directory.
  EXPECT_FALSE(missing.Create((dir.path() / "no" / "such" / "map.GIF").string()));
  EXPECT_EQ(errno, ENOENT);

  // A directory of the target's name cannot be replaced by a file; that is known
  // before anything is written.
  std::filesystem::create_directory(dir.path() / "taken.GIF");
  PendingFile blocked(size_limit);
  EXPECT_FALSE(blocked.Create((dir.path() / "taken.GIF").string()));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(dir.Listing(), "taken.GIF");
}

TEST(SaveFile, SpecialFilesAreNotReplaced) {
  ScratchDir dir;
  // Create only examines the target by name and never opens it, so a FIFO with no reader does not
  // block the test.
  ASSERT_EQ(mkfifo((dir.path() / "fifo.GIF").c_str(), 0666), 0);
  std::filesystem::create_symlink("/dev/null", dir.path() / "null.GIF");
  std::filesystem::create_directory_symlink("/", dir.path() / "root.GIF");
  struct Case {
    const char* name;
    int error;
  };
  SizeLimitGuard size_limit;
  // The type is that of what a link leads to: /dev/null is a device, and "/" a directory.
  // Directories are tested before other non-regular files, which is why root.GIF gives EISDIR and
  // not EEXIST.
  for (Case c : {Case{"fifo.GIF", EEXIST}, Case{"null.GIF", EEXIST}, Case{"root.GIF", EISDIR}}) {
    SCOPED_TRACE(c.name);
    PendingFile file(size_limit);
    EXPECT_FALSE(file.Create((dir.path() / c.name).string()));
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(dir.Listing(), "fifo.GIF null.GIF root.GIF");
}

TEST(SaveFile, SizeLimitSignalIsIgnoredOnlyWhileAFileIsPending) {
  ScratchDir dir;
  const auto disposition = [] {
    struct sigaction now {};
    // With no new action given, sigaction only reports the current one.
    sigaction(SIGXFSZ, nullptr, &now);
    return now.sa_handler;
  };
  const auto before = disposition();
  {
    SizeLimitGuard size_limit;
    // The guard's count goes to 1 with a, to 2 with b and back to 1 when a is committed. Only b's
    // destructor brings it to 0 and restores the signal.
    PendingFile a(size_limit), b(size_limit);
    ASSERT_TRUE(a.Create((dir.path() / "a.GIF").string()));
    EXPECT_EQ(disposition(), SIG_IGN);
    ASSERT_TRUE(b.Create((dir.path() / "b.GIF").string()));
    std::fclose(a.TakeStream());
    ASSERT_TRUE(a.SyncToDisk() && a.Commit());
    EXPECT_EQ(disposition(), SIG_IGN) << "b is still pending";
  }
  EXPECT_EQ(disposition(), before);
}

// Two files made and committed together, as a map and its heightmap are.
struct Pair {
  SizeLimitGuard size_limit;  // first: it outlives the files
  PendingFile map{size_limit}, heights{size_limit};
  bool Make(const std::filesystem::path& dir) {
    // If the second Create fails, the first file's temporary is still there, and the destructor of
    // `map` removes it.
    if (!map.Create((dir / "m.GIF").string()) || !heights.Create((dir / "h.PNG").string()))
      return false;
    std::FILE* s = map.TakeStream();
    std::fputs("new map", s);
    std::fclose(s);
    s = heights.TakeStream();
    std::fputs("new heights", s);
    std::fclose(s);
    return map.SyncToDisk() && heights.SyncToDisk();
  }
  bool Commit(std::size_t& failed) {
    // The order sets both the order of the renames and the index reported in `failed`: 0 for the
    // map, 1 for the heights.
    PendingFile* files[] = {&map, &heights};
    return CommitAll(files, failed);
  }
};

TEST(SaveFile, CommitAllPutsEveryFileInPlace) {
  // Without old files there is nothing to keep aside. With them, each is first kept under a second
  // temporary name, and the listing below shows that those names are gone too.
  for (bool old_files : {false, true}) {
    SCOPED_TRACE(old_files);
    ScratchDir dir;
    if (old_files) {
      WriteText((dir.path() / "m.GIF").string(), "old map");
      WriteText((dir.path() / "h.PNG").string(), "old heights");
    }
    Pair pair;
    ASSERT_TRUE(pair.Make(dir.path()));
    std::size_t failed = 99;
    ASSERT_TRUE(pair.Commit(failed));
    EXPECT_EQ(dir.Listing(), "h.PNG m.GIF");
    EXPECT_EQ(ReadFile(dir.path() / "m.GIF"), "new map");
    EXPECT_EQ(ReadFile(dir.path() / "h.PNG"), "new heights");
  }
}

TEST(SaveFile, CommitAllPutsBackWhatItReplacedWhenALaterFileFails) {
  for (bool old_map : {false, true}) {
    SCOPED_TRACE(old_map);
    ScratchDir dir;
    // The two rounds undo the map's rename differently: an old map is renamed back from its kept
    // name, while a map that had no predecessor is unlinked.
    if (old_map) WriteText((dir.path() / "m.GIF").string(), "old map");
    Pair pair;
    ASSERT_TRUE(pair.Make(dir.path()));
    // Something takes the second name after the checks: its rename fails.
    std::filesystem::create_directories(dir.path() / "h.PNG" / "busy");
    // No valid index, so the check for 1 below proves that CommitAll stored one.
    std::size_t failed = 99;
    EXPECT_FALSE(pair.Commit(failed));
    // KeepAside finds the directory and stops with EISDIR before the rename is tried. The other
    // two values are what a rename onto a directory with entries may give.
    EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << errno;
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(dir.Listing(), old_map ? "h.PNG m.GIF" : "h.PNG");
    if (old_map) {
      EXPECT_EQ(ReadFile(dir.path() / "m.GIF"), "old map");
    }
    // The map was already renamed and is cleared by Forget during the undoing; the heights never
    // were, and go through Discard.
    EXPECT_EQ(pair.map.temp_path(), "");
    EXPECT_EQ(pair.heights.temp_path(), "");
  }
}

// ".fm" and six letters or digits, as the README describes the temporary files.
bool LooksTemporary(const std::string& name) {
  if (name.size() != 9 || name.rfind(".fm", 0) != 0) return false;
  for (std::size_t i = 3; i < name.size(); ++i) {
    // The cast is needed because isalnum is undefined for a negative char.
    if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  return true;
}

// From now on getrandom fails in this process with ENOSYS, as on a kernel that
// lacks it. False when no filter can be installed here.
bool WithoutKernelRandomness() {
  // The filter loads the system call's number and compares it with getrandom's. On a match it
  // falls through to the ENOSYS return; otherwise it jumps over one instruction to the one that
  // allows the call.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // Without this an unprivileged process may not install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  unsigned char probe = 0;
  // Tries the call once, so that a getrandom which still answers counts as a failure to set this
  // up.
  return getrandom(&probe, 1, GRND_NONBLOCK) < 0 && errno == ENOSYS;
}

// Many saves of four files at once over four existing ones, each file and each
// old one kept aside under a temporary name of its own: every name is of the
// promised form, and none is refused for want of a free one, with or without
// the kernel's randomness.
TEST(SaveFile, TemporaryNamesStayApartOverManySaves) {
  // Distinct from 0 and from the step numbers 1 to 5 that the child exits with.
  constexpr int kSkipped = 77;
  for (bool kernel_randomness : {true, false}) {
    SCOPED_TRACE(kernel_randomness);
    ScratchDir dir;
    const auto target = [&](std::size_t i) {
      const char* const names[] = {"t0", "t1", "t2", "t3"};
      return (dir.path() / names[i]).string();
    };
    for (std::size_t i = 0; i < 4; ++i) WriteText(target(i), "old");
    // In a child, whose exit status says which step failed: the filter cannot be
    // taken back.
    const pid_t pid = fork();
    if (pid == 0) {
      // _exit leaves out the exit handlers and the flushing of stdio buffers that the child
      // inherited from the test program.
      if (!kernel_randomness && !WithoutKernelRandomness()) _exit(kSkipped);
      // A round uses eight temporary names, four for new files and four for old ones, so 50 rounds
      // draw at least 400. Without kernel randomness, the process id and the first try's number
      // are the same each time, so the clock has to tell the names apart.
      for (int round = 0; round < 50; ++round) {
        SizeLimitGuard size_limit;
        PendingFile a(size_limit), b(size_limit), c(size_limit), d(size_limit);
        PendingFile* files[] = {&a, &b, &c, &d};
        std::set<std::string> names;
        for (std::size_t i = 0; i < std::size(files); ++i) {
          if (!files[i]->Create(target(i))) _exit(1);
          const std::string path = files[i]->temp_path();
          const std::string name = path.substr(path.rfind('/') + 1);
          if (!LooksTemporary(name)) _exit(2);
          names.insert(name);
          std::FILE* s = files[i]->TakeStream();
          std::fprintf(s, "round %d", round);
          if (std::fclose(s) != 0 || !files[i]->SyncToDisk()) _exit(3);
        }
        // The set drops duplicates, so fewer than four entries would mean a shared name.
        if (names.size() != std::size(files)) _exit(4);
        std::size_t failed = 0;
        if (!CommitAll(files, failed)) _exit(5);
      }
      _exit(0);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    // A child killed by a signal has no exit status to read.
    ASSERT_TRUE(WIFEXITED(wstatus));
    // The round with kernel randomness comes first, so it has been checked in full before a skip
    // ends the test.
    if (WEXITSTATUS(wstatus) == kSkipped) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the step that failed";
    EXPECT_EQ(dir.Listing(), "t0 t1 t2 t3");
    // Rounds count from 0, so the last of the 50 writes "round 49".
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ReadFile(target(i)), "round 49");
  }
}

TEST(SaveFile, APlaceIsTheDirectoryAndTheLastName) {
  ScratchDir dir;
  const auto& d = dir.path();
  std::filesystem::create_directory(d / "sub");
  // The link's text is relative and is resolved from the directory that holds the link, so it
  // leads to d/sub.
  std::filesystem::create_directory_symlink("sub", d / "link");
  WriteText((d / "sub" / "file").string(), "x");
  std::filesystem::create_symlink("file", d / "sub" / "alias");
  const auto place = [](const std::filesystem::path& path) {
    SavePlace p;
    EXPECT_TRUE(PlaceOf(path.string(), p)) << path;
    return p;
  };
  const SavePlace file = place(d / "sub" / "file");
  // PlaceOf cuts at the last slash and asks stat about the rest. "sub//", "link/" and
  // "sub/.././link/"-like detours reach one inode, and the name left over is "file" each time.
  for (const std::string& other : {(d / "sub//file").string(), (d / "link" / "file").string(),
                                   (d / "sub" / ".." / "link" / "." / "file").string()}) {
    EXPECT_TRUE(place(other) == file) << other;
  }
  // Not the file's other names: the link is an entry of its own, and a missing
  // name has a place as well.
  EXPECT_FALSE(place(d / "sub" / "alias") == file);
  // The same last name in another directory is another place.
  EXPECT_FALSE(place(d / "file") == file);
  EXPECT_EQ(place(d / "sub" / "missing").name, "missing");
  SavePlace nowhere;
  // Only the directory has to exist, which is why "missing" above has a place and a file under
  // "none" has not.
  EXPECT_FALSE(PlaceOf((d / "none" / "file").string(), nowhere));
  EXPECT_EQ(errno, ENOENT);
}

TEST(SaveFile, ATargetWithoutDirectoryPartIsWrittenInTheCurrentDirectory) {
  ScratchDir dir;
  const auto old_cwd = std::filesystem::current_path();
  // The target has no slash, so the temporary file and the rename are relative to the working
  // directory, which must not change again until Commit is done.
  std::filesystem::current_path(dir.path());
  SizeLimitGuard size_limit;
  PendingFile file(size_limit);
  const bool created = file.Create("here.GIF");
  if (created) {
    std::fclose(file.TakeStream());
    EXPECT_TRUE(file.SyncToDisk() && file.Commit());
  }
  // Restored before the assertion that may leave the test, since later tests share the process's
  // working directory.
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(created);
  EXPECT_EQ(dir.Listing(), "here.GIF");
}

}  // namespace
}  // namespace faultmap
