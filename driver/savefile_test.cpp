#include "driver/savefile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::ReadFile;
using faultmap::testing::ScratchDir;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SaveFile, CommitMovesTheCompleteFileIntoPlace) {
  ScratchDir dir;
  const std::string target = (dir.path() / "map.GIF").string();
  PendingFile file;
  ASSERT_TRUE(file.Create(target));
  EXPECT_EQ(dir.Listing().size(), 9u) << "only the temporary file, .fm and six characters";
  EXPECT_EQ(dir.Listing().rfind(".fm", 0), 0u);
  std::FILE* s = file.TakeStream();
  std::fputs("new map", s);
  ASSERT_EQ(std::fclose(s), 0);
  ASSERT_TRUE(file.SyncToDisk() && file.Commit());
  EXPECT_EQ(dir.Listing(), "map.GIF");
  EXPECT_EQ(ReadFile(target), "new map");
}

TEST(SaveFile, ReplacesAnExistingMapAndKeepsItsMode) {
  ScratchDir dir;
  const std::string target = (dir.path() / "map.GIF").string();
  WriteText(target, "old map");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  PendingFile file;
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
  const mode_t old_mask = umask(027);
  PendingFile file;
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
  {
    PendingFile file;
    ASSERT_TRUE(file.Create(target));
    std::FILE* s = file.TakeStream();
    std::fputs("half a ma", s);
    std::fclose(s);
    file.Discard();
  }
  {
    PendingFile abandoned;  // destroyed without a commit
    ASSERT_TRUE(abandoned.Create(target));
  }
  EXPECT_EQ(dir.Listing(), "map.GIF");
  EXPECT_EQ(ReadFile(target), "old map");
}

TEST(SaveFile, FailuresGiveTheSystemsReason) {
  ScratchDir dir;
  PendingFile missing;
  EXPECT_FALSE(missing.Create((dir.path() / "no" / "such" / "map.GIF").string()));
  EXPECT_EQ(errno, ENOENT);

  // A directory of the target's name cannot be replaced by a file; that is known
  // before anything is written.
  std::filesystem::create_directory(dir.path() / "taken.GIF");
  PendingFile blocked;
  EXPECT_FALSE(blocked.Create((dir.path() / "taken.GIF").string()));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(dir.Listing(), "taken.GIF");
}

TEST(SaveFile, SpecialFilesAreNotReplaced) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir.path() / "fifo.GIF").c_str(), 0666), 0);
  std::filesystem::create_symlink("/dev/null", dir.path() / "null.GIF");
  std::filesystem::create_directory_symlink("/", dir.path() / "root.GIF");
  struct Case {
    const char* name;
    int error;
  };
  for (Case c : {Case{"fifo.GIF", EEXIST}, Case{"null.GIF", EEXIST}, Case{"root.GIF", EISDIR}}) {
    SCOPED_TRACE(c.name);
    PendingFile file;
    EXPECT_FALSE(file.Create((dir.path() / c.name).string()));
    EXPECT_EQ(errno, c.error);
  }
  EXPECT_EQ(dir.Listing(), "fifo.GIF null.GIF root.GIF");
}

TEST(SaveFile, SizeLimitSignalIsIgnoredOnlyWhileAFileIsPending) {
  ScratchDir dir;
  const auto disposition = [] {
    struct sigaction now {};
    sigaction(SIGXFSZ, nullptr, &now);
    return now.sa_handler;
  };
  const auto before = disposition();
  {
    PendingFile a, b;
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
  PendingFile map, heights;
  bool Make(const std::filesystem::path& dir) {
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
    PendingFile* files[] = {&map, &heights};
    return CommitAll(files, failed);
  }
};

TEST(SaveFile, CommitAllPutsEveryFileInPlace) {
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
    if (old_map) WriteText((dir.path() / "m.GIF").string(), "old map");
    Pair pair;
    ASSERT_TRUE(pair.Make(dir.path()));
    // Something takes the second name after the checks: its rename fails.
    std::filesystem::create_directories(dir.path() / "h.PNG" / "busy");
    std::size_t failed = 99;
    EXPECT_FALSE(pair.Commit(failed));
    EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) << errno;
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(dir.Listing(), old_map ? "h.PNG m.GIF" : "h.PNG");
    if (old_map) {
      EXPECT_EQ(ReadFile(dir.path() / "m.GIF"), "old map");
    }
    EXPECT_EQ(pair.map.temp_path(), "");
    EXPECT_EQ(pair.heights.temp_path(), "");
  }
}

TEST(SaveFile, ATargetWithoutDirectoryPartIsWrittenInTheCurrentDirectory) {
  ScratchDir dir;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  PendingFile file;
  const bool created = file.Create("here.GIF");
  if (created) {
    std::fclose(file.TakeStream());
    EXPECT_TRUE(file.SyncToDisk() && file.Commit());
  }
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(created);
  EXPECT_EQ(dir.Listing(), "here.GIF");
}

}  // namespace
}  // namespace faultmap
