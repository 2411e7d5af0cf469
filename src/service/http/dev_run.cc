#include "service/http/dev_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <exception>
#include <memory>
#include <thread>

#include "base/console_log.h"
#include "service/http/service.h"

namespace mosslet {

namespace {

// Stop signals reach the waiting thread through a pipe: the handler may run on any thread
// (libraries start threads of their own before main), and writing a byte is all it does.
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int sig) {
  const char byte = static_cast<char>(sig);
  ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
  (void)ignored;
}

bool install_stop_handlers() {
  if (::pipe(stop_pipe) != 0) return false;
  ::fcntl(stop_pipe[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(stop_pipe[1], F_SETFD, FD_CLOEXEC);
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

int run_development_server(const DevRunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!install_stop_handlers()) {
    log_error("cannot install the stop signal handlers");
    return 1;
  }

  std::unique_ptr<ServiceContext> ctx;
  try {
    ctx = std::make_unique<ServiceContext>(options.base_dir);
  } catch (const std::exception& e) {
    log_error(std::string("cannot load the service: ") + e.what());
    return 1;
  }

  auto server_url = [&options](int port) { return "http://" + options.host + ":" + std::to_string(port); };
  auto print_banner = [&ctx](const std::string& url) {
    const std::string rule(50, '=');
    log_plain(rule);
    log_plain("  Mosslet.md Server v2.0");
    log_plain(rule);
    log_plain("  📝 Mosslet file: " + ctx->paths.MOSSLET_FILE.string());
    log_plain("  🌐 Server: " + url);
    log_plain("  👀 Preview: " + url + "/preview");
    log_plain("  ✏️ Write: " + url + "/write");
    log_plain("  💚 Health: " + url + "/health");
    log_plain(rule);
  };
  // A fixed port is known before the start-up step; a port the system chooses (--port 0)
  // only once bound, so that banner follows the boot lines and names the bound port
  // (tests read it from its "Server:" line).
  const bool port_chosen_by_system = options.port == 0;
  if (!port_chosen_by_system) print_banner(server_url(options.port));

  ServiceRun run(*ctx, options.host, options.port, /*log_requests=*/true);
  if (port_chosen_by_system) run.set_on_listening([&](int port) { print_banner(server_url(port)); });
  std::thread waiter([&run] {
    for (;;) {
      char byte = 0;
      ssize_t n = ::read(stop_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;  // serving ended on its own
      run.request_exit();
      return;
    }
  });
  bool ok = run.serve();
  const char done = 0;
  ssize_t ignored = ::write(stop_pipe[1], &done, 1);
  (void)ignored;
  waiter.join();
  ctx->workers.wait_idle();
  return ok ? 0 : 1;
}

}  // namespace mosslet
