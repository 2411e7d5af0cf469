/*
 * Serves each connection as one task on a pool that grows and shrinks with demand. enqueue stores
 * the task and wakes an idle worker or starts one; worker_loop takes tasks in order and leaves
 * after an idle spell above the floor. A leaving thread cannot join itself, so it parks its thread
 * object in finished_ for a later enqueue or shutdown to join.
 */
#include "service/http/connection_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <string>

#include "base/console_log.h"

namespace mosslet {

namespace {

void run_task(std::function<void()>& fn) {
  // A connection's task answers its own failures; anything that still escapes must not
  // end the process.
  try {
    fn();
  } catch (const std::exception& e) {
    log_error(std::string("[Error] Connection failed: ") + e.what());
  } catch (...) {
    log_error("[Error] Connection failed: non-standard exception");
  }
}

}  // namespace

ConnectionPool::ConnectionPool(Limits limits) : limits_(limits) {}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::start_thread() {
  threads_.emplace_back([this] { worker_loop(); });
}

void ConnectionPool::enqueue(std::function<void()> fn) {
  std::vector<std::thread> finished;
  bool queued = false;
  {
    MutexLock lock(&mu_);
    while (!shutdown_ && queue_.size() >= limits_.max_queued) room_cv_.wait(mu_);
    if (!shutdown_) {
      queue_.push_back(std::move(fn));
      queued = true;
      // Every queued task has an idle thread waking for it, or a new thread is made.
      if (idle_ >= queue_.size()) {
        // Compared with the queue length, not with zero: one idle thread and two queued tasks
        // means that thread is already spoken for, so another is started.
        work_cv_.notify_one();
      } else if (threads_.size() < limits_.max_threads) {
        start_thread();
      }
    }
    finished.swap(finished_);
  }
  // Joined outside the lock, since a leaving thread may still be releasing mu_.
  for (auto& t : finished) t.join();
  // fn was not moved from when nothing was queued, so it can still be called.
  if (!queued) run_task(fn);
}

void ConnectionPool::worker_loop() {
  for (;;) {
    std::function<void()> fn;
    {
      MutexLock lock(&mu_);
      ++idle_;
      bool woken = true;
      // Fixed once per idle spell, so wakeups that find no task do not extend it.
      const auto deadline = std::chrono::steady_clock::now() + limits_.idle_exit;
      while (queue_.empty() && !shutdown_ && woken) {
        woken = work_cv_.wait_until(mu_, deadline) == std::cv_status::no_timeout;
      }
      --idle_;
      if (queue_.empty()) {
        if (shutdown_) return;
        // With a floor of 8 and 9 threads, one leaves and the next to time out sees 8 and stays.
        if (!woken && threads_.size() > limits_.floor_threads) {
          // Leave, handing our own thread object to whoever joins next.
          const auto self = std::this_thread::get_id();
          auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [self](const std::thread& t) { return t.get_id() == self; });
          // Moved out before the erase, because destroying a joinable std::thread ends the
          // process.
          finished_.push_back(std::move(*it));
          threads_.erase(it);
          return;
        }
        continue;
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    room_cv_.notify_one();
    run_task(fn);
  }
}

void ConnectionPool::shutdown() {
  std::vector<std::thread> all;
  {
    MutexLock lock(&mu_);
    shutdown_ = true;
  }
  work_cv_.notify_all();
  room_cv_.notify_all();
  // Workers drain the queue before they return, and none leaves or starts meanwhile.
  for (;;) {
    {
      MutexLock lock(&mu_);
      all.swap(threads_);
      for (auto& t : finished_) all.push_back(std::move(t));
      finished_.clear();
    }
    if (all.empty()) return;
    for (auto& t : all) t.join();
    all.clear();
  }
}

void ensure_descriptor_room(size_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < wanted) {
    // Wanting 4096 with a soft limit of 1024 and a hard limit of 2048 gives 2048.
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, lim.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace mosslet
