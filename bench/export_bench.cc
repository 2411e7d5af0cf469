// export_bench: export and restore of a note log of any size.
//
//   build/bench/export_bench --log FILE [--binary PATH] [--keep]
//
// Copies the note log FILE into a fresh temporary base directory (bench/export.sh makes
// it with capture_query_bench --generate-only), then measures:
//   - `mosslet export` of it: wall time and the command's peak RSS (ru_maxrss);
//   - `mosslet serve` on it: GET /api/export.zip, wall time to the last byte, and the
//     service's resident set before the export, its peak before and after it (VmHWM);
//   - the latency of POST /mosslet/local (~1 KB) sent one after another from a second
//     client while the export runs;
//   - `mosslet import` of the export into an empty base directory: wall time, peak RSS.

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "support/banner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

// The port named by the banner in the service's output file so far (it is started with
// --port 0, so the banner follows the bind); 0 before it.
int listening_port(const fs::path& out_file) {
  std::ifstream in(out_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return mosslet::testing::banner_port(text.str());
}

pid_t spawn(const std::vector<std::string>& args, const fs::path& out_file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::fopen(out_file.c_str(), "w");
    if (out != nullptr) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  return pid;
}

struct Run {
  int status = -1;
  double wall_ms = 0;
  long max_rss_kib = 0;
};

// Runs a command to its end: its exit status, wall time and peak RSS.
Run run_command(const std::vector<std::string>& args, const fs::path& out_file) {
  Run run;
  const auto t0 = Clock::now();
  const pid_t pid = spawn(args, out_file);
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.max_rss_kib = usage.ru_maxrss;
  }
  run.wall_ms = ms_since(t0);
  return run;
}

long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

double mib(double kib) { return kib / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  fs::path log, binary;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--log" && i + 1 < argc) {
      log = argv[++i];
    } else if (a == "--binary" && i + 1 < argc) {
      binary = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: export_bench --log FILE [--binary PATH] [--keep]\n");
      return 2;
    }
  }
  if (log.empty() || !fs::is_regular_file(log)) {
    std::fprintf(stderr, "export_bench: --log FILE names no note log\n");
    return 2;
  }
  if (binary.empty()) binary = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "mosslet";

  std::string tmpl = (fs::temp_directory_path() / "mosslet-export-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  const fs::path base = root / "base";
  fs::create_directories(base / "data" / "mosslet");
  fs::copy_file(log, base / "data" / "mosslet.jsonl");
  std::printf("note log: %.1f MiB\n", static_cast<double>(fs::file_size(log)) / 1048576.0);

  int rc = 0;
  const fs::path cli_zip = root / "cli.zip";
  const Run exported = run_command({binary.string(), "export", "--base-dir", base.string(), cli_zip.string()},
                                   root / "export.out");
  if (exported.status != 0) {
    std::fprintf(stderr, "mosslet export failed; see %s\n", (root / "export.out").c_str());
    rc = 1;
  } else {
    std::printf("mosslet export: %.0f ms, peak RSS %.1f MiB, archive %.1f MiB\n", exported.wall_ms,
                mib(static_cast<double>(exported.max_rss_kib)),
                static_cast<double>(fs::file_size(cli_zip)) / 1048576.0);
  }

  const pid_t server = spawn({binary.string(), "serve", "--base-dir", base.string(), "--host", "127.0.0.1",
                              "--port", "0"},
                             root / "server.out");
  int port = 0;
  const auto t_start = Clock::now();
  while (port == 0 && ms_since(t_start) < 120000) {
    port = listening_port(root / "server.out");
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(600);
  bool ready = false;
  while (port != 0 && !ready && ms_since(t_start) < 120000) {
    auto r = cli.Get("/api/entries?limit=20");
    ready = r && r->status == 200;
  }
  if (!ready) {
    std::fprintf(stderr, "service never answered; see %s\n", (root / "server.out").c_str());
    rc = 1;
  } else {
    const long rss_before = status_kib(server, "VmRSS:");
    const long hwm_before = status_kib(server, "VmHWM:");
    std::atomic<bool> exporting{true};
    std::vector<double> capture_ms;
    size_t capture_errors = 0;
    std::thread capturer([&] {
      httplib::Client writer("127.0.0.1", port);
      writer.set_keep_alive(true);
      writer.set_tcp_nodelay(true);  // as browsers do: no wait for the ACK of the headers before the body
      const std::string body = mosslet::Json{{"content", "Captured during the export. " + std::string(1000, 'x')}}.dump();
      while (exporting) {
        const auto t0 = Clock::now();
        auto r = writer.Post("/mosslet/local", body, "application/json");
        capture_ms.push_back(ms_since(t0));
        if (!r || r->status != 200) ++capture_errors;
      }
    });
    size_t bytes = 0;
    const auto t0 = Clock::now();
    auto r = cli.Get("/api/export.zip", [&](const char*, size_t n) {
      bytes += n;
      return true;
    });
    const double export_ms = ms_since(t0);
    exporting = false;
    capturer.join();
    const long hwm_after = status_kib(server, "VmHWM:");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "GET /api/export.zip failed\n");
      rc = 1;
    } else {
      std::printf("GET /api/export.zip: %.0f ms, %.1f MiB\n", export_ms, static_cast<double>(bytes) / 1048576.0);
      std::printf("service memory: RSS before %.1f MiB; peak before %.1f MiB, after the export %.1f MiB\n",
                  mib(static_cast<double>(rss_before)), mib(static_cast<double>(hwm_before)),
                  mib(static_cast<double>(hwm_after)));
      std::printf("POST /mosslet/local during the export: %zu captures, p50 %.1f ms, p99 %.1f ms, max %.1f ms, "
                  "%zu errors\n",
                  capture_ms.size(), percentile(capture_ms, 50), percentile(capture_ms, 99),
                  capture_ms.empty() ? 0.0 : *std::max_element(capture_ms.begin(), capture_ms.end()),
                  capture_errors);
    }
  }
  if (server > 0) {
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
  }

  if (exported.status == 0) {
    const Run imported = run_command(
        {binary.string(), "import", "--base-dir", (root / "restored").string(), cli_zip.string()}, root / "import.out");
    if (imported.status != 0) {
      std::fprintf(stderr, "mosslet import failed; see %s\n", (root / "import.out").c_str());
      rc = 1;
    } else {
      std::printf("mosslet import into an empty folder: %.0f ms, peak RSS %.1f MiB, restored log %.1f MiB\n",
                  imported.wall_ms, mib(static_cast<double>(imported.max_rss_kib)),
                  static_cast<double>(fs::file_size(root / "restored" / "data" / "mosslet.jsonl")) / 1048576.0);
    }
  }
  if (keep) {
    std::printf("kept %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return rc;
}
