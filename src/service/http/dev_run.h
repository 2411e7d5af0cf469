#pragma once
// The development run: a headless service on one host and port until SIGINT or SIGTERM.

#include <filesystem>
#include <string>

#include "service/http/service.h"

namespace mosslet {

struct DevRunOptions {
  std::filesystem::path base_dir;
  std::string host = "127.0.0.1";
  int port = DEFAULT_PORT;
};

// Prints the banner, serves, and returns the process exit status (0 after a clean stop,
// 1 when the service could not start). Port 0 lets the system choose a free port; the
// banner is then printed once the socket is bound and names it. SIGINT and SIGTERM ask
// the run to exit.
int run_development_server(const DevRunOptions& options);

}  // namespace mosslet
