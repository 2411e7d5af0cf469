#include "service/http/background.h"

#include <httplib.h>

#include <exception>
#include <memory>

#include "base/console_log.h"

namespace mosslet {

BackgroundWorkers::BackgroundWorkers(size_t threads) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

BackgroundWorkers::~BackgroundWorkers() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void BackgroundWorkers::submit(std::vector<Task> batch) {
  if (batch.empty()) return;
  {
    MutexLock lock(&mu_);
    if (stopping_) return;
    queue_.push_back(std::move(batch));
  }
  cv_.notify_one();
}

void BackgroundWorkers::wait_idle() {
  MutexLock lock(&mu_);
  while (!queue_.empty() || running_ > 0) idle_cv_.wait(mu_);
}

void BackgroundWorkers::worker_loop() {
  for (;;) {
    std::vector<Task> batch;
    {
      MutexLock lock(&mu_);
      while (!stopping_ && queue_.empty()) cv_.wait(mu_);
      if (stopping_) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    for (auto& task : batch) {
      try {
        task();
      } catch (const std::exception& e) {
        log_error(std::string("background task failed: ") + e.what());
      } catch (...) {
        log_error("background task failed: non-standard exception");
      }
    }
    {
      MutexLock lock(&mu_);
      --running_;
    }
    idle_cv_.notify_all();
  }
}

void run_after_response(BackgroundWorkers& workers, httplib::Response& res,
                        std::vector<BackgroundWorkers::Task> batch) {
  if (batch.empty()) return;
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string content_type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");  // the provider setters add it again
  auto tasks = std::make_shared<std::vector<BackgroundWorkers::Task>>(std::move(batch));
  httplib::Response* answer = &res;
  // Runs when the response is destroyed, after it was written (or the client went away:
  // the work it stands for is done either way, so its tasks still run). When a failure
  // after this call replaced the answer by a body of its own, the provider was never used
  // and the tasks are dropped with it.
  auto release = [&workers, tasks, answer](bool) {
    if (!answer->body.empty()) return;
    workers.submit(std::move(*tasks));
  };
  if (body->empty()) {
    res.set_chunked_content_provider(
        content_type,
        [](size_t, httplib::DataSink& sink) {
          sink.done();
          return true;
        },
        release);
    return;
  }
  res.set_content_provider(
      body->size(), content_type,
      [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      },
      release);
}

}  // namespace mosslet
