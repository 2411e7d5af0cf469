/*
 * Runs batches of tasks on a fixed set of threads, and can hold a batch back until an HTTP answer
 * is finished. submit queues a batch, one worker takes it whole and runs its tasks in order.
 * wait_idle watches both the queue and the count of batches in hand, which share one mutex with
 * the stop flag.
 */
#include "service/background.h"

#include <httplib.h>

#include <exception>
#include <memory>

#include "store/log.h"

namespace mosslet {

BackgroundWorkers::BackgroundWorkers(size_t threads) {
  if (threads == 0) threads = 1;
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker_loop(); });
}

BackgroundWorkers::~BackgroundWorkers() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
    // Batches not yet started are dropped; one already running finishes before join returns.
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
      // Raised under the same lock that pops the batch, so wait_idle cannot find the queue empty
      // and the count zero while a batch is in hand.
      ++running_;
    }
    for (auto& task : batch) {
      try {
        task();
      } catch (const std::exception& e) {
        log_error(std::string("background task failed: ") + e.what());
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
  // Shared ownership keeps the text alive for the provider, which httplib calls after this
  // function has returned.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string content_type = res.get_header_value("Content-Type");
  auto tasks = std::make_shared<std::vector<BackgroundWorkers::Task>>(std::move(batch));
  res.set_content_provider(
      body->size(), content_type,
      [body](size_t offset, size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, length);
        return true;
      },
      // Called once the answer has been written (or the client went away): the capture
      // is stored either way, so its downloads still run.
      [&workers, tasks](bool) { workers.submit(std::move(*tasks)); });
}

}  // namespace mosslet
