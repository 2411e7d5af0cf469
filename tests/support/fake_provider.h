#pragma once
// A loopback stand-in for the chat-completions provider. It records every request it
// gets and answers with what the test set (per path, or one answer for every path). It
// can hold its answers until the test releases them, to play a slow provider.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mosslet::testing {

class FakeProvider {
 public:
  struct Answer {
    Answer(int s = 200, std::string b = {}, std::string type = "application/json", std::string loc = {})
        : status(s), body(std::move(b)), content_type(std::move(type)), location(std::move(loc)) {}
    int status;
    std::string body;
    std::string content_type;
    std::string location;  // Location header, for redirects
    // When set, the last trickle_bytes bytes of the body follow one at a time, each after
    // a pause of trickle_every (a provider that sends slowly but never stops).
    size_t trickle_bytes = 0;
    std::chrono::milliseconds trickle_every{0};
  };

  struct Received {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;

    [[nodiscard]] std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
  };

  // A 200 answer whose first choice holds content.
  [[nodiscard]] static Answer summary(const std::string& content) {
    nlohmann::ordered_json body = {
        {"id", "chatcmpl-1"},
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
    return Answer(200, body.dump());
  }

  FakeProvider() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake provider cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake provider did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~FakeProvider() {
    release();
    server_.stop();
    thread_.join();
  }

  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The answer for every path without one of its own.
  void answer(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    default_ = std::move(a);
  }
  void answer_at(const std::string& path, Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    by_path_[path] = std::move(a);
  }

  // From now on requests wait (at most a minute) before they are answered.
  void hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

  // Waits until at least n requests have arrived. False after the timeout.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
  }

  [[nodiscard]] std::vector<Received> received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu_);
    received_.push_back(Received{req.method, req.path, req.headers, req.body});
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::minutes(1), [this] { return !held_; });
    auto it = by_path_.find(req.path);
    const Answer& a = it == by_path_.end() ? default_ : it->second;
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    if (a.trickle_bytes == 0) {
      res.set_content(a.body, a.content_type.c_str());
      return;
    }
    const std::string body = a.body;
    const size_t at_once = body.size() - std::min(body.size(), a.trickle_bytes);
    const auto pause = a.trickle_every;
    res.set_content_provider(body.size(), a.content_type.c_str(),
                             [body, at_once, pause](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < at_once) return sink.write(body.data(), at_once);
                               std::this_thread::sleep_for(pause);
                               return sink.write(body.data() + offset, 1);
                             });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  Answer default_;
  std::map<std::string, Answer> by_path_;
  std::vector<Received> received_;
};

}  // namespace mosslet::testing
