#include "service/http/service.h"

#include <httplib.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/console_log.h"
#include "base/program_files.h"
#include "service/http/connection_pool.h"
#include "service/access/lan_access.h"
#include "service/access/preference_dir.h"
#include "service/http/routes.h"

namespace mosslet {
namespace fs = std::filesystem;

fs::path _resolve_runtime_dir(const fs::path& relative) { return resolve_program_file(relative); }

bool FailedDownloads::contains(const std::string& url) {
  MutexLock lock(&mu_);
  return urls_.count(url) > 0;
}

void FailedDownloads::add(const std::string& url) {
  MutexLock lock(&mu_);
  urls_.insert(url);
}

namespace {

StorePaths load_paths(const fs::path& base_dir) {
  StorePaths paths = StorePaths::under(base_dir);
  ensure_directories(paths);
  return paths;
}

RuntimeDirs load_runtime_dirs() {
  return RuntimeDirs{_resolve_runtime_dir("templates"), _resolve_runtime_dir("static"),
                     _resolve_runtime_dir("app-icons")};
}

// The local port of a bound socket; 0 when it cannot be read.
int local_port(int sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

// Why host:port cannot be bound: a bind of our own, with the options the server uses,
// gives the errno. 0 when it can be bound now (or the host does not resolve).
int bind_error(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return 0;
  int error = 0;
  for (addrinfo* a = found; a != nullptr && error == 0; a = a->ai_next) {
    const int sock = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (sock < 0) continue;
    exclusive_socket_options(sock);
    if (::bind(sock, a->ai_addr, a->ai_addrlen) != 0) error = errno;
    ::close(sock);
  }
  ::freeaddrinfo(found);
  return error;
}

}  // namespace

void exclusive_socket_options(int sock) {
  // SO_REUSEADDR lets a restart bind while connections of the last run linger; no
  // SO_REUSEPORT, which would let a second program listen on the same port beside us and
  // take a share of the connections.
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

ServiceContext::ServiceContext(const fs::path& base_dir)
    : paths(load_paths(base_dir)),
      dirs(load_runtime_dirs()),
      indexer(paths.MOSSLET_FILE),
      renderer(dirs.TEMPLATES_DIR),
      preference_dir(_app_support_dir()),
      workers(2) {
  std::error_code ec;
  mounts.emplace_back("/images", paths.IMAGES_DIR);
  if (fs::is_directory(paths.LEGACY_RESOURCES_DIR, ec)) {
    mounts.emplace_back("/resources", paths.LEGACY_RESOURCES_DIR);
  }
  if (fs::is_directory(dirs.FRONTEND_STATIC_DIR, ec)) mounts.emplace_back("/static", dirs.FRONTEND_STATIC_DIR);
  if (fs::is_directory(dirs.APP_ICONS_DIR, ec)) mounts.emplace_back("/app-icons", dirs.APP_ICONS_DIR);
}

void _warn_missing_page_libraries(const fs::path& static_dir) {
  for (const char* relative : PAGE_LIBRARY_FILES) {
    const fs::path path = static_dir / relative;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) log_line("[WARN]", "Page libraries missing: " + path.string());
  }
}

void _hold_base_dir_lock(ServiceContext& ctx) {
  MutexLock lock(&ctx.base_dir_lock_mu);
  if (ctx.base_dir_lock) return;
  const fs::path path = ctx.paths.DATA_DIR / BASE_DIR_LOCK_NAME;
  try {
    ctx.base_dir_lock = BaseDirLock::try_acquire(ctx.paths.DATA_DIR);
    if (!ctx.base_dir_lock) {
      log_line("[WARN]", "Another Mosslet.md process holds " + path.string() +
                             "; tools cannot tell that this service writes here too");
    }
  } catch (const std::exception& e) {
    log_line("[WARN]", std::string("Cannot take the folder lock: ") + e.what());
  }
}

void bootstrap(ServiceContext& ctx) {
  _hold_base_dir_lock(ctx);
  _ensure_mosslet_file(ctx.paths);
  fs::create_directories(ctx.paths.IMAGES_DIR);
  log_line("[BOOT]", "mosslet.jsonl service started");
  log_line("[BOOT]", "Base directory: " + ctx.paths.BASE_DIR.string());
  log_line("[BOOT]", "Data directory: " + ctx.paths.DATA_DIR.string());
  log_line("[BOOT]", "Mosslet file: " + ctx.paths.MOSSLET_FILE.string());
  log_line("[BOOT]", "Images directory: " + ctx.paths.IMAGES_DIR.string());
  _warn_missing_page_libraries(ctx.dirs.FRONTEND_STATIC_DIR);
  ctx.indexer._build_index();
}

void startup_event(ServiceContext& ctx) {
  try {
    bootstrap(ctx);
  } catch (const std::exception& e) {
    log_line("[BOOT ERROR]", e.what());
  }
}

ServiceRun::ServiceRun(ServiceContext& ctx, std::string host, int port, bool log_requests)
    : ctx_(ctx),
      host_(std::move(host)),
      port_(port),
      log_requests_(log_requests),
      server_(std::make_unique<httplib::Server>()) {}

ServiceRun::~ServiceRun() = default;

bool ServiceRun::serve() {
  struct Finished {
    ServiceRun* run;
    ~Finished() {
      {
        std::lock_guard<std::mutex> lock(run->exit_mu_);
        run->finished_ = true;
      }
      run->exit_cv_.notify_all();
    }
  } finished{this};
  if (exit_requested_) return true;
  httplib::Server& svr = *server_;
  // A thread per connection, growing under load, so idle or slow connections starve no one.
  svr.new_task_queue = [] { return new ConnectionPool(ConnectionPool::Limits{}); };
  ensure_descriptor_room(4096);
  svr.set_keep_alive_max_count(1000);
  // Answers go out at once; without this a keep-alive client waits on delayed ACKs.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(3);
  svr.set_payload_max_length(size_t{256} << 20);
  // The library listens with a backlog of 5: a burst of connections beyond it would wait
  // for SYN retries (1 s, then 3 s, ...). Once bound, the socket listens again with the
  // system's maximum.
  int listen_fd = -1;
  svr.set_socket_options([&listen_fd](socket_t sock) {
    exclusive_socket_options(sock);
    listen_fd = sock;
  });
  install_routes(ctx_, svr, log_requests_, /*lan_guarded=*/!_is_loopback_listen_host(host_));
  startup_event(ctx_);
  if (exit_requested_) return true;
  if (!svr.bind_to_port(host_.c_str(), port_)) {
    const int error = bind_error(host_, port_);
    listen_error_ = error;
    log_error("[BOOT ERROR] cannot listen on " + host_ + ":" + std::to_string(port_) +
              (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return false;
  }
  if (listen_fd >= 0) ::listen(listen_fd, SOMAXCONN);
  bound_port_ = port_ != 0 ? port_ : local_port(listen_fd);
  listening_ = true;
  if (on_listening_) on_listening_(bound_port_);
  // stop() acts only once the accept loop runs; this watcher delivers an exit request
  // made at any moment from here on, so request_exit() itself never waits.
  std::thread watcher([this] {
    std::unique_lock<std::mutex> lock(exit_mu_);
    exit_cv_.wait(lock, [this] { return exit_requested_.load() || finished_.load(); });
    while (!finished_) {
      if (server_->is_running()) {
        server_->stop();
        return;
      }
      exit_cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
  });
  if (!exit_requested_) svr.listen_after_bind();
  listening_ = false;
  {
    std::lock_guard<std::mutex> lock(exit_mu_);
    finished_ = true;
  }
  exit_cv_.notify_all();
  watcher.join();
  return true;
}

void ServiceRun::request_exit() {
  {
    std::lock_guard<std::mutex> lock(exit_mu_);
    exit_requested_ = true;
  }
  exit_cv_.notify_all();
}

void stop_note_log_writes_for_exit() { _stop_appends_for_exit(); }

}  // namespace mosslet
