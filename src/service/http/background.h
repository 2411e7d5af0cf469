#pragma once
// Background work queued by a request to run after its answer has been sent.
//
// Each request hands over one batch: its tasks run one after another in order. Batches
// of different requests may run at the same time on a small, bounded pool of threads.

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace httplib {
struct Response;
}

namespace mosslet {

class BackgroundWorkers {
 public:
  using Task = std::function<void()>;

  explicit BackgroundWorkers(size_t threads = 2);
  // Lets running tasks finish; batches not started yet are dropped.
  ~BackgroundWorkers();
  BackgroundWorkers(const BackgroundWorkers&) = delete;
  BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;

  // Queues one batch. A task that throws is reported on standard error; the batch goes
  // on with its next task. Safe from any thread.
  void submit(std::vector<Task> batch);

  // Blocks until every queued batch has run (tests and orderly shutdown).
  void wait_idle();

 private:
  void worker_loop();

  Mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable_any idle_cv_;
  std::deque<std::vector<Task>> queue_ GUARDED_BY(mu_);
  size_t running_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
};

// Makes res send its current body through a provider and queues batch on workers once
// the answer has been written to the client (when cpp-httplib destroys the response).
// Call it as a handler's last step, after the answer is complete: a handler that fails
// before that queues nothing, and one that fails after it (its error answer replacing
// this body) queues nothing either. res must be the response cpp-httplib will send.
void run_after_response(BackgroundWorkers& workers, httplib::Response& res,
                        std::vector<BackgroundWorkers::Task> batch);

}  // namespace mosslet
