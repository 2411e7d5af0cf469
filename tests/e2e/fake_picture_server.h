#pragma once
// A picture server on 127.0.0.1 for the download tests, and helpers to read what the
// service under test wrote (its output lines, its note log).
//
//   GET /pic/<any>            200, PICTURE_BYTES bytes of picture_body()
//   GET /bytes/<n>/<any>      200, n bytes
//   GET /status/<code>/<any>  that status, with a picture body
//   GET /redirect/<any>       302 to /pic/<any>.gif
//   GET /held/<any>           200 with a picture, sent only once release(path) was called
// Every request is recorded with its User-Agent and Referer.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace mosslet::testing {

inline constexpr size_t PICTURE_BYTES = 300;

inline std::string picture_body(size_t n = PICTURE_BYTES) {
  std::string body = "\x89PNG\r\n\x1a\n";
  while (body.size() < n) body.push_back(static_cast<char>('a' + body.size() % 26));
  body.resize(n);
  return body;
}

class FakePictureServer {
 public:
  struct Seen {
    std::string path;
    std::string user_agent;
    std::string referer;
  };

  FakePictureServer() {
    auto& svr = http_.server();
    svr.Get("/pic/.*", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(picture_body(), "image/png");
    });
    svr.Get(R"(/bytes/(\d+)/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(picture_body(std::stoul(req.matches[1].str())), "image/png");
    });
    svr.Get(R"(/status/(\d+)/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = std::stoi(req.matches[1].str());
      res.set_content(picture_body(), "image/png");
    });
    svr.Get("/redirect/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("/pic/" + req.matches[1].str() + ".gif");
    });
    svr.Get("/held/.*", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(30), [&] { return releasing_all_ || released_.count(req.path) > 0; });
      res.set_content(picture_body(), "image/png");
    });
    http_.start();
  }

  ~FakePictureServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      releasing_all_ = true;
    }
    cv_.notify_all();
  }

  [[nodiscard]] std::string url(const std::string& path) const { return http_.url(path); }

  [[nodiscard]] std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  [[nodiscard]] size_t hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& s : seen_) n += s.path == path ? 1 : 0;
    return n;
  }

  // Waits until a request for path has arrived (and is being held when under /held/).
  bool wait_for_request(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& s : seen_) {
        if (s.path == path) return true;
      }
      return false;
    });
  }

  void release(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_.insert(path);
    }
    cv_.notify_all();
  }

 private:
  void record(const httplib::Request& req) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back({req.path, req.get_header_value("User-Agent"), req.get_header_value("Referer")});
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::set<std::string> released_;
  bool releasing_all_ = false;
  LoopbackServer http_;  // last: stopped first, while the members above still live
};

// Records of the note log, in file order (unparsable lines skipped).
inline std::vector<Json> read_records(const std::filesystem::path& log) {
  std::vector<Json> records;
  for (const auto& line : split_lines(read_file(log))) {
    if (auto j = parse_json(line); j && j->is_object()) records.push_back(std::move(*j));
  }
  return records;
}

inline std::vector<Json> records_of(const std::filesystem::path& log, const std::string& id) {
  std::vector<Json> out;
  for (auto& r : read_records(log)) {
    if (r.value("id", "") == id) out.push_back(std::move(r));
  }
  return out;
}

// Number of times needle occurs in the service's standard output so far.
inline size_t count_in_output(const ServerProcess& server, const std::string& needle) {
  std::string out = server.stdout_text();
  size_t n = 0;
  for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) ++n;
  return n;
}

// The last line of the service's output that contains needle, or "".
inline std::string last_line_with(const ServerProcess& server, const std::string& needle) {
  std::string found;
  for (const auto& line : split_lines(server.stdout_text())) {
    if (line.find(needle) != std::string::npos) found = line;
  }
  return found;
}

// Polls the service's output until needle occurs at least `times` times.
inline bool wait_for_output(const ServerProcess& server, const std::string& needle, size_t times = 1,
                            std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (count_in_output(server, needle) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Names in a directory, sorted.
inline std::vector<std::string> file_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mosslet::testing
