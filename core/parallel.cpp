#include "core/parallel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace faultmap {

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int WorkersFor(int ThreadCount, std::int64_t tiles) {
  const std::int64_t threads = std::min<std::int64_t>(std::max(ThreadCount, 1), tiles);
  return static_cast<int>(std::max<std::int64_t>(threads, 1));
}

std::vector<std::int64_t> TilesApart(std::int64_t tiles, int groups) {
  std::vector<std::int64_t> order;
  if (tiles <= 0) return order;
  const std::int64_t g = std::clamp<std::int64_t>(groups, 1, tiles);
  const std::int64_t run = (tiles + g - 1) / g;
  order.reserve(static_cast<std::size_t>(tiles));
  for (std::int64_t r = 0; r < run; ++r) {
    for (std::int64_t k = 0; k < g; ++k) {
      if (k * run + r < tiles) order.push_back(k * run + r);
    }
  }
  return order;
}

namespace {

// A helper's stack: room for the deepest of the stages' workers (a tile of
// 69 KiB on the stack at most) many times over, under the sanitizers too.
constexpr std::size_t kHelperStackBytes = std::size_t{2} << 20;

}  // namespace

void ParallelFor(int ThreadCount, std::int64_t tiles,
                 const std::function<void(std::int64_t tile, int worker)>& work) {
  if (tiles <= 0) return;
  const int workers = WorkersFor(ThreadCount, tiles);
  if (workers == 1) {
    for (std::int64_t t = 0; t < tiles; ++t) work(t, 0);
    return;
  }
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_lock;
  const auto run = [&](int worker) {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::int64_t t = next.fetch_add(1, std::memory_order_relaxed);
      if (t >= tiles) return;
      try {
        work(t, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(error_lock);
        if (!first_error) first_error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };
  // A helper thread's start: the loop over the tiles, as worker `worker`.
  struct Helper {
    const decltype(run)* loop;
    int worker;
    static void* Start(void* self) {
      const Helper& h = *static_cast<const Helper*>(self);
      (*h.loop)(h.worker);
      return nullptr;
    }
  };
  // A thread that cannot be started (too many processes for the user, no
  // address space left for its stack, no memory for this list) leaves its share
  // to those that did: the tiles go to whichever thread asks next, so the
  // result is the same, and the caller's thread always works.
  std::vector<Helper> helpers;
  std::vector<pthread_t> started;
  try {
    helpers.reserve(static_cast<std::size_t>(workers - 1));
    started.reserve(static_cast<std::size_t>(workers - 1));
  } catch (const std::bad_alloc&) {
    std::vector<Helper>().swap(helpers);
  }
  {
    // The helpers start with every signal blocked, so that a signal's handler
    // (which cleans up and may draw on the terminal) runs on the caller's thread.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Stacks of kHelperStackBytes: glibc keeps 40 MiB of freed stacks for the
    // next threads, five of its default 8 MiB ones but twenty of these, and
    // unmaps the rest, at a cost to every core's TLB. A run starts a dozen
    // rounds of helpers; a round of 14 took 0.59 ms with the default stacks
    // and 0.33 ms with these.
    pthread_attr_t attributes;
    const bool initialised = pthread_attr_init(&attributes) == 0;
    const bool attributed =
        initialised && pthread_attr_setstacksize(&attributes, kHelperStackBytes) == 0;
    for (int w = 1; w < workers && helpers.capacity() >= static_cast<std::size_t>(w); ++w) {
      Helper& h = helpers.emplace_back(Helper{&run, w});
      pthread_t thread;
      if (pthread_create(&thread, attributed ? &attributes : nullptr, &Helper::Start, &h) == 0)
        started.push_back(thread);
    }
    if (initialised) pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    run(0);
    for (const pthread_t thread : started) pthread_join(thread, nullptr);
  }
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace faultmap
