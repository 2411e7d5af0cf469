// capture_query_bench: quick capture and the entry list against a note log of a given size.
//
//   build/bench/capture_query_bench [--size-mib N] [--posts N] [--gets N] [--seed N]
//                                   [--binary PATH] [--keep]
//
// Generates a note log under a fresh temporary base directory: mixed English and Chinese
// Markdown bodies (log-normal sizes, median about 1.5 KB), about 10% "update" records and 5%
// tombstones, written with the real record encoder. Then starts `mosslet serve` on it
// (stdout to a file beside the base directory) and measures, over one keep-alive connection:
//   - cold start: from exec to the first answered GET /api/entries?limit=20 (the start-up
//     step builds the whole index before the port is bound);
//   - GET /api/entries?limit=20, p50 and p99 (the index is current: no rebuild);
//   - POST /mosslet/local with a ~1.5 KB body, p50 and p99 (each appends and rebuilds);
//   - peak RSS of the service (VmHWM) at the end.
// The temporary directory is removed unless --keep is given.

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/note_record.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  double size_mib = 5;
  int posts = 100;
  int gets = 300;
  uint64_t seed = 20260225;
  fs::path binary;
  bool keep = false;
};

const char* const ENGLISH[] = {
    "the", "note", "service", "index", "capture", "browser", "window", "summary", "remote",
    "image", "local", "first", "always", "should", "could", "about", "design", "memory",
    "thread", "answer", "request", "simple", "rebuild", "latency", "because", "without",
    "reading", "paragraph", "example", "markdown", "record", "append", "snapshot", "quiet",
    "careful", "morning", "project", "library", "question", "compare", "result", "later"};
const char* const CHINESE[] = {
    "今天", "我们", "讨论", "笔记", "服务", "索引", "重建", "图片", "下载", "浏览器", "窗口",
    "摘要", "内容", "问题", "方法", "结果", "需要", "可以", "因为", "所以", "但是", "如果",
    "一个", "这个", "数据", "文件", "记录", "时间", "本地", "网络", "性能", "测试", "简单"};
const char* const SOURCES[] = {"docs.example.org", "news.example.com", "blog.example.net",
                               "forum.example.cn", "wiki.example.org", "chat.example.com",
                               "127.0.0.1:3000", "papers.example.edu"};

class BodyMaker {
 public:
  explicit BodyMaker(uint64_t seed) : rng_(seed) {}

  std::mt19937_64& rng() { return rng_; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Log-normal target size: median about 1.5 KB once the last block is added.
  size_t target_size() {
    double v = std::lognormal_distribution<double>(std::log(1350.0), 0.75)(rng_);
    return static_cast<size_t>(std::clamp(v, 40.0, 60000.0));
  }

  std::string sentence() {
    std::string s;
    if (chance(0.45)) {
      size_t n = 6 + pick(14);
      for (size_t i = 0; i < n; ++i) s += CHINESE[pick(std::size(CHINESE))];
      s += chance(0.8) ? "。" : "？";
    } else {
      size_t n = 6 + pick(16);
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) s += ' ';
        s += ENGLISH[pick(std::size(ENGLISH))];
      }
      s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      s += chance(0.85) ? "." : "?";
    }
    return s;
  }

  std::string body() {
    const size_t target = target_size();
    std::string md;
    if (chance(0.6)) md += "# " + sentence() + "\n\n";
    while (md.size() < target) {
      double kind = std::uniform_real_distribution<double>(0, 1)(rng_);
      if (kind < 0.55) {
        size_t n = 2 + pick(4);
        for (size_t i = 0; i < n; ++i) md += sentence() + (i + 1 < n ? " " : "");
        md += "\n\n";
      } else if (kind < 0.72) {
        size_t n = 2 + pick(4);
        for (size_t i = 0; i < n; ++i) md += "- " + sentence() + "\n";
        md += "\n";
      } else if (kind < 0.82) {
        md += "```cpp\nint main() {\n  return " + std::to_string(pick(100)) + ";\n}\n```\n\n";
      } else if (kind < 0.9) {
        md += "> " + sentence() + "\n\n";
      } else if (kind < 0.95) {
        md += "![](images/2026-01-0" + std::to_string(1 + pick(9)) + "-x-0" + std::to_string(1 + pick(9)) +
              ".png)\n\n";
      } else {
        md += "See [" + std::string(ENGLISH[pick(std::size(ENGLISH))]) + "](https://" +
              SOURCES[pick(std::size(SOURCES))] + "/p/" + std::to_string(pick(100000)) + ").\n\n";
      }
    }
    while (!md.empty() && md.back() == '\n') md.pop_back();
    return md;
  }

  std::vector<std::string> sources() {
    if (chance(0.4)) return {};
    std::vector<std::string> s{SOURCES[pick(std::size(SOURCES))]};
    if (chance(0.1)) s.push_back(SOURCES[pick(std::size(SOURCES))]);
    return s;
  }

  // A UUIDv7-shaped id for a note created at unix second t.
  std::string note_id(int64_t t) {
    uint64_t ms = static_cast<uint64_t>(t) * 1000 + pick(1000);
    uint64_t r1 = rng_();
    uint64_t r2 = rng_();
    char buf[96];
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-7%03llx-%04llx-%012llx",
                  static_cast<unsigned long long>(ms >> 16), static_cast<unsigned long long>(ms & 0xffff),
                  static_cast<unsigned long long>(r1 & 0xfff),
                  static_cast<unsigned long long>(0x8000 | ((r1 >> 12) & 0x3fff)),
                  static_cast<unsigned long long>(r2 & 0xffffffffffffULL));
    return buf;
  }

 private:
  std::mt19937_64 rng_;
};

struct LogStats {
  size_t bytes = 0;
  size_t creates = 0;
  size_t updates = 0;
  size_t deletes = 0;
  size_t median_body = 0;
};

LogStats generate_log(const fs::path& file, size_t target_bytes, BodyMaker& maker) {
  using mosslet::Json;
  struct Live {
    mosslet::NoteRecord last;
  };
  std::vector<Live> live;
  std::vector<size_t> body_sizes;
  LogStats stats;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  int64_t now = 1735689600;  // 2025-01-01
  while (stats.bytes < target_bytes) {
    now += 30 + static_cast<int64_t>(maker.pick(3600));
    double roll = std::uniform_real_distribution<double>(0, 1)(maker.rng());
    mosslet::NoteRecord rec;
    if (roll < 0.10 && !live.empty()) {
      size_t i = maker.pick(live.size());
      const mosslet::NoteRecord& prev = live[i].last;
      std::string body = maker.body();
      body_sizes.push_back(body.size());
      rec = mosslet::_build_record("update", prev.id, prev.created_at, std::max(now, prev.updated_at + 1),
                                   Json(prev.title), Json(prev.source), Json(body), false,
                                   Json(maker.chance(0.3) ? maker.sentence() : prev.ai_summary),
                                   Json(prev.content_type), Json(prev.origin_url));
      live[i].last = rec;
      ++stats.updates;
    } else if (roll < 0.15 && !live.empty()) {
      size_t i = maker.pick(live.size());
      const mosslet::NoteRecord& prev = live[i].last;
      rec = mosslet::_build_record("delete", prev.id, prev.created_at, std::max(now, prev.updated_at + 1),
                                   Json(""), Json::array(), Json(""), true, Json(""),
                                   Json(prev.content_type), Json(prev.origin_url));
      live[i] = live.back();
      live.pop_back();
      ++stats.deletes;
    } else {
      std::string body = maker.body();
      body_sizes.push_back(body.size());
      std::vector<std::string> sources = maker.sources();
      std::string title = maker.chance(0.3) ? maker.sentence() : mosslet::derive_title(std::string_view(body));
      rec = mosslet::_build_record("create", maker.note_id(now), now, now, Json(title), Json(sources),
                                   Json(body), false, Json(maker.chance(0.15) ? maker.sentence() : ""),
                                   Json(maker.chance(0.05) ? "Import" : ""),
                                   Json(!sources.empty() && maker.chance(0.2) ? "https://chat.example.com/c/1" : ""));
      live.push_back({rec});
      ++stats.creates;
    }
    std::string line = mosslet::encode_record(rec);
    out << line;
    stats.bytes += line.size();
  }
  out.close();
  std::sort(body_sizes.begin(), body_sizes.end());
  stats.median_body = body_sizes.empty() ? 0 : body_sizes[body_sizes.size() / 2];
  return stats;
}

// A loopback port that was free a moment ago.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("free port");
    std::exit(1);
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

pid_t start_server(const fs::path& binary, const fs::path& base, int port, const fs::path& out_file) {
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* out = std::fopen(out_file.c_str(), "w");
    if (out) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    std::string b = binary.string(), d = base.string(), p = std::to_string(port);
    std::vector<char*> argv = {b.data(), const_cast<char*>("serve"), const_cast<char*>("--base-dir"), d.data(),
                               const_cast<char*>("--host"), const_cast<char*>("127.0.0.1"),
                               const_cast<char*>("--port"), p.data(), nullptr};
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  return pid;
}

long peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// User + system CPU time of a process so far, in milliseconds (-1 when unreadable).
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && (fields >> f); ++i) {  // field 3 is the state
    if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool parse_args(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--size-mib") {
      o->size_mib = std::atof(value("--size-mib"));
    } else if (a == "--posts") {
      o->posts = std::atoi(value("--posts"));
    } else if (a == "--gets") {
      o->gets = std::atoi(value("--gets"));
    } else if (a == "--seed") {
      o->seed = std::strtoull(value("--seed"), nullptr, 10);
    } else if (a == "--binary") {
      o->binary = value("--binary");
    } else if (a == "--keep") {
      o->keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: capture_query_bench [--size-mib N] [--posts N] [--gets N] [--seed N] "
                   "[--binary PATH] [--keep]\n");
      return false;
    }
  }
  return o->size_mib > 0 && o->posts > 0 && o->gets > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, &opt)) return 2;
  if (opt.binary.empty()) {
    std::error_code ec;
    opt.binary = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "mosslet";
  }
  if (!fs::exists(opt.binary)) {
    std::fprintf(stderr, "no service binary at %s (build it: ninja -C build mosslet)\n", opt.binary.c_str());
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "mosslet-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  const fs::path base = root / "base";
  fs::create_directories(base / "data" / "mosslet");

  BodyMaker maker(opt.seed);
  auto t_gen = Clock::now();
  LogStats stats = generate_log(base / "data" / "mosslet.jsonl",
                                static_cast<size_t>(opt.size_mib * 1048576.0), maker);
  std::printf("note log: %.1f MiB, %zu records (%zu create, %zu update %.1f%%, %zu delete %.1f%%), "
              "median body %zu bytes, generated in %.0f ms\n",
              static_cast<double>(stats.bytes) / 1048576.0, stats.creates + stats.updates + stats.deletes,
              stats.creates, stats.updates,
              100.0 * static_cast<double>(stats.updates) / static_cast<double>(stats.creates + stats.updates + stats.deletes),
              stats.deletes,
              100.0 * static_cast<double>(stats.deletes) / static_cast<double>(stats.creates + stats.updates + stats.deletes),
              stats.median_body, ms_since(t_gen));

  const int port = free_port();
  auto t_start = Clock::now();
  pid_t pid = start_server(opt.binary, base, port, root / "server.out");
  double cold_ms = -1;
  httplib::Client cli("127.0.0.1", port);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);  // as browsers do; the service's own socket options stay as they are
  cli.set_read_timeout(120);
  while (ms_since(t_start) < 120000) {
    if (auto r = cli.Get("/api/entries?limit=20"); r && r->status == 200) {
      cold_ms = ms_since(t_start);
      break;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int rc = 0;
  if (cold_ms < 0) {
    std::fprintf(stderr, "service never answered; see %s\n", (root / "server.out").c_str());
    rc = 1;
  } else {
    const double cpu_cold = cpu_ms(pid);
    std::vector<double> gets;
    for (int i = 0; i < opt.gets; ++i) {
      auto t0 = Clock::now();
      auto r = cli.Get("/api/entries?limit=20");
      gets.push_back(ms_since(t0));
      if (!r || r->status != 200) {
        std::fprintf(stderr, "GET failed\n");
        rc = 1;
        break;
      }
    }
    const double cpu_after_gets = cpu_ms(pid);
    std::vector<double> posts;
    BodyMaker post_bodies(opt.seed + 1);
    for (int i = 0; i < opt.posts && rc == 0; ++i) {
      std::string body;
      do {
        body = post_bodies.body();
      } while (body.size() < 1200 || body.size() > 1800);
      std::string request = mosslet::Json{{"content", body}}.dump();
      auto t0 = Clock::now();
      auto r = cli.Post("/mosslet/local", request, "application/json");
      posts.push_back(ms_since(t0));
      if (!r || r->status != 200) {
        std::fprintf(stderr, "POST failed: %s\n", r ? r->body.c_str() : "no answer");
        rc = 1;
      }
    }
    const double cpu_end = cpu_ms(pid);
    long rss = peak_rss_kib(pid);
    std::printf("cold start to first list: %.1f ms (service CPU %.0f ms)\n", cold_ms, cpu_cold);
    std::printf("GET /api/entries?limit=20  n=%zu  p50 %.2f ms  p99 %.2f ms  (service CPU %.2f ms/request)\n",
                gets.size(), percentile(gets, 50), percentile(gets, 99),
                (cpu_after_gets - cpu_cold) / static_cast<double>(std::max<size_t>(gets.size(), 1)));
    std::printf("POST /mosslet/local (~1.5 KB)  n=%zu  p50 %.2f ms  p99 %.2f ms  (service CPU %.2f ms/request)\n",
                posts.size(), percentile(posts, 50), percentile(posts, 99),
                (cpu_end - cpu_after_gets) / static_cast<double>(std::max<size_t>(posts.size(), 1)));
    std::printf("peak RSS of the service: %.1f MiB\n", static_cast<double>(rss) / 1024.0);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (opt.keep) {
    std::printf("kept %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return rc;
}
