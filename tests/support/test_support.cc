/*
 * Gives tests scratch directories, whole-file helpers and a real server process to talk to. The
 * ServerProcess constructor forks, the child sends its output to two files and execs the server,
 * and the parent polls the stdout file until it yields a port, then polls /health. That order
 * matters, since wait_ready() and client() connect to the port_ that wait_listening() found.
 * exit_status_ stays -1 until exited() or stop() reaps the child, and from then on both answer
 * from it.
 */
#include "support/test_support.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/banner.h"

namespace mosslet::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and the pointer it returns
  // points into tmpl; path_ takes a copy before tmpl goes away.
  std::string tmpl = (fs::temp_directory_path() / "mosslet-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write bits that a test may have taken away, then remove.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The bits come back before increment() descends into the entry, so a subdirectory that a test
    // made unreadable can still be walked and emptied.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets bind choose an unused port, which getsockname then writes back into addr.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// A file that is missing or cannot be opened reads as an empty string. The start-up polling relies
// on this, because the child may not have created its output file yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Creates a missing file but, unlike write_file, not its parent directory.
void append_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << data;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // Only an unterminated last line is added here: "a\n\nb" gives "a", "", "b", while "a\n" gives
  // just "a".
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

ServerProcess::ServerProcess(const fs::path& base_dir) : ServerProcess(base_dir, Options{}) {}

ServerProcess::ServerProcess(const fs::path& base_dir, Options options) : base_dir_(base_dir) {
  // The counter separates servers started by one test process and the pid separates test
  // processes, so a restart on the same base directory never reads its port from an earlier
  // server's output.
  static std::atomic<int> counter{0};
  int n = counter++;
  out_path_ = base_dir.parent_path() / ("server-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".out");
  err_path_ = base_dir.parent_path() / ("server-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".err");
  // Port 0: the server binds a port the system chooses and names it in its log.
  const std::string binary = options.binary.empty() ? std::string(MOSSLET_BINARY) : options.binary;
  std::vector<std::string> args = {binary, "serve", "--base-dir", base_dir.string(),
                                   "--host", "127.0.0.1", "--port", "0"};
  for (const auto& a : options.extra_args) args.push_back(a);
  // Preferences (the LAN token among them) never land in the real home folder.
  const std::string home = (base_dir.parent_path() / "home").string();
  const std::string config_home = home + "/.config";
  pid_ = ::fork();
  if (pid_ == 0) {
    FILE* out = std::fopen(out_path_.c_str(), "w");
    FILE* err = std::fopen(err_path_.c_str(), "w");
    if (out) ::dup2(fileno(out), 1);
    if (err) ::dup2(fileno(err), 2);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    // Applied after HOME and XDG_CONFIG_HOME, so a test can override those too.
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (options.before_exec) options.before_exec();
    std::vector<char*> argv;
    // argv holds pointers into args, which must stay unchanged until execv; the list has to end
    // with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails. _Exit skips the exit handlers inherited from the test
    // process, and the parent sees status 127.
    std::_Exit(127);
  }
  if (!options.wait_listening) return;
  if (wait_listening() && (!options.wait_ready || wait_ready())) return;
  const std::string why = "server did not start; stderr: " + stderr_text() + " stdout: " + stdout_text();
  // A constructor that throws gets no destructor call, so the child has to be ended and reaped
  // here.
  stop(SIGKILL);
  throw std::runtime_error(why);
}

ServerProcess::~ServerProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (pid_ > 0 && exit_status_ < 0) stop(SIGTERM);
}

std::unique_ptr<httplib::Client> ServerProcess::client() const {
  auto cli = std::make_unique<httplib::Client>("127.0.0.1", port_);
  cli->set_connection_timeout(5);
  cli->set_read_timeout(30);
  return cli;
}

std::string ServerProcess::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool ServerProcess::exited() {
  if (exit_status_ >= 0) return true;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs. The call that returns its pid also reaps
  // it, so the status must be kept now.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // An exit code is kept as it is, and a signal is added to 128: death by SIGKILL (9) gives 137.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool ServerProcess::wait_listening(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Read the output before asking whether the process ended, so a line written just
    // before the end is seen.
    port_ = banner_port(stdout_text());
    if (port_ > 0) return true;
    if (exited()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ServerProcess::wait_ready(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited()) return false;
    httplib::Client cli("127.0.0.1", port_);
    // Zero seconds plus 200000 microseconds, so one stalled connection attempt costs 0.2 s of the
    // timeout.
    cli.set_connection_timeout(0, 200000);
    if (auto res = cli.Get("/health"); res && res->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int ServerProcess::stop(int sig) {
  if (exit_status_ >= 0) return exit_status_;
  ::kill(pid_, sig);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    // A child that outlasts the 10 s gets SIGKILL, which it cannot catch or ignore, so the wait
    // that follows can block. The status then shows 137 instead of the result of sig.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exit_status_;
}

// Usable during the run and after the exit, but text still in the child's own buffers does not
// show up until it is flushed.
std::string ServerProcess::stdout_text() const { return read_file(out_path_); }
std::string ServerProcess::stderr_text() const { return read_file(err_path_); }

}  // namespace mosslet::testing
