/*
 * Runs the HTTP service inside the test process and checks how it starts, stops and logs. serve()
 * blocks until an exit is requested, so a run that should serve gets its own thread, while the
 * test thread polls the run's atomics, calls request_exit() and joins before the run is destroyed.
 * Port 0 avoids clashes with ports already in use. Log lines are compared through captured stdout
 * and stderr, so capturing has to begin before serve() does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "service/http/service.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(ServiceRunTest, StopAndStartInOneProcessRunsTheStartUpStepEachTime) {
  TempDir dir;
  ServiceContext ctx(dir.path() / "base");
  ::testing::internal::CaptureStdout();
  for (int round = 0; round < 2; ++round) {
    // Port 0: the system chooses, and the run names the port it bound.
    ServiceRun run(ctx, "127.0.0.1", 0, false);
    std::atomic<int> announced{0};
    run.set_on_listening([&announced](int port) { announced = port; });
    std::thread t([&] { EXPECT_TRUE(run.serve()); });
    // Waits at most 5 s (500 times 10 ms). serve() stores bound_port_ before it calls the
    // callback, so once announced is non-zero bound_port() is set as well.
    for (int i = 0; i < 500 && announced == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int port = run.bound_port();
    EXPECT_GT(port, 0);
    EXPECT_EQ(announced, port);
    httplib::Client cli("127.0.0.1", port);
    bool answered = false;
    // The port is announced before the accept loop starts, so an early request may fail and is
    // tried again.
    for (int i = 0; i < 500 && !answered; ++i) {
      auto res = cli.Get("/health");
      answered = res && res->status == 200;
      if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(answered);
    run.request_exit();
    t.join();
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_of(out, "[BOOT] mosslet.jsonl service started\n"), 2u);
  EXPECT_EQ(count_of(out, "[Indexer] LWW built. Active: 0, Deleted: 0\n"), 2u);
  // Both rounds share one base directory: the first creates the note log, and the second finds it
  // there, still empty.
  EXPECT_EQ(count_of(out, "[BOOT] Created new mosslet.jsonl"), 1u);
  EXPECT_EQ(count_of(out, "[BOOT] Keeping existing empty mosslet.jsonl"), 1u);
}

TEST(ServiceRunTest, EachMissingPageLibraryIsWarnedAboutWithItsPath) {
  TempDir dir;
  const auto static_dir = dir.path() / "static";
  const std::string markdown = (static_dir / "vendor/markdown-it/markdown-it.min.js").string();
  const std::string highlight = (static_dir / "vendor/highlight.js/highlight.js").string();
  const std::string style = (static_dir / "vendor/highlight.js/styles/github.min.css").string();
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "[WARN] Page libraries missing: " + markdown + "\n[WARN] Page libraries missing: " + highlight +
               "\n[WARN] Page libraries missing: " + style + "\n"},
      {{markdown, style}, "[WARN] Page libraries missing: " + highlight + "\n"},
      {{markdown, highlight, style}, ""},
  };
  for (const Case& c : cases) {
    // Each case starts without libraries; otherwise files of the case before would hide a warning.
    std::filesystem::remove_all(static_dir);
    for (const auto& file : c.present) testing::write_file(file, "x");
    ::testing::internal::CaptureStdout();
    _warn_missing_page_libraries(static_dir);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
  }
  // A directory where the file should be is not the library.
  std::filesystem::remove(markdown);
  // The last case left the other two libraries in place, so this path alone is reported.
  std::filesystem::create_directories(markdown);
  ::testing::internal::CaptureStdout();
  _warn_missing_page_libraries(static_dir);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[WARN] Page libraries missing: " + markdown + "\n");
}

// serve() tests the exit flag before anything else, so it returns ahead of the start-up step and
// never binds.
TEST(ServiceRunTest, ExitRequestedBeforeTheRunStartsEndsIt) {
  TempDir dir;
  ServiceContext ctx(dir.path() / "base");
  ServiceRun run(ctx, "127.0.0.1", 0, false);
  run.request_exit();
  std::thread t([&] { run.serve(); });
  t.join();  // returns without serving
  EXPECT_FALSE(run.is_listening());
}

TEST(ServiceRunTest, ExitRequestedRightAfterTheThreadStartsStillStopsTheRun) {
  TempDir dir;
  ServiceContext ctx(dir.path() / "base");
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 20; ++i) {
    ServiceRun run(ctx, "127.0.0.1", 0, false);
    std::thread t([&] { run.serve(); });
    // Even rounds ask at once and odd ones after 1, 3, ... 19 ms, so requests can land before the
    // bind, between bind and accept loop, or while serving. A lost request would hang the join.
    if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(i));
    run.request_exit();
    t.join();
  }
  (void)::testing::internal::GetCapturedStdout();
}

// Two services on one port would split the connections between them: the second one
// must fail to listen, and say that the port is taken.
TEST(ServiceRunTest, SecondRunOnTheSamePortCannotListen) {
  TempDir dir;
  ServiceContext ctx(dir.path() / "base");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ServiceRun first(ctx, "127.0.0.1", 0, false);
  std::thread t([&] { EXPECT_TRUE(first.serve()); });
  for (int i = 0; i < 500 && !first.is_listening(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(first.is_listening());
  const int port = first.bound_port();
  ServiceRun second(ctx, "127.0.0.1", port, false);
  // Needs no thread: the failed bind makes serve() return at once. The errno comes from the
  // separate bind tried in bind_error().
  EXPECT_FALSE(second.serve());
  EXPECT_EQ(second.listen_error(), EADDRINUSE);
  first.request_exit();
  t.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("[BOOT ERROR] cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                     std::strerror(EADDRINUSE) + "\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace mosslet
