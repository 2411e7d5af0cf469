// capture_query_bench: quick capture and the entry list against a note log of a given size.
//
//   build/bench/capture_query_bench [--size-mib N] [--posts N] [--gets N] [--seed N]
//                                   [--binary PATH] [--keep] [--mix-seconds N]
//                                   [--cold-starts N] [--flood-seconds N] [--no-full-replay]
//   build/bench/capture_query_bench --size-mib N [--seed N] --generate-only FILE
//   build/bench/capture_query_bench --size-mib N [--update-share X] --compaction [--keep]
//
// Generates a note log under a fresh temporary base directory: mixed English and Chinese
// Markdown bodies (log-normal sizes, median about 1.5 KB), about 10% "update" records and 5%
// tombstones, written with the real record encoder. Then starts `mosslet serve` on it
// (stdout to a file beside the base directory) and measures, over one keep-alive connection:
//   - cold start: from exec to the first answered GET /api/entries?limit=20 (the start-up
//     step builds the whole index before the port is bound; the generated log is flushed to
//     disk first, so the system's writing it out is not timed); the service is started
//     --cold-starts times (5) and the median is printed, since one start on a shared
//     machine says little; the last start goes on with the rest; as many starts again with
//     the heap kept off huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=0), as on a system
//     that offers none; and the service's anonymous memory (RssAnon) once it answered;
//   - GET /api/entries?limit=20, p50 and p99 (the index is current: no rebuild);
//   - POST /mosslet/local with a ~1.5 KB body, p50 and p99 (each appends and rebuilds);
//   - GET /api/entries?limit=100, ?limit=20&domain=<a source>, GET /api/filters;
//   - search (GET /api/entries?q=...): a rare term, a term found nowhere, a common term, a
//     one-character term, a two-term Chinese query and a rarer Chinese phrase, each request
//     a search done afresh (the service keeps the matches of its last few filtered queries,
//     so each is worded anew: blanks after the terms); and the common term's pages 1-20
//     from the kept matches; then the same searches again after 3 s without writes, by when
//     the service has made its word index. The domain list is timed afresh the same way (a
//     date bound older than every note);
//   - GET /api/entry/{uuid}/history of a note with 50 versions (made by 49 edits);
//   - a mix of two clients for --mix-seconds (80% list, 20% capture): requests per second;
//   - a capture flood: two clients posting captures as fast as they can for --flood-seconds
//     (10): p50, p99 and the slowest;
//   - peak RSS of the service (VmHWM) at the end.
// Then the same workload runs again on a copy of the same log with the service replaying the
// whole log on every write (MOSSLET_FULL_REPLAY=1), and the ratios are printed.
// The temporary directory is removed unless --keep is given. --generate-only writes the note
// log to FILE and stops (the browser benchmark uses the same logs).

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/note_record.h"
#include "support/banner.h"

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
  double mix_seconds = 10;
  bool compare_full = true;
  int cold_starts = 5;
  double flood_seconds = 10;
  fs::path generate_only;  // write the log there and stop (the browser benchmark's logs)
  double update_share = 0.10;  // of the records generated
  bool compaction = false;     // measure compaction instead of the workload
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

LogStats generate_log(const fs::path& file, size_t target_bytes, BodyMaker& maker, double update_share) {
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
    if (roll < update_share && !live.empty()) {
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
    } else if (roll < update_share + 0.05 && !live.empty()) {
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

// The port named by the banner in the service's output file so far (it is started with
// --port 0, so the banner follows the bind); 0 before it.
int listening_port(const fs::path& out_file) {
  std::ifstream in(out_file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return mosslet::testing::banner_port(text.str());
}

pid_t start_server(const fs::path& binary, const fs::path& base, const fs::path& out_file, bool full_replay,
                   bool huge_pages_off) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (full_replay) ::setenv("MOSSLET_FULL_REPLAY", "1", 1);
    if (huge_pages_off) ::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=0", 1);
    FILE* out = std::fopen(out_file.c_str(), "w");
    if (out) {
      ::dup2(fileno(out), 1);
      ::dup2(fileno(out), 2);
    }
    std::string b = binary.string(), d = base.string();
    std::vector<char*> argv = {b.data(), const_cast<char*>("serve"), const_cast<char*>("--base-dir"), d.data(),
                               const_cast<char*>("--host"), const_cast<char*>("127.0.0.1"),
                               const_cast<char*>("--port"), const_cast<char*>("0"), nullptr};
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  }
  return pid;
}

// A "Name:  N kB" field of /proc/PID/status, in KiB; -1 when unreadable.
long status_kib(pid_t pid, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0 && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

long peak_rss_kib(pid_t pid) { return status_kib(pid, "VmHWM"); }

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
    } else if (a == "--mix-seconds") {
      o->mix_seconds = std::atof(value("--mix-seconds"));
    } else if (a == "--no-full-replay") {
      o->compare_full = false;
    } else if (a == "--flood-seconds") {
      o->flood_seconds = std::atof(value("--flood-seconds"));
    } else if (a == "--cold-starts") {
      o->cold_starts = std::atoi(value("--cold-starts"));
    } else if (a == "--update-share") {
      o->update_share = std::atof(value("--update-share"));
    } else if (a == "--compaction") {
      o->compaction = true;
    } else if (a == "--generate-only") {
      o->generate_only = value("--generate-only");
    } else {
      std::fprintf(stderr,
                   "usage: capture_query_bench [--size-mib N] [--posts N] [--gets N] [--seed N] "
                   "[--binary PATH] [--keep] [--mix-seconds N] [--cold-starts N] [--flood-seconds N] [--no-full-replay] "
                   "[--generate-only FILE] [--update-share X] [--compaction]\n");
      return false;
    }
  }
  return o->size_mib >= 0 && o->posts > 0 && o->gets > 0 && o->cold_starts > 0;
}

}  // namespace

struct Results {
  bool ok = false;
  double cold_ms = -1, cold_cpu_ms = 0, cold_min_ms = 0, cold_max_ms = 0;
  size_t cold_n = 0;
  double nohuge_ms = -1, nohuge_cpu_ms = 0, nohuge_min_ms = 0, nohuge_max_ms = 0;
  size_t nohuge_n = 0;
  long anon_kib = 0;  // RssAnon once the first list was answered (last start)
  struct Search {
    std::string label;
    double p50 = 0, p99 = 0;
  };
  std::vector<Search> searches;
  double flood_p50 = 0, flood_p99 = 0, flood_max = 0, flood_rps = 0;
  size_t flood_requests = 0, flood_errors = 0;
  double get20_p50 = 0, get20_p99 = 0, get100_p50 = 0, get100_p99 = 0;
  double domain_p50 = 0, domain_p99 = 0, filters_p50 = 0, filters_p99 = 0;
  double history_p50 = 0, history_p99 = 0;
  double post_p50 = 0, post_p99 = 0, post_cpu_ms = 0;
  double mix_rps = 0;
  size_t mix_requests = 0, mix_errors = 0;
  long rss_kib = 0;
  double log_mib_at_end = 0;

  void print(const char* label) const {
    std::printf("-- %s\n", label);
    if (!ok) {
      std::printf("   failed\n");
      return;
    }
    std::printf("cold start to first list: %.1f ms, median of %zu starts (min %.1f, max %.1f; service CPU %.0f ms)\n",
                cold_ms, cold_n, cold_min_ms, cold_max_ms, cold_cpu_ms);
    std::printf("cold start, huge pages off: %.1f ms, median of %zu starts (min %.1f, max %.1f; service CPU %.0f ms)\n",
                nohuge_ms, nohuge_n, nohuge_min_ms, nohuge_max_ms, nohuge_cpu_ms);
    std::printf("anonymous memory after start (RssAnon): %.1f MiB\n", static_cast<double>(anon_kib) / 1024.0);
    std::printf("GET /api/entries?limit=20         p50 %7.2f ms  p99 %7.2f ms\n", get20_p50, get20_p99);
    std::printf("GET /api/entries?limit=100        p50 %7.2f ms  p99 %7.2f ms\n", get100_p50, get100_p99);
    std::printf("GET /api/entries?domain=...       p50 %7.2f ms  p99 %7.2f ms\n", domain_p50, domain_p99);
    std::printf("GET /api/filters                  p50 %7.2f ms  p99 %7.2f ms\n", filters_p50, filters_p99);
    for (const Search& s : searches) {
      std::printf("search, %-26s p50 %7.2f ms  p99 %7.2f ms\n", s.label.c_str(), s.p50, s.p99);
    }
    std::printf("history of a 50-version note      p50 %7.2f ms  p99 %7.2f ms\n", history_p50, history_p99);
    std::printf("POST /mosslet/local (~1.5 KB)     p50 %7.2f ms  p99 %7.2f ms  (service CPU %.2f ms/request)\n",
                post_p50, post_p99, post_cpu_ms);
    std::printf("two-client mix (80%% list, 20%% capture): %.0f requests/s, %zu requests, %zu errors\n",
                mix_rps, mix_requests, mix_errors);
    std::printf("capture flood (two clients): p50 %.2f ms, p99 %.2f ms, max %.2f ms; %.0f captures/s, %zu captures, %zu errors\n",
                flood_p50, flood_p99, flood_max, flood_rps, flood_requests, flood_errors);
    std::printf("peak RSS of the service: %.1f MiB (note log at the end: %.1f MiB)\n",
                static_cast<double>(rss_kib) / 1024.0, log_mib_at_end);
  }
};

// Times n GETs of path; false when one fails.
// With `vary`, request i asks path + vary(i): the same question worded anew each time.
bool time_gets(httplib::Client& cli, const std::string& path, int n, double* p50, double* p99,
               const std::function<std::string(int)>& vary = {}) {
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    const std::string asked = vary ? path + vary(i) : path;
    auto t0 = Clock::now();
    auto r = cli.Get(asked);
    times.push_back(ms_since(t0));
    if (!r || r->status != 200) {
      std::fprintf(stderr, "GET %s failed\n", path.c_str());
      return false;
    }
  }
  *p50 = percentile(times, 50);
  *p99 = percentile(times, 99);
  return true;
}

std::string capture_body(BodyMaker& maker) {
  std::string body;
  do {
    body = maker.body();
  } while (body.size() < 1200 || body.size() > 1800);
  return mosslet::Json{{"content", body}}.dump();
}

Results run_workload(const Options& opt, const fs::path& base, const fs::path& out_file, bool full_replay) {
  Results res;
  int port = 0;
  pid_t pid = -1;
  bool ok = true;
  std::vector<double> cold_ms;
  std::vector<double> cold_cpu;
  std::vector<double> nohuge_ms;
  std::vector<double> nohuge_cpu;
  std::unique_ptr<httplib::Client> client;
  // The starts without huge pages come first, so the last start (with them) goes on.
  for (int start = 0; start < 2 * opt.cold_starts && ok; ++start) {
    const bool huge_off = start < opt.cold_starts;
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      client.reset();
    }
    // Emptied here, not only by the child: the last start's banner must not be read as this one's.
    std::ofstream(out_file, std::ios::trunc).close();
    auto t_start = Clock::now();
    pid = start_server(opt.binary, base, out_file, full_replay, huge_off);
    port = 0;
    double answered = -1;
    while (pid > 0 && ms_since(t_start) < 120000) {
      if (port == 0 && (port = listening_port(out_file)) > 0) {
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);  // as browsers do
        client->set_read_timeout(120);
      }
      if (client) {
        if (auto r = client->Get("/api/entries?limit=20"); r && r->status == 200) {
          answered = ms_since(t_start);
          break;
        }
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ok = answered >= 0;
    if (ok) {
      (huge_off ? nohuge_ms : cold_ms).push_back(answered);
      (huge_off ? nohuge_cpu : cold_cpu).push_back(cpu_ms(pid));
      res.anon_kib = status_kib(pid, "RssAnon");
    }
  }
  if (!ok) std::fprintf(stderr, "service never answered; see %s\n", out_file.c_str());
  if (ok) {
    res.cold_ms = percentile(cold_ms, 50);
    res.cold_cpu_ms = percentile(cold_cpu, 50);
    res.cold_min_ms = *std::min_element(cold_ms.begin(), cold_ms.end());
    res.cold_max_ms = *std::max_element(cold_ms.begin(), cold_ms.end());
    res.cold_n = cold_ms.size();
    res.nohuge_ms = percentile(nohuge_ms, 50);
    res.nohuge_cpu_ms = percentile(nohuge_cpu, 50);
    res.nohuge_min_ms = *std::min_element(nohuge_ms.begin(), nohuge_ms.end());
    res.nohuge_max_ms = *std::max_element(nohuge_ms.begin(), nohuge_ms.end());
    res.nohuge_n = nohuge_ms.size();
  }
  // The service keeps the matches of its last few filtered queries until the next write.
  // Filtered lists and searches are timed as first asked: each request differs from the
  // ones before by a date bound older than every note, or by blanks after the terms, which
  // change no answer; the kept matches are timed apart.
  auto fresh_dates = [](int i) { return "&start_date=19" + std::to_string(10 + i % 80) + "-01-01"; };
  auto fresh_blanks = [](int i) {
    std::string blanks;
    for (int k = 0; k <= i % 8; ++k) blanks += "%20";
    return blanks;
  };
  if (ok) {
    ok = time_gets(*client, "/api/entries?limit=20", opt.gets, &res.get20_p50, &res.get20_p99) &&
         time_gets(*client, "/api/entries?limit=100", opt.gets / 2, &res.get100_p50, &res.get100_p99) &&
         time_gets(*client, std::string("/api/entries?limit=20&domain=") + SOURCES[0], opt.gets / 2,
                   &res.domain_p50, &res.domain_p99, fresh_dates) &&
         time_gets(*client, "/api/filters", opt.gets / 2, &res.filters_p50, &res.filters_p99);
  }
  // The first search may prepare what later ones use; it is not counted.
  if (ok) ok = static_cast<bool>(client->Get("/api/entries?limit=20&q=warm"));
  struct SearchCase {
    const char* label;
    const char* query;
  };
  static const SearchCase SEARCHES[] = {
      {"rare term (p/4242)", "p/4242"},        // in a few links only
      {"term found nowhere (zebra)", "zebra"},
      {"common term (Design)", "Design"},
      {"one character (Q)", "Q"},
      {"two Chinese terms (笔记 索引)", "%E7%AC%94%E8%AE%B0%20%E7%B4%A2%E5%BC%95"},
      {"Chinese phrase (性能测试)", "%E6%80%A7%E8%83%BD%E6%B5%8B%E8%AF%95"},
  };
  for (const SearchCase& sc : SEARCHES) {
    if (!ok) break;
    Results::Search s{sc.label};
    ok = time_gets(*client, std::string("/api/entries?limit=20&q=") + sc.query, opt.gets / 4, &s.p50, &s.p99,
                   fresh_blanks);
    res.searches.push_back(s);
  }
  if (ok) {
    // The same search asked again and its next pages: from the kept matches.
    Results::Search s{"common term, kept (Design)"};
    ok = time_gets(*client, "/api/entries?limit=20&q=Design", opt.gets / 4, &s.p50, &s.p99,
                   [](int i) { return "&page=" + std::to_string(1 + i % 20); });
    res.searches.push_back(s);
  }
  // The searches above come within a second or two of the start, while the service may still
  // be making its word index (it starts once no write came for a second). The same again
  // after a pause long enough for that on every log this benchmark makes.
  if (ok) std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const SearchCase& sc : SEARCHES) {
    if (!ok) break;
    Results::Search s{std::string(sc.label) + ", 3 s later"};
    ok = time_gets(*client, std::string("/api/entries?limit=20&q=") + sc.query, opt.gets / 4, &s.p50, &s.p99,
                   fresh_blanks);
    res.searches.push_back(s);
  }
  if (ok) {
    // One note with 50 versions: a capture and 49 edits.
    auto made = client->Post("/mosslet/local", R"({"content":"# Versions\n\nfirst"})", "application/json");
    ok = made && made->status == 200;
    std::string uuid;
    if (ok) uuid = mosslet::Json::parse(made->body).value("id", "");
    for (int i = 1; i < 50 && ok; ++i) {
      mosslet::Json edit = {{"uuid", uuid}, {"body_markdown", "# Versions\n\nversion " + std::to_string(i)}};
      auto r = client->Post("/mosslet/edit", edit.dump(), "application/json");
      ok = r && r->status == 200;
    }
    if (!ok) std::fprintf(stderr, "could not make a note with 50 versions\n");
    ok = ok && time_gets(*client, "/api/entry/" + uuid + "/history", opt.gets / 2, &res.history_p50, &res.history_p99);
  }
  if (ok) {
    const double cpu_before = cpu_ms(pid);
    std::vector<double> posts;
    BodyMaker post_bodies(opt.seed + 1);
    for (int i = 0; i < opt.posts && ok; ++i) {
      std::string request = capture_body(post_bodies);
      auto t0 = Clock::now();
      auto r = client->Post("/mosslet/local", request, "application/json");
      posts.push_back(ms_since(t0));
      if (!r || r->status != 200) {
        std::fprintf(stderr, "POST failed: %s\n", r ? r->body.c_str() : "no answer");
        ok = false;
      }
    }
    res.post_p50 = percentile(posts, 50);
    res.post_p99 = percentile(posts, 99);
    res.post_cpu_ms = (cpu_ms(pid) - cpu_before) / static_cast<double>(std::max<size_t>(posts.size(), 1));
  }
  if (ok && opt.mix_seconds > 0) {
    std::atomic<size_t> requests{0};
    std::atomic<size_t> errors{0};
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(opt.mix_seconds * 1000));
    auto client_loop = [&](uint64_t seed) {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      c.set_read_timeout(120);
      BodyMaker maker(seed);
      while (Clock::now() < deadline) {
        bool capture = maker.pick(10) < 2;
        auto r = capture ? c.Post("/mosslet/local", capture_body(maker), "application/json")
                         : c.Get("/api/entries?limit=20");
        ++requests;
        if (!r || r->status != 200) ++errors;
      }
    };
    auto t0 = Clock::now();
    std::thread a(client_loop, opt.seed + 7);
    std::thread b(client_loop, opt.seed + 8);
    a.join();
    b.join();
    res.mix_requests = requests;
    res.mix_errors = errors;
    res.mix_rps = static_cast<double>(requests) / (ms_since(t0) / 1000.0);
  }
  if (ok && opt.flood_seconds > 0) {
    // Two clients posting as fast as they can; bodies are made beforehand.
    std::vector<std::string> bodies;
    BodyMaker maker(opt.seed + 11);
    for (int i = 0; i < 64; ++i) bodies.push_back(capture_body(maker));
    std::atomic<size_t> errors{0};
    std::vector<double> times[2];
    auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(opt.flood_seconds * 1000));
    auto flood_loop = [&](int k) {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      c.set_read_timeout(120);
      for (size_t i = static_cast<size_t>(k); Clock::now() < deadline; ++i) {
        auto t0 = Clock::now();
        auto r = c.Post("/mosslet/local", bodies[i % bodies.size()], "application/json");
        times[k].push_back(ms_since(t0));
        if (!r || r->status != 200) ++errors;
      }
    };
    auto t0 = Clock::now();
    std::thread a(flood_loop, 0);
    std::thread b(flood_loop, 1);
    a.join();
    b.join();
    std::vector<double> all = times[0];
    all.insert(all.end(), times[1].begin(), times[1].end());
    res.flood_requests = all.size();
    res.flood_errors = errors;
    res.flood_rps = static_cast<double>(all.size()) / (ms_since(t0) / 1000.0);
    res.flood_p50 = percentile(all, 50);
    res.flood_p99 = percentile(all, 99);
    res.flood_max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  }
  res.rss_kib = peak_rss_kib(pid);
  std::error_code size_error;
  res.log_mib_at_end = static_cast<double>(fs::file_size(base / "data" / "mosslet.jsonl", size_error)) / 1048576.0;
  res.ok = ok;
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return res;
}

// Compaction of the generated log, twice on copies of it:
//   - by the service (POST /mosslet/compact) while one client captures without pause: the
//     compaction's wall time, the service's peak RSS before and after, and the latency of
//     the captures that overlapped the compaction (p50, p99, max) against the others';
//   - by `mosslet compact` with no service: wall time and the process's peak RSS.
bool run_compaction(const Options& opt, const fs::path& root, const fs::path& log) {
  const fs::path svc_base = root / "base-compact-service";
  const fs::path cli_base = root / "base-compact-cli";
  for (const fs::path& b : {svc_base, cli_base}) {
    fs::create_directories(b / "data" / "mosslet");
    fs::copy_file(log, b / "data" / "mosslet.jsonl");
  }
  const fs::path out_file = root / "server-compact.out";
  pid_t pid = start_server(opt.binary, svc_base, out_file, false, false);
  auto t_start = Clock::now();
  int port = 0;
  while (port == 0 && ms_since(t_start) < 120000) {
    port = listening_port(out_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (port == 0) {
    std::fprintf(stderr, "service never listened; see %s\n", out_file.c_str());
    ::kill(pid, SIGKILL);
    return false;
  }
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(600);
  if (auto r = cli.Get("/api/entries?limit=20"); !r || r->status != 200) return false;
  const long rss_before = peak_rss_kib(pid);

  struct Capture {
    Clock::time_point start, end;
    bool ok;
  };
  std::vector<Capture> captures;
  std::atomic<bool> stop{false};
  std::thread capturer([&] {
    httplib::Client c("127.0.0.1", port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(600);
    BodyMaker maker(opt.seed + 11);
    while (!stop) {
      const std::string body = capture_body(maker);
      const auto t0 = Clock::now();
      auto r = c.Post("/mosslet/local", body, "application/json");
      captures.push_back({t0, Clock::now(), r && r->status == 200});
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto c0 = Clock::now();
  auto done = cli.Post("/mosslet/compact", "{}", "application/json");
  const auto c1 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  stop = true;
  capturer.join();
  const long rss_after = peak_rss_kib(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!done || done->status != 200) {
    std::fprintf(stderr, "compaction failed: %s\n", done ? done->body.c_str() : "no answer");
    return false;
  }
  std::vector<double> during, outside;
  size_t errors = 0;
  for (const Capture& c : captures) {
    const double ms = std::chrono::duration<double, std::milli>(c.end - c.start).count();
    (c.start < c1 && c.end > c0 ? during : outside).push_back(ms);
    errors += c.ok ? 0 : 1;
  }
  const mosslet::Json answer = mosslet::Json::parse(done->body);
  std::printf("-- compaction by the service (POST /mosslet/compact)\n");
  std::printf("  %.1f MiB -> %.1f MiB, %d notes and %d tombstones kept, wall %.0f ms\n",
              answer["before_bytes"].get<double>() / 1048576.0, answer["after_bytes"].get<double>() / 1048576.0,
              answer["notes"].get<int>(), answer["tombstones"].get<int>(), std::chrono::duration<double, std::milli>(c1 - c0).count());
  std::printf("  service peak RSS %.0f MiB before, %.0f MiB after\n", rss_before / 1024.0, rss_after / 1024.0);
  std::printf("  captures during it: %zu, p50 %.1f ms, p99 %.1f ms, max %.1f ms; others: %zu, p50 %.1f ms, "
              "p99 %.1f ms; errors %zu\n",
              during.size(), percentile(during, 50), percentile(during, 99),
              during.empty() ? 0.0 : *std::max_element(during.begin(), during.end()), outside.size(),
              percentile(outside, 50), percentile(outside, 99), errors);

  const auto t0 = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    std::string b = opt.binary.string();
    std::string d = cli_base.string();
    ::execl(b.c_str(), b.c_str(), "compact", "--base-dir", d.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  struct rusage usage{};
  status = 0;
  ::wait4(child, &status, 0, &usage);
  const double wall = ms_since(t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mosslet compact failed\n");
    return false;
  }
  std::printf("-- mosslet compact (no service)\n  wall %.0f ms, CPU %.0f ms, peak RSS %.0f MiB\n", wall,
              (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0,
              usage.ru_maxrss / 1024.0);
  return true;
}

int main(int argc, char** argv) {
  Options opt;
  if (!parse_args(argc, argv, &opt)) return 2;
  if (!opt.generate_only.empty()) {
    BodyMaker maker(opt.seed);
    LogStats stats = generate_log(opt.generate_only, static_cast<size_t>(opt.size_mib * 1048576.0), maker, opt.update_share);
    std::printf("note log: %.1f MiB, %zu records\n", static_cast<double>(stats.bytes) / 1048576.0,
                stats.creates + stats.updates + stats.deletes);
    return 0;
  }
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
                                static_cast<size_t>(opt.size_mib * 1048576.0), maker, opt.update_share);
  const size_t records = stats.creates + stats.updates + stats.deletes;
  auto share = [records](size_t n) {
    return records == 0 ? 0.0 : 100.0 * static_cast<double>(n) / static_cast<double>(records);
  };
  std::printf("note log: %.1f MiB, %zu records (%zu create, %zu update %.1f%%, %zu delete %.1f%%), "
              "median body %zu bytes, generated in %.0f ms\n",
              static_cast<double>(stats.bytes) / 1048576.0, records, stats.creates, stats.updates,
              share(stats.updates), stats.deletes, share(stats.deletes),
              stats.median_body, ms_since(t_gen));

  int rc = 0;
  const fs::path log = base / "data" / "mosslet.jsonl";
  if (opt.compaction) {
    rc = run_compaction(opt, root, log) ? 0 : 1;
    if (opt.keep) {
      std::printf("kept %s\n", root.c_str());
    } else {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
    return rc;
  }
  const fs::path base_full = root / "base-full";
  if (opt.compare_full) {
    fs::create_directories(base_full / "data" / "mosslet");
    fs::copy_file(log, base_full / "data" / "mosslet.jsonl");
  }
  // The logs just written go to disk now, not while the cold starts are timed.
  ::sync();
  Results inc = run_workload(opt, base, root / "server.out", false);
  inc.print("incremental index");
  rc = inc.ok ? 0 : 1;
  if (opt.compare_full && rc == 0) {
    Results full = run_workload(opt, base_full, root / "server-full.out", true);
    full.print("full replay on every write");
    if (full.ok) {
      std::printf("full replay / incremental: capture p50 x%.1f, p99 x%.1f; mix throughput x%.3g; flood p99 x%.1f\n",
                  full.post_p50 / inc.post_p50, full.post_p99 / inc.post_p99, full.mix_rps / inc.mix_rps,
                  inc.flood_p99 > 0 ? full.flood_p99 / inc.flood_p99 : 0.0);
    }
  }
  if (opt.keep) {
    std::printf("kept %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return rc;
}
