/*
 * Keeps one helper thread that runs the caller's work function alongside the caller. run() starts
 * it on demand and offers a pointer to the work under mu_; loop() takes it. One condition variable
 * signals offers, completion and stopping.
 */
#include "base/shared_work.h"

#include <system_error>

namespace mosslet {

SharedWork::~SharedWork() {
  std::thread thread;
  {
    MutexLock lock(&mu_);
    stop_ = true;
    cv_.notify_all();
    // Joined after mu_ is released, because loop() needs the lock to see stop_ and leave.
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
}

void SharedWork::run(const std::function<void()>& work) {
  bool shared = false;
  {
    MutexLock lock(&mu_);
    if (!in_use_ && !no_thread_ && !stop_) {
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
          no_thread_ = true;
        }
      }
      if (thread_.joinable()) {
        in_use_ = true;
        offered_ = &work;
        shared = true;
        cv_.notify_all();
      }
    }
  }
  work();
  if (!shared) return;
  MutexLock lock(&mu_);
  offered_ = nullptr;  // still not taken: the work is done, nothing is left for it
  while (helping_) cv_.wait(mu_);
  in_use_ = false;
}

void SharedWork::loop() {
  MutexLock lock(&mu_);
  for (;;) {
    while (!stop_ && offered_ == nullptr) cv_.wait(mu_);
    if (stop_) return;
    const std::function<void()>* work = offered_;
    offered_ = nullptr;
    // Set under the same lock that clears offered_, so run() cannot return while the helper still
    // uses work.
    helping_ = true;
    mu_.unlock();
    (*work)();
    mu_.lock();
    helping_ = false;
    cv_.notify_all();
  }
}

}  // namespace mosslet
