#include "driver/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "driver/signal_state.h"
#include "tests/run_binary.h"

namespace faultmap {
namespace {

using faultmap::testing::ScratchDir;

// Runs `job` in a forked child and returns its status as a shell shows it.
template <class Job>
int InChild(Job job) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (int sig : StopSignals()) signal(sig, SIG_DFL);
    job();
    _exit(0);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

TEST(Interrupt, EveryStopSignalRemovesTheRegisteredFilesAndEndsWithItsStatus) {
  for (int sig : StopSignals()) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    const auto path = [&](const char* name) { return (dir.path() / name).string(); };
    for (const char* name : {"a", "b", "c", "d", "e", "kept"}) std::ofstream(path(name)) << name;
    // The slots beyond the four named ones, each with a file of its own.
    std::vector<std::string> more;
    for (int k = 4; k < signal_state::kRemoveSlots; ++k) {
      more.push_back(path(("more" + std::to_string(k)).c_str()));
      std::ofstream(more.back()) << k;
    }
    const int status = InChild([&] {
      CatchStopSignals();
      // Every slot at once; one more is refused, not silently left behind.
      if (!RemoveOnStop(path("a").c_str()) || !RemoveOnStop(path("b").c_str()) ||
          !RemoveOnStop(path("kept").c_str()) || !RemoveOnStop(path("c").c_str())) {
        _exit(1);
      }
      for (const std::string& file : more) {
        if (!RemoveOnStop(file.c_str())) _exit(1);
      }
      if (RemoveOnStop(path("d").c_str())) _exit(1);
      KeepOnStop(path("kept").c_str());
      if (!RemoveOnStop(path("e").c_str())) _exit(2);
      raise(sig);
    });
    EXPECT_EQ(status, 128 + sig);
    EXPECT_EQ(dir.Listing(), "d kept");
  }
}

TEST(Interrupt, AnIgnoredStopSignalStaysIgnored) {
  ScratchDir dir;
  const std::string file = (dir.path() / "f").string();
  std::ofstream(file) << "f";
  const int status = InChild([&] {
    signal(SIGHUP, SIG_IGN);  // as under nohup
    CatchStopSignals();
    RemoveOnStop(file.c_str());
    raise(SIGHUP);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(dir.Listing(), "f");
}

}  // namespace
}  // namespace faultmap
