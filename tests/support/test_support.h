#pragma once
// Shared test fixtures: a scoped temporary directory, a free loopback port, file helpers,
// and a child process running `mosslet serve` on a temporary base directory.

#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mosslet::testing {

// A fresh directory under the system temp dir, removed with its contents at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A loopback TCP port that was free a moment ago.
[[nodiscard]] int free_port();

[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);
void append_file(const std::filesystem::path& path, const std::string& data);

// `mosslet serve --base-dir <base> --host 127.0.0.1 --port 0` as a child process, whose
// port is read from its banner's "  🌐 Server: http://..." line (printed once the socket
// is bound): the constructor waits for that line (and, with wait_ready, for /health to answer) and throws when the server ends or
// stays silent. Standard output and error are captured to files in the base directory's
// parent.
class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> extra_args;
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    // Also wait until /health answers on 127.0.0.1 (off for a server in another network
    // namespace, which only names its port).
    bool wait_ready = true;
    // Runs in the child between fork and exec (resource limits, signal dispositions,
    // capabilities). Only system calls belong here.
    std::function<void()> before_exec = nullptr;
    // False: return as soon as the process runs (port() stays 0), for a start that is
    // meant to fail.
    bool wait_listening = true;
    // The program to run instead of the build's mosslet (e.g. a copy in another folder
    // layout); it takes the same arguments.
    std::string binary = {};
  };
  explicit ServerProcess(const std::filesystem::path& base_dir);
  ServerProcess(const std::filesystem::path& base_dir, Options options);
  ~ServerProcess();  // SIGTERM, then SIGKILL after 10 s
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::unique_ptr<httplib::Client> client() const;
  [[nodiscard]] std::string url(const std::string& path) const;

  // Polls /health until it answers (at most timeout_ms). False when it never did.
  bool wait_ready(int timeout_ms = 15000);
  // True once the process has ended (its status is then stop()'s answer).
  bool exited();
  // Sends sig and waits for the exit; returns the exit status (128+n for a signal).
  int stop(int sig = 15);
  // Everything the process wrote so far.
  [[nodiscard]] std::string stdout_text() const;
  [[nodiscard]] std::string stderr_text() const;
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  std::filesystem::path base_dir_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  // Waits for the line that names the bound port and sets port_; false when the process
  // ended first or timeout_ms passed.
  bool wait_listening(int timeout_ms = 30000);

  int port_ = 0;
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// Lines of a text, split at LF.
[[nodiscard]] std::vector<std::string> split_lines(const std::string& text);

}  // namespace mosslet::testing
