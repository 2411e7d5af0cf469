/*
 * Runs the quick-note window from creation to process exit status. The page's close() reaches
 * Closers through the script bridge, and a short-lived thread there destroys the windows, which
 * makes the toolkit's loop return. run_writer then joins those threads before it gives the toolkit
 * back to its caller.
 */
#include "shell/quick_note.h"

#include <chrono>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace mosslet {

namespace {

// The threads started by close(), joined once the event loop has returned, so none of
// them outlives the toolkit it destroys windows of.
class Closers {
 public:
  explicit Closers(WindowToolkit& toolkit) : toolkit_(toolkit) {}
  // Covers an exit by exception as well: destroying a std::thread that is still joinable would end
  // the process.
  ~Closers() { join_all(); }
  Closers(const Closers&) = delete;
  Closers& operator=(const Closers&) = delete;

  // Safe from any thread; returns at once.
  void close_soon() {
    MutexLock lock(&mu_);
    threads_.emplace_back([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The list is taken after the wait, so windows opened meanwhile are destroyed too; after a
      // second close() it may be empty.
      for (WindowId window : toolkit_.windows()) toolkit_.destroy_window(window);
    });
  }

  // Swaps the list out under the lock and joins without it, so close_soon() is not held up by a
  // sleeping thread. A repeated call finds an empty list and does nothing.
  void join_all() {
    std::vector<std::thread> threads;
    {
      MutexLock lock(&mu_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }

 private:
  WindowToolkit& toolkit_;
  Mutex mu_;
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

}  // namespace

bool writer_needs_x11(const char* wayland_display, const char* display, const char* gdk_backend) {
  // An empty value counts as unset.
  auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  return set(wayland_display) && set(display) && !set(gdk_backend);
}

WindowSpec writer_window_spec(const std::string& url) {
  WindowSpec desc;
  desc.title = WRITER_TITLE;
  desc.url = url;
  desc.width = WRITER_WIDTH;
  desc.height = WRITER_HEIGHT;
  desc.resizable = true;
  desc.always_on_top = true;
  return desc;
}

int run_writer(WindowToolkit& toolkit, const std::string& url) {
  // Declared before the bridge, whose method holds a reference to it, and alive until the loop has
  // ended.
  Closers closers(toolkit);
  ScriptBridge bridge;
  bridge.name = WRITER_BRIDGE;
  bridge.methods["close"] = [&closers] { closers.close_soon(); };
  toolkit.create_window(writer_window_spec(url), bridge);
  toolkit.run();
  closers.join_all();
  return 0;
}

}  // namespace mosslet
