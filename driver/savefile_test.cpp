#include "driver/savefile.h"

#include <gtest/gtest.h>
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

  // A directory of the target's name cannot be replaced by a file.
  std::filesystem::create_directory(dir.path() / "taken.GIF");
  PendingFile blocked;
  ASSERT_TRUE(blocked.Create((dir.path() / "taken.GIF").string()));
  std::fclose(blocked.TakeStream());
  EXPECT_FALSE(blocked.SyncToDisk() && blocked.Commit());
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(dir.Listing(), "taken.GIF");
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
