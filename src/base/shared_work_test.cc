#include "base/shared_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace mosslet {
namespace {

// One shared piece of work: parts taken one by one by whoever calls it, each finished a
// little after it is taken, so that the caller often runs out of parts while the helper
// is still inside one.
struct Parts {
  explicit Parts(int n) : total(n) {}
  const int total;
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex threads_mu;
  std::set<std::thread::id> threads;

  void take() {
    bool counted = false;
    while (next.fetch_add(1) < total) {
      if (!counted) {
        std::lock_guard<std::mutex> lock(threads_mu);
        threads.insert(std::this_thread::get_id());
        counted = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      done.fetch_add(1);
    }
  }
};

TEST(SharedWorkTest, RunReturnsOnlyOnceEveryPartIsDoneOnEitherThread) {
  SharedWork shared;
  bool both_seen = false;
  for (int run = 0; run < 40; ++run) {
    Parts parts(1 + run % 7);
    shared.run([&] { parts.take(); });
    ASSERT_EQ(parts.done.load(), parts.total) << "run " << run;
    if (parts.threads.size() == 2) both_seen = true;
  }
  // The helper is woken for every run; over forty of them it must have taken a part.
  EXPECT_TRUE(both_seen);
}

TEST(SharedWorkTest, CallersAtTheSameTimeEachGetTheirWorkDone) {
  SharedWork shared;
  std::atomic<int> short_runs{0};
  auto caller = [&] {
    for (int run = 0; run < 60; ++run) {
      Parts parts(3);
      shared.run([&] { parts.take(); });
      if (parts.done.load() != parts.total) short_runs.fetch_add(1);
    }
  };
  std::thread a(caller);
  std::thread b(caller);
  a.join();
  b.join();
  EXPECT_EQ(short_runs.load(), 0);
}

TEST(SharedWorkTest, NeverUsedOrIdleItStopsAtOnce) {
  { SharedWork never_used; }
  auto started = std::chrono::steady_clock::now();
  {
    SharedWork idle;
    int calls = 0;
    std::mutex mu;
    idle.run([&] {
      std::lock_guard<std::mutex> lock(mu);
      ++calls;
    });
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, 2);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace mosslet
