#pragma once
// A second thread, kept between calls, that helps the caller through one piece of work:
// starting a thread for each piece costs a good part of a millisecond on a busy machine.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace mosslet {

// Thread rule: safe from any thread. One piece of work is shared at a time; a caller that
// finds the helper busy does its work alone.
class SharedWork {
 public:
  SharedWork() = default;
  SharedWork(const SharedWork&) = delete;
  SharedWork& operator=(const SharedWork&) = delete;
  // Stops and joins the helper. No run() may be under way.
  ~SharedWork();

  // Calls work() on this thread and, at the same time, on the helper's, and returns once
  // both calls are over. work() must divide the work between its callers itself (each call
  // takes parts until none is left), may be called once or twice, and must not throw.
  // When the helper cannot start (no thread to be had), or is slow to wake and the caller
  // finished meanwhile, work() is called on this thread only.
  void run(const std::function<void()>& work) LOCKS_EXCLUDED(mu_);

 private:
  void loop() LOCKS_EXCLUDED(mu_);

  Mutex mu_;
  std::condition_variable_any cv_;
  std::thread thread_ GUARDED_BY(mu_);
  bool no_thread_ GUARDED_BY(mu_) = false;  // starting it failed: stay alone
  bool stop_ GUARDED_BY(mu_) = false;
  const std::function<void()>* offered_ GUARDED_BY(mu_) = nullptr;  // not taken yet
  bool helping_ GUARDED_BY(mu_) = false;                             // taken, not done
  bool in_use_ GUARDED_BY(mu_) = false;                              // a run() is under way
};

}  // namespace mosslet
