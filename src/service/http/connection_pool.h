#pragma once
// The threads that serve connections. cpp-httplib hands every accepted connection to a
// task queue as one task, which holds its thread for as long as the connection lasts: an
// idle keep-alive connection until its keep-alive timeout, a body sent slowly until the
// last byte. With a fixed pool, a few hundred such connections (a browser's idle sockets,
// a flood from the LAN) leave every other request waiting in the queue, /health included.
//
// This pool grows instead: a connection that finds no idle thread gets a new one at once,
// up to a ceiling; threads above a small floor leave after a while without work. Only past
// the ceiling do connections wait, in a bounded queue; when that is full, the accept loop
// itself waits, so the surplus stays in the kernel's backlog rather than in our memory.
// Threads are cheap here (their stacks are reserved, not committed, and malloc is held to
// two arenas), and a thread per connection keeps the handlers as they are; an event-driven
// front would need the library to hand over sockets, which this version cannot.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace mosslet {

class ConnectionPool final : public httplib::TaskQueue {
 public:
  struct Limits {
    size_t floor_threads = 8;     // kept when idle
    size_t max_threads = 512;     // never more at once
    size_t max_queued = 512;      // connections waiting for a thread, past the ceiling
    std::chrono::milliseconds idle_exit{10000};  // an idle thread above the floor leaves
  };

  explicit ConnectionPool(Limits limits);
  // Shuts down when shutdown() was not called.
  ~ConnectionPool() override;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Runs fn on an idle thread, a new one, or (past the ceiling) queues it; blocks while
  // the queue is full. Called by the accept loop; safe from any thread. After shutdown()
  // fn is run on the calling thread (it only closes its connection by then).
  void enqueue(std::function<void()> fn) override;

  // Runs what is queued, lets running tasks finish and joins every thread. Idempotent.
  void shutdown() override;

 private:
  void worker_loop();
  // REQUIRES: mu_ held.
  void start_thread() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const Limits limits_;
  Mutex mu_;
  std::condition_variable_any work_cv_;   // a task was queued, or shutdown
  std::condition_variable_any room_cv_;   // the queue has room again
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
  std::vector<std::thread> finished_ GUARDED_BY(mu_);  // left on their own, not joined yet
  size_t idle_ GUARDED_BY(mu_) = 0;
  bool shutdown_ GUARDED_BY(mu_) = false;
};

// Raises the soft limit of open descriptors to at least `wanted` (or the hard limit, when
// that is lower), so that the connections the pool may hold do not run the process out of
// descriptors. Never lowers it. Process-wide; call before serving.
void ensure_descriptor_room(size_t wanted);

}  // namespace mosslet
