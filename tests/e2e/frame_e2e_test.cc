// Black-box tests of the service frame against `mosslet serve`.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/loopback_server.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::ServerProcess;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Runs the real server binary on a temporary base directory and checks what surrounds the single
// features: start-up output, choice of the log, request headers, parameter checks, static files
// and exit codes. Tests lay out files under base() before constructing ServerProcess, so they are
// in place when it starts. Those that check the printed output stop the server first, so they read
// it whole. banner() and boot_lines() hold the expected text, and expect_lines_start_with()
// compares it in the order given. The command-line test forks the binary itself, as those runs
// should end without serving.
class FrameE2eTest : public ::testing::Test {
 protected:
  fs::path base() const { return dir_.path() / "base"; }
  TempDir dir_;

  std::vector<std::string> banner(int port) const {
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    return {
        std::string(50, '='),
        "  Mosslet.md Server v2.0",
        std::string(50, '='),
        "  📝 Mosslet file: " + log_file(),
        "  🌐 Server: " + url,
        "  👀 Preview: " + url + "/preview",
        "  ✏️ Write: " + url + "/write",
        "  💚 Health: " + url + "/health",
        std::string(50, '='),
    };
  }
  // Holds for a first start alone: a log that already exists changes the "Created new" line, and
  // one with notes changes the counts.
  std::vector<std::string> boot_lines() const {
    return {
        "[BOOT] Created new mosslet.jsonl: " + log_file(),
        "[BOOT] mosslet.jsonl service started",
        "[BOOT] Base directory: " + base().string(),
        "[BOOT] Data directory: " + (base() / "data").string(),
        "[BOOT] Mosslet file: " + log_file(),
        "[BOOT] Images directory: " + (base() / "data" / "mosslet").string(),
        "[Indexer] LWW built. Active: 0, Deleted: 0",
    };
  }
  std::string log_file() const { return (base() / "data" / "mosslet.jsonl").string(); }
};

// Lines after the expected ones are ignored. The size check is fatal because the loop indexes
// lines by the expected count; it leaves this helper, not the calling test.
void expect_lines_start_with(const std::string& text, const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> want;
  for (const auto& part : parts) want.insert(want.end(), part.begin(), part.end());
  const std::vector<std::string> lines = testing::split_lines(text);
  ASSERT_GE(lines.size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << "line " << i;
}

// A port chosen by the system (the harness starts every server with --port 0) is known
// only once bound: the banner then follows the boot lines and names that port.
TEST_F(FrameE2eTest, BannerBootLinesAndHealth) {
  ServerProcess server(base());
  auto res = server.client()->Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"status":"ok","version":"2.0.0","server_type":"local","mosslet_size":0,"mosslet_size_mb":0.0})");
  EXPECT_EQ(server.stop(SIGTERM), 0);
  expect_lines_start_with(server.stdout_text(), {boot_lines(), banner(server.port())});
}

// A fixed port shows in the banner before the boot lines. The port is held by another
// listener, so the run ends after its boot lines without ever listening.
TEST_F(FrameE2eTest, FixedPortBannerComesFirstAndABusyPortEndsTheRun) {
  // Declared before the server and so destroyed after it: the port stays taken for the whole run.
  testing::LoopbackServer holder;
  holder.start();
  ServerProcess::Options options;
  options.extra_args = {"--port", std::to_string(holder.port())};
  // This run never listens, so the harness must not wait for it to.
  options.wait_listening = false;
  ServerProcess server(base(), options);
  for (int i = 0; i < 3000 && !server.exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Expects the exit code 1 of a run that ended by itself within the 3000 * 10 ms = 30 seconds
  // above; the signal is for one that is still going, which then fails the check.
  EXPECT_EQ(server.stop(SIGKILL), 1);
  expect_lines_start_with(server.stdout_text(), {banner(holder.port()), boot_lines()});
  const std::string out = server.stdout_text();
  EXPECT_EQ(out.find("Server: http://"), out.rfind("Server: http://")) << "one banner only";
  EXPECT_NE(server.stderr_text().find("[BOOT ERROR] cannot listen on 127.0.0.1:" + std::to_string(holder.port())),
            std::string::npos)
      << server.stderr_text();
}

TEST_F(FrameE2eTest, HealthReportsTheLogSizeInMegabytes) {
  // 1572864 is 1.5 * 1048576, so a megabyte here is 1024 * 1024 bytes. Blank lines hold no notes,
  // yet they count, since the size is that of the file.
  write_file(base() / "data" / "mosslet.jsonl", std::string(1572864, '\n'));
  ServerProcess server(base());
  auto res = server.client()->Get("/health");
  ASSERT_TRUE(res);
  auto body = nlohmann::ordered_json::parse(res->body);
  EXPECT_EQ(body["mosslet_size"], 1572864);
  EXPECT_EQ(body["mosslet_size_mb"], 1.5);
}

TEST_F(FrameE2eTest, LegacyLogIsMigratedOnceAndTheNextStartUsesTheCopy) {
  write_file(base() / "mosslet.jsonl",
             "{\"type\":\"create\",\"id\":\"a\",\"created_at\":100,\"updated_at\":100}\n");
  const std::string file = (base() / "data" / "mosslet.jsonl").string();
  {
    ServerProcess server(base());
    server.stop();
    std::string out = server.stdout_text();
    EXPECT_NE(out.find("[BOOT] Reused legacy mosslet.jsonl: " + (base() / "mosslet.jsonl").string() +
                       " -> " + file + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("[Indexer] LWW built. Active: 1, Deleted: 0"), std::string::npos);
  }
  // data/ now has a log, and that must be used without going back to the one in the base
  // directory.
  ServerProcess again(base());
  again.stop();
  EXPECT_NE(again.stdout_text().find("[BOOT] Using existing mosslet.jsonl: " + file), std::string::npos);
}

TEST_F(FrameE2eTest, DirectoryAtTheLogPathIsABootErrorAndTheServiceStillAnswers) {
  fs::create_directories(base() / "data" / "mosslet.jsonl");
  ServerProcess server(base());
  auto res = server.client()->Get("/health");
  ASSERT_TRUE(res);
  server.stop();
  std::string out = server.stdout_text();
  EXPECT_NE(out.find("[BOOT ERROR] mosslet.jsonl path is not a file: " +
                     (base() / "data" / "mosslet.jsonl").string() + "\n"),
            std::string::npos);
  // Neither line may appear: start-up gives up on the log and reports no index, while the HTTP
  // side still runs.
  EXPECT_EQ(out.find("[BOOT] mosslet.jsonl service started"), std::string::npos);
  EXPECT_EQ(out.find("[Indexer]"), std::string::npos);
}

TEST_F(FrameE2eTest, CorsAndPrivateNetworkHeaders) {
  ServerProcess server(base());
  auto cli = server.client();
  struct Case {
    std::string method;
    httplib::Headers headers;
    bool allow_origin;
    bool private_network;
  };
  // The private-network header goes to extension origins without being asked for, and to other
  // origins when the request header is exactly "true"; "TRUE" is not enough. Spaces before the
  // origin must not hide the extension scheme, and without an Origin neither header is expected.
  const Case cases[] = {
      {"OPTIONS", {{"Origin", "chrome-extension://abcdef"}, {"Access-Control-Request-Method", "POST"}}, true, true},
      {"OPTIONS", {{"Origin", "https://example.com"}, {"Access-Control-Request-Method", "GET"},
                   {"Access-Control-Request-Private-Network", "true"}}, true, true},
      {"OPTIONS", {{"Origin", "https://example.com"}, {"Access-Control-Request-Method", "GET"},
                   {"Access-Control-Request-Private-Network", "TRUE"}}, true, false},
      {"OPTIONS", {{"Origin", "https://example.com"}, {"Access-Control-Request-Method", "GET"}}, true, false},
      {"GET", {{"Origin", "chrome-extension://abcdef"}}, true, true},
      {"GET", {{"Origin", "  chrome-extension://x"}}, true, true},
      {"GET", {}, false, false},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = "/health";
    req.headers = c.headers;
    auto res = cli->send(req);
    ASSERT_TRUE(res);
    SCOPED_TRACE(c.method + " " + (c.headers.count("Origin") ? c.headers.find("Origin")->second : ""));
    EXPECT_EQ(res->status, 200);
    // Comparing with the flag tests both ways: a missing header reads as an empty string, so false
    // demands that the value is not there.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin") == "*", c.allow_origin);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network") == "true", c.private_network);
  }
  // The preflight never reaches the route: a POST-only path answers it too.
  httplib::Request pre;
  pre.method = "OPTIONS";
  pre.path = "/mosslet";
  pre.headers = {{"Origin", "https://example.com"}, {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "content-type"}};
  auto res = cli->send(pre);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Headers"), "content-type");
}

TEST_F(FrameE2eTest, UnknownPathsWrongMethodsAndBadParameters) {
  ServerProcess server(base());
  auto cli = server.client();
  struct Case {
    std::string method, path;
    int status;
  };
  // limit=0 and limit=101 test both edges of the range, and the long number does not fit in 64
  // bits, yet must give 422 and not a server error. OPTIONS without Origin and
  // Access-Control-Request-Method is no preflight, so it gets 405 like other unsupported methods.
  const Case cases[] = {
      {"GET", "/nothing-here", 404},
      {"GET", "/mosslet/local", 405},
      {"POST", "/health", 405},
      {"DELETE", "/api/entries", 405},
      {"GET", "/api/entries?limit=0", 422},
      {"GET", "/api/entries?limit=101", 422},
      {"GET", "/api/entries?page=0", 422},
      {"GET", "/api/entries?page=abc", 422},
      {"GET", "/api/entries?limit=99999999999999999999999", 422},
      {"GET", "/api/entries?show_deleted=maybe", 422},
      {"GET", "/api/entry/", 404},
      {"OPTIONS", "/health", 405},
  };
  for (const auto& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = cli->send(req);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    if (c.status == 422) {
      auto body = nlohmann::json::parse(res->body);
      // Cuts the parameter name out of the path: "/api/entries?limit=0" gives "limit=0", then
      // "limit", which the error must name.
      std::string param = c.path.substr(c.path.find('?') + 1);
      param = param.substr(0, param.find('='));
      EXPECT_EQ(body["detail"][0]["loc"][1], param) << res->body;
    }
  }
}

TEST_F(FrameE2eTest, BodiesAreJsonWhateverTypeTheyDeclare) {
  ServerProcess server(base());
  auto cli = server.client();
  // The length and the "&a=b" inside matter: reading the body as form fields, or with a small
  // limit for forms, would break the JSON.
  const std::string body = "{\"content\":\"" + std::string(20000, 'x') + "&a=b\"}";
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "application/json"}) {
    auto res = cli->Post("/mosslet/local", body, type);
    ASSERT_TRUE(res) << type;
    EXPECT_EQ(res->status, 200) << type << " " << res->body;
    EXPECT_NE(res->body.find("\"ok\":true"), std::string::npos) << type << " " << res->body;
  }
}

TEST_F(FrameE2eTest, StaticMountsNeverServeOutsideTheirDirectory) {
  fs::path images = base() / "data" / "mosslet";
  write_file(images / "pic.png", "PNG");
  // A real file one level above images, so the 404 for /images/../mosslet.jsonl is a refusal and
  // not a missing file.
  write_file(base() / "data" / "mosslet.jsonl", "");
  write_file(dir_.path() / "secret.txt", "secret");
  write_file(base() / "resources" / "old.png", "OLD");
  fs::create_directories(images / "sub");
  write_file(images / "sub" / "inner.png", "INNER");
  // This link and the next lead to a file that exists outside images, so the test fails if links
  // are followed out of it.
  fs::create_symlink(dir_.path() / "secret.txt", images / "link.txt");
  fs::create_directory_symlink(dir_.path(), images / "dirlink");
  ServerProcess server(base());
  auto cli = server.client();
  // Besides plain names: the same climb written as "..", with encoded dots and with an encoded
  // slash, an absolute path after a double slash, links, an encoded null byte and bare
  // directories. Each of these must give 404.
  const std::pair<std::string, int> cases[] = {
      {"/images/pic.png", 200},
      {"/images/sub/inner.png", 200},
      {"/resources/old.png", 200},
      {"/images/missing.png", 404},
      {"/images/../mosslet.jsonl", 404},
      {"/images/%2e%2e/mosslet.jsonl", 404},
      {"/images/%2e%2e%2fmosslet.jsonl", 404},
      {"/images/sub/../../mosslet.jsonl", 404},
      {"/images/..%2f..%2fsecret.txt", 404},
      {"/images//etc/passwd", 404},
      {"/images/link.txt", 404},
      {"/images/dirlink/secret.txt", 404},
      {"/images/pic.png%00.txt", 404},
      {"/images/", 404},
      {"/images/sub", 404},
  };
  for (const auto& [path, status] : cases) {
    auto res = cli->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    EXPECT_EQ(res->body.find("secret"), std::string::npos) << path;
  }
  auto png = cli->Get("/images/pic.png");
  EXPECT_EQ(png->body, "PNG");
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
}

TEST_F(FrameE2eTest, CommandLineRefusesUnknownFlags) {
  // The first element spells out its type so that the list can be deduced; the copy by value
  // leaves args writable for data().
  for (std::vector<std::string> args : {std::vector<std::string>{"serve", "--bogus"},
                                        {"serve", "--port", "notaport"},
                                        {"serve", "--port"},
                                        {"--nope"}}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      // execv takes non-const pointers and needs a null at the end. They point into args, which
      // lives until the program is replaced.
      std::vector<char*> argv = {const_cast<char*>(MOSSLET_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(MOSSLET_BINARY, argv.data());
      // Reached if execv fails. _Exit leaves without running the test program's exit handlers in
      // the child, and 127 cannot be taken for the expected 2.
      std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << args.back();
  }
}

}  // namespace
}  // namespace mosslet
