#pragma once
// The HTTP service: what is made once per process (directories, indexer, renderer, locks,
// failed-download set, workers, mounts) and the runs that serve it on a host and port.
//
// Lock order (the one place it is written down):
//   note_writer_lock  ->  (append lock _file_lock()  |  indexer lock)
// The append lock and the indexer lock are never held together. No lock is held across
// network I/O (downloads, the summary provider).

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "render/markdown_renderer.h"
#include "service/http/background.h"
#include "service/notes/list_items.h"
#include "service/pages/static_cache.h"
#include "store/base_dir_lock.h"
#include "store/indexer.h"
#include "store/note_log.h"

namespace httplib {
class Server;
}

namespace mosslet {

inline constexpr const char* SERVICE_TITLE = "Mosslet.md Server";
inline constexpr const char* SERVICE_VERSION = MOSSLET_VERSION;  // the project's version (CMake)
inline constexpr const char* SERVICE_DESCRIPTION = "本地 Markdown 笔记收集服务";
inline constexpr int DEFAULT_PORT = 8124;

// Resource directories shipped with the program.
struct RuntimeDirs {
  std::filesystem::path TEMPLATES_DIR;
  std::filesystem::path FRONTEND_STATIC_DIR;
  std::filesystem::path APP_ICONS_DIR;
};

// <root>/<relative> for the first root where it exists, else below the first root. The
// roots: an installed copy's <prefix>/share/mosslet, then the directory of the running
// executable (symlinks resolved), where a development build has links to the checkout's
// folders (base/program_files.h).
[[nodiscard]] std::filesystem::path _resolve_runtime_dir(const std::filesystem::path& relative);

// The browser libraries that the pages load from /static/vendor/, relative to the static
// directory. The build copies them there from node_modules (cmake/vendor-static.js).
inline constexpr const char* PAGE_LIBRARY_FILES[] = {
    "vendor/markdown-it/markdown-it.min.js",
    "vendor/highlight.js/highlight.js",
    "vendor/highlight.js/styles/github.min.css",
};

// Logs "[WARN] Page libraries missing: {path}" for each PAGE_LIBRARY_FILES entry that is
// not a file under static_dir. Safe from any thread.
void _warn_missing_page_libraries(const std::filesystem::path& static_dir);

// The process-wide set of image addresses whose download failed. Own mutex; never cleared.
class FailedDownloads {
 public:
  [[nodiscard]] bool contains(const std::string& url);
  void add(const std::string& url);

 private:
  Mutex mu_;
  std::set<std::string> urls_ GUARDED_BY(mu_);
};

// Everything a handler may touch. Made once per process; survives stop and start.
struct ServiceContext {
  explicit ServiceContext(const std::filesystem::path& base_dir);

  const StorePaths paths;
  const RuntimeDirs dirs;
  MossletIndexer indexer;
  MarkdownRenderer renderer;  // every page and card; its template cache
  FailedDownloads failed_downloads;
  ListItemCache list_items;
  StaticCache static_files;

  // Held by every read-modify-append of an existing note, from lookup to rebuild.
  // Taken before the append lock or the indexer lock.
  Mutex note_writer_lock;

  // Holds lan-token.txt, the LAN token (lan_access.h); the user's preference directory.
  // Set before a run starts; tests point it elsewhere.
  std::filesystem::path preference_dir;

  // Static mounts decided at load: URL prefix -> directory.
  std::vector<std::pair<std::string, std::filesystem::path>> mounts;

  // The base directory's lock (store/base_dir_lock.h): taken by the first start-up step
  // that gets it and kept while the context lives, so tools can tell a service runs here.
  Mutex base_dir_lock_mu;
  std::unique_ptr<BaseDirLock> base_dir_lock GUARDED_BY(base_dir_lock_mu);

  // Last, so it is destroyed first: the tasks still running finish while everything they
  // use (the indexer, the item cache, the note writer lock) is still there.
  BackgroundWorkers workers;
};

// One run of the HTTP server. Created before its thread starts, so an exit request made
// at any time reaches it.
class ServiceRun {
 public:
  ServiceRun(ServiceContext& ctx, std::string host, int port, bool log_requests);
  ~ServiceRun();
  ServiceRun(const ServiceRun&) = delete;
  ServiceRun& operator=(const ServiceRun&) = delete;

  // Runs the start-up step, binds and serves until request_exit(). Blocks the calling
  // thread. Returns false when the address could not be bound.
  bool serve();

  // Sets the exit flag; the run finishes the requests in progress and returns. Safe from
  // any thread, before, during or after serve().
  void request_exit();

  // After serve() returned false: the errno of the failed bind (EADDRINUSE when another
  // program holds the port), or 0 when it is not known. Call after serve() returned.
  [[nodiscard]] int listen_error() const { return listen_error_.load(); }

  // Called once by serve(), on its thread, right after the socket is bound and before the
  // first connection is accepted, with the port bound (the one the system chose for port
  // 0). Set it before serve() starts.
  void set_on_listening(std::function<void(int port)> on_listening) {
    on_listening_ = std::move(on_listening);
  }

  // True once serve() has bound its socket.
  [[nodiscard]] bool is_listening() const { return listening_.load(); }
  // The port bound by serve(): port(), or the one the system chose when port() is 0;
  // 0 until the socket is bound.
  [[nodiscard]] int bound_port() const { return bound_port_.load(); }
  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] int port() const { return port_; }

 private:
  ServiceContext& ctx_;
  const std::string host_;
  const int port_;
  const bool log_requests_;
  std::unique_ptr<httplib::Server> server_;
  std::atomic<bool> exit_requested_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> listen_error_{0};
  std::atomic<int> bound_port_{0};
  std::function<void(int)> on_listening_;
  std::mutex exit_mu_;  // with exit_cv_: wakes the watcher that delivers an exit request
  std::condition_variable exit_cv_;
};

// The options of every listening socket of the service: the address may be reused after
// a stop, but the port is never shared with another listener.
void exclusive_socket_options(int sock);

// Takes the base directory's lock for ctx unless it holds it already. When another
// process holds it (or the lock file cannot be made), logs one "[WARN]" line and goes on:
// the service serves all the same. Never throws. Safe from any thread.
void _hold_base_dir_lock(ServiceContext& ctx);

// The start-up step: the base directory's lock, then ensure the note log, the images directory, print the boot lines (and
// a warning for each missing page library) and build the index. Throws on failure (startup_event prints it).
void bootstrap(ServiceContext& ctx);

// Runs bootstrap and prints "[BOOT ERROR] {message}" on failure; never throws.
void startup_event(ServiceContext& ctx);

// For a process about to end without stopping its service threads: waits for a note-log
// append in progress, so its line is written whole, and keeps every later one from
// starting (store/note_log.h, _stop_appends_for_exit). Call only right before the exit.
void stop_note_log_writes_for_exit();

}  // namespace mosslet
