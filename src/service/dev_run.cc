/*
 * Runs the server in the foreground: loads the context, prints a banner, serves until SIGINT or
 * SIGTERM, then waits for the workers to go idle. A waiter thread takes the signal and calls
 * request_exit to end serve. The result is 1 when loading or serving failed, otherwise 0.
 */
#include "service/dev_run.h"

#include <csignal>
#include <pthread.h>

#include <exception>
#include <memory>
#include <thread>

#include "service/service.h"
#include "store/log.h"

namespace mosslet {

int run_development_server(const DevRunOptions& options) {
  // Signals are taken by one waiting thread, so handlers never run inside the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before threads are started: they inherit this mask, and one without it could receive
  // SIGINT with its default action, ending the process at once.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Otherwise writing to a connection the client has closed could kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<ServiceContext> ctx;
  try {
    ctx = std::make_unique<ServiceContext>(options.base_dir);
  } catch (const std::exception& e) {
    log_error(std::string("cannot load the service: ") + e.what());
    return 1;
  }

  const std::string server_url = "http://" + options.host + ":" + std::to_string(options.port);
  const std::string rule(50, '=');
  log_plain(rule);
  log_plain("  Mosslet.md Server v2.0");
  log_plain(rule);
  log_plain("  📝 Mosslet file: " + ctx->paths.MOSSLET_FILE.string());
  log_plain("  🌐 Server: " + server_url);
  log_plain("  👀 Preview: " + server_url + "/preview");
  log_plain("  ✏️ Write: " + server_url + "/write");
  log_plain("  💚 Health: " + server_url + "/health");
  log_plain(rule);

  ServiceRun run(*ctx, options.host, options.port, /*log_requests=*/true);
  std::thread waiter([&run, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    if (sig != 0) run.request_exit();
  });
  bool ok = run.serve();
  // Wake the waiter when serving ended on its own (bind failure).
  if (waiter.joinable()) {
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  }
  ctx->workers.wait_idle();
  return ok ? 0 : 1;
}

}  // namespace mosslet
