/*
 * Checks the background pool alone, then together with a real HTTP server on the loopback
 * interface. The pool tests submit batches directly and use wait_idle before looking at the
 * results. The server tests register routes, call start(), and then watch from the client side
 * when, or whether, the tasks handed to run_after_response begin. Atomics carry the outcome from
 * the worker thread back to the test.
 */
#include "service/http/background.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/http/api_error.h"
#include "support/loopback_server.h"

namespace mosslet {
namespace {

using namespace std::chrono_literals;

// Polls pred every millisecond until it holds or the time is up.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  // The condition is tested before the clock, so it is evaluated at least once even with a limit
  // of zero.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Needs two threads: with one, the first batch would hold the only worker until its wait timed
// out.
TEST(BackgroundWorkersTest, BatchRunsInOrderWhileAnotherBatchRunsAlongside) {
  BackgroundWorkers workers(2);
  std::mutex mu;
  std::condition_variable cv;
  bool b_started = false;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(what);
  };
  // a1 can only finish once the other batch has run: the two batches must overlap, and a2
  // must still wait for a1.
  workers.submit({[&] {
                    std::unique_lock<std::mutex> lock(mu);
                    // Waiting releases mu, which lets the other batch record itself. The predicate
                    // also covers that batch having run first, and the time limit turns a missing
                    // overlap into a failed comparison instead of a hang.
                    bool met = cv.wait_for(lock, 10s, [&] { return b_started; });
                    seen.push_back(met ? "a1 after b1" : "a1 timed out");
                  },
                  [&] { note("a2"); }});
  workers.submit({[&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      b_started = true;
      seen.push_back("b1");
    }
    cv.notify_all();
  }});
  // Must come before seen is read without the lock. The tasks also refer to locals that are
  // destroyed before workers is.
  workers.wait_idle();
  EXPECT_EQ(seen, (std::vector<std::string>{"b1", "a1 after b1", "a2"}));
}

TEST(BackgroundWorkersTest, ThrowingTaskDoesNotStopItsBatch) {
  BackgroundWorkers workers(1);
  std::atomic<int> after{0};
  // With a single worker the count can reach 1 only if the same thread survives the exception and
  // goes on with the batch.
  workers.submit({[] { throw std::runtime_error("boom"); }, [&] { ++after; }});
  workers.wait_idle();
  EXPECT_EQ(after.load(), 1);
}

// Routes must be added and the exception handler installed before the server runs, so tests call
// route() first and start() last.
class RunAfterResponseTest : public ::testing::Test {
 protected:
  // One server thread and one worker: requests and their batches are handled strictly one
  // after another, so a marker task that ran proves every earlier batch had its chance.
  BackgroundWorkers workers_{1};
  // Declared after workers_ and so destroyed before it, because release callbacks of responses
  // keep a reference to the pool.
  testing::LoopbackServer http_;

  // The server calls this factory when it begins to listen and owns the queue it returns, so it
  // has to be set before start().
  void SetUp() override { http_.server().new_task_queue = [] { return new httplib::ThreadPool(1); }; }

  // The route wrapper of the service: ApiError becomes an envelope answer, anything else
  // the plain-text 500 of the exception handler.
  void route(const std::string& path, std::function<void(httplib::Response&)> handler) {
    http_.server().Get(path, [handler](const httplib::Request&, httplib::Response& res) {
      try {
        handler(res);
      } catch (const ApiError& e) {
        // If the handler had already called run_after_response, this fills res.body again, and
        // that is how the release callback recognizes a replaced answer and drops the tasks.
        send_json(res, e.body(), e.status());
      }
    });
  }

  void start() {
    http_.server().set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          res.status = 500;
          res.set_content("Internal Server Error", "text/plain; charset=utf-8");
        });
    http_.start();
  }
};

// The client reads a little and then stops, which leaves the server blocked in the middle of its
// write. Tasks must stay unstarted during the pause and start once the client has drained the
// rest.
TEST_F(RunAfterResponseTest, TasksStartOnlyAfterTheWholeAnswerWasSent) {
  constexpr size_t BODY_BYTES = size_t{32} << 20;  // far more than the socket buffers hold
  std::atomic<bool> started{false};
  route("/big", [&](httplib::Response& res) {
    res.set_content(std::string(BODY_BYTES, 'x'), "application/octet-stream");
    run_after_response(workers_, res, {[&] { started = true; }});
  });
  start();

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // A small receive buffer, set before connecting so that it applies from the handshake on, limits
  // how much the kernel takes in while the test is not reading.
  int small = 64 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(http_.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Asking for the connection to be closed makes recv return 0 after the answer, which ends the
  // read loop below.
  const std::string request = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

  std::vector<char> buf(1 << 16);
  size_t received = 0;
  ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
  ASSERT_GT(n, 0);
  received += static_cast<size_t>(n);
  // The server is now stuck writing the rest: no task may have started.
  EXPECT_FALSE(eventually([&] { return started.load(); }, 300ms));

  while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) received += static_cast<size_t>(n);
  ::close(fd);
  // Strictly greater, because the count includes the status line and headers.
  EXPECT_GT(received, BODY_BYTES);
  // The response is destroyed slightly after its last byte is sent, so the flag is polled rather
  // than read once.
  EXPECT_TRUE(eventually([&] { return started.load(); }));
}

TEST_F(RunAfterResponseTest, AnswerIsSentUnchanged) {
  route("/json", [&](httplib::Response& res) {
    send_json(res, Json::object({{"ok", true}}), 201);
    run_after_response(workers_, res, {[] {}});
  });
  start();
  httplib::Client cli("127.0.0.1", http_.port());
  auto res = cli.Get("/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "{\"ok\":true}");
  // A second header would appear if the original were not erased before the provider setter adds
  // its own.
  EXPECT_EQ(res->get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
}

// Covers a failure before anything is queued, and both ways of replacing an answer afterwards: the
// envelope from route() and the plain 500 of the exception handler.
TEST_F(RunAfterResponseTest, HandlerThatFailsRunsNoneOfItsTasks) {
  std::atomic<int> ran{0};
  auto queue = [&](httplib::Response& res) {
    send_json(res, Json::object({{"ok", true}}));
    run_after_response(workers_, res, {[&] { ++ran; }});
  };
  struct Case {
    const char* path;
    std::function<void(httplib::Response&)> handler;
    int status;
  };
  const Case cases[] = {
      {"/fails-before", [&](httplib::Response&) { throw std::runtime_error("before"); }, 500},
      {"/api-error-after",
       [&](httplib::Response& res) {
         queue(res);
         throw ApiError(500, ErrorCode::WriteError, "after");
       },
       500},
      {"/failure-after",
       [&](httplib::Response& res) {
         queue(res);
         throw std::runtime_error("after");
       },
       500},
  };
  for (const Case& c : cases) route(c.path, c.handler);
  // A task that must not run gives nothing to wait for, and wait_idle alone could return before a
  // late submit. The marker request comes last, so its task having run shows that earlier batches
  // would have run too.
  std::atomic<bool> marker{false};
  route("/marker", [&](httplib::Response& res) {
    send_json(res, Json::object());
    run_after_response(workers_, res, {[&] { marker = true; }});
  });
  start();

  httplib::Client cli("127.0.0.1", http_.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = cli.Get(c.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
  }
  ASSERT_TRUE(cli.Get("/marker"));
  ASSERT_TRUE(eventually([&] { return marker.load(); }));
  workers_.wait_idle();
  EXPECT_EQ(ran.load(), 0);
}

}  // namespace
}  // namespace mosslet
