// LAN pairing against the real binary: `mosslet pair`, the pairing route, and the peer
// rules tried for real from another network namespace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "base/text.h"
#include "service/access/lan_access.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;
using testing::TempDir;
using testing::read_file;
using testing::split_lines;
using testing::write_file;

// The preference directory ServerProcess gives the service (HOME under the base's parent).
fs::path prefs_of(const fs::path& base) { return base.parent_path() / "home" / ".config" / "MossletMd"; }

// status is the exit code when the command ended by itself, or 128 plus the signal number when a
// signal ended it; out holds only standard output.
struct PairRun {
  int status = -1;
  std::string out;
};

// `mosslet pair args...` with XDG_CONFIG_HOME at config_home; its exit status and output.
PairRun run_pair(const fs::path& config_home, const std::vector<std::string>& args, const fs::path& out_file) {
  // HOME becomes the parent of config_home, so with the paths used below both variables stay
  // inside the test's temporary directory.
  const std::string home = config_home.parent_path().string();
  const std::string config = config_home.string();
  std::vector<std::string> all = {MOSSLET_BINARY, "pair"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // execv wants a null-terminated array of mutable pointers. They point into the strings of `all`,
  // so `all` must not change or go out of scope before the exec.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // O_TRUNC lets a caller reuse out_file for several runs and still read only the last one.
    // Standard error is not redirected.
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) ::dup2(out, 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails. _Exit ends the child without running exit handlers or
    // flushing stdio buffers copied from the test process; 127 is the shell's code for a command
    // that could not be run.
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with 2 gives 2, and a death by SIGKILL (9) gives 137, so a crash cannot pass for one
  // of the small exit codes the tests expect.
  return PairRun{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(out_file)};
}

TEST(PairCommandE2eTest, PrintsTheTokenAndTheLinkMakingTheTokenOnce) {
  TempDir tmp;
  const fs::path config = tmp.path() / "home" / "config";
  PairRun first = run_pair(config, {"--port", "18555"}, tmp.path() / "out1");
  ASSERT_EQ(first.status, 0) << first.out;
  // The token is read from its file and not cut out of the output, so the comparisons below check
  // what is printed against what is stored.
  const std::optional<std::string> token = _read_lan_token(config / "MossletMd");
  ASSERT_TRUE(token);
  struct stat st{};
  ASSERT_EQ(::stat(_lan_token_path(config / "MossletMd").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> lines = split_lines(first.out);
  ASSERT_EQ(lines.size(), 2u) << first.out;
  EXPECT_EQ(lines[0], "Token: " + *token);
  // The host in the link depends on the machine, so only the parts around it are checked.
  EXPECT_TRUE(lines[1].starts_with("Link: http://")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(":18555/pair?token=" + *token)) << lines[1];

  // Without --port the link carries the default port 8124. The token must equal the first run's,
  // because a new one would cut off devices that are already paired.
  PairRun again = run_pair(config, {}, tmp.path() / "out2");
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(split_lines(again.out).at(0), "Token: " + *token);
  EXPECT_TRUE(split_lines(again.out).at(1).ends_with(":8124/pair?token=" + *token));

  // A port of zero, an option without its value and an unknown option are all usage errors with
  // exit status 2.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--port", "0"},
                                              std::vector<std::string>{"--port"},
                                              std::vector<std::string>{"--host", "x"}}) {
    EXPECT_EQ(run_pair(config, bad, tmp.path() / "out3").status, 2) << bad[0];
  }
  // The repeated run and the refused ones must all have left the stored token as it was.
  EXPECT_EQ(_read_lan_token(config / "MossletMd"), token);
}

// A service on all interfaces, reached over loopback: nothing asks for the token, and
// pairing works the same way it does from elsewhere.
TEST(LanPairingE2eTest, LoopbackPeersOfAnOpenServiceNeedNoToken) {
  TempDir tmp;
  const fs::path base = tmp.path() / "base";
  ServerProcess::Options options;
  options.extra_args = {"--host", "0.0.0.0"};
  ServerProcess server(base, options);
  // The token lives in the preference directory given to the service, so the 303 below also shows
  // that the test and the running service agree on it.
  const std::string token = _ensure_lan_token(prefs_of(base));

  auto cli = server.client();
  auto entries = cli->Get("/api/entries");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->status, 200);
  auto posted = cli->Post("/mosslet", R"({"content":"from this machine"})", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200) << posted->body;

  // Pairing stores the token in a cookie and redirects to /preview. The semicolon in the expected
  // prefix proves that the cookie value ends right after the token.
  auto paired = cli->Get(("/pair?token=" + token).c_str());
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->status, 303);
  EXPECT_EQ(paired->get_header_value("Location"), "/preview");
  EXPECT_TRUE(paired->get_header_value("Set-Cookie").starts_with("mosslet_lan=" + token + ";"));
  // Loopback peers need no token elsewhere, but /pair still checks the one it is given and sets no
  // cookie when it is wrong.
  auto refused = cli->Get("/pair?token=0123");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_FALSE(refused->has_header("Set-Cookie"));

  server.stop();
  EXPECT_EQ(server.stdout_text().find(token), std::string::npos) << "the token reached the log";
  // Shows that the pairing request was logged at all; without this, an empty log would satisfy the
  // check above.
  EXPECT_NE(server.stdout_text().find("/pair"), std::string::npos);
}

// Two network namespaces joined by a veth pair: the service listens on 0.0.0.0 in one,
// the client asks from the other, so the service sees a real peer from the network.
class LanPairingNetnsE2eTest : public ::testing::Test {
 protected:
  static constexpr const char* SERVER_ADDRESS = "10.213.7.1";

  void SetUp() override {
    // The process id keeps the names of parallel runs apart. Interface names use a two-letter
    // prefix because Linux allows them at most 15 characters.
    const std::string id = std::to_string(::getpid());
    server_ns_ = "mosslet-srv-" + id;
    client_ns_ = "mosslet-cli-" + id;
    const std::string server_if = "ms" + id;
    const std::string client_if = "mc" + id;
    const std::vector<std::string> steps = {
        "ip netns add " + server_ns_,
        "ip netns add " + client_ns_,
        "ip link add " + server_if + " type veth peer name " + client_if,
        "ip link set " + server_if + " netns " + server_ns_,
        "ip link set " + client_if + " netns " + client_ns_,
        "ip -n " + server_ns_ + " addr add " + SERVER_ADDRESS + "/24 dev " + server_if,
        "ip -n " + client_ns_ + " addr add 10.213.7.2/24 dev " + client_if,
        "ip -n " + server_ns_ + " link set lo up",
        "ip -n " + server_ns_ + " link set " + server_if + " up",
        "ip -n " + client_ns_ + " link set " + client_if + " up",
    };
    // Stops at the first step that fails, since the later ones build on it, and skips the test
    // instead of failing it on machines without the needed rights.
    for (const auto& step : steps) {
      if (std::system((step + " >/dev/null 2>&1").c_str()) != 0) {
        made_ = true;  // undo what was made
        GTEST_SKIP() << "cannot make network namespaces here (needs root and `ip netns`); failed: " << step;
      }
      made_ = true;
    }
  }

  // GoogleTest calls this after a skip in SetUp too, so a half-built setup is also removed.
  void TearDown() override {
    if (!made_) return;
    const std::string id = std::to_string(::getpid());
    // The link is found here only if SetUp stopped before moving this end away; otherwise the
    // command fails quietly and the link goes with its namespace. Deleting one end of a veth pair
    // removes the other.
    int ignored = std::system(("ip link del ms" + id + " >/dev/null 2>&1").c_str());
    ignored = std::system(("ip netns del " + server_ns_ + " >/dev/null 2>&1").c_str());
    ignored = std::system(("ip netns del " + client_ns_ + " >/dev/null 2>&1").c_str());
    (void)ignored;
  }

  // Runs fn on a thread that has joined the namespace ns.
  static void in_namespace(const std::string& ns, const std::function<void()>& fn) {
    std::string failure;
    // setns changes the network namespace of the calling thread alone. A short-lived thread
    // therefore leaves the test's main thread where it was, with nothing to switch back.
    std::thread t([&] {
      int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        // The error is carried out in a string because an ASSERT inside the lambda would only
        // leave the lambda. The join makes it safe to read without a lock.
        failure = "cannot join " + ns;
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      // Sockets opened by fn belong to the joined namespace. fn may capture the caller's locals by
      // reference, since join waits for it to finish.
      fn();
    });
    t.join();
    // ASSERT returns from this helper only, and the calling test goes on. A failed join then shows
    // up as missing answers in the size check on `seen`.
    ASSERT_EQ(failure, "");
  }

  std::string server_ns_;
  std::string client_ns_;
  bool made_ = false;
};

TEST_F(LanPairingNetnsE2eTest, PeerFromTheNetworkIsRefusedWithoutTheTokenAndServedWithIt) {
  TempDir tmp;
  const fs::path base = tmp.path() / "base";
  const std::string ns_path = "/run/netns/" + server_ns_;  // made before the fork
  ServerProcess::Options options;
  options.extra_args = {"--host", "0.0.0.0"};
  // The service listens in a namespace that the test process is not in, so the test does its own
  // waiting from the client side below.
  options.wait_ready = false;
  // Joins the server namespace before the binary starts, so its listening socket is created there.
  // If that fails the child exits with 126 and does not run the service in the wrong namespace.
  options.before_exec = [&ns_path] {
    int fd = ::open(ns_path.c_str(), O_RDONLY);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::_Exit(126);
  };
  ServerProcess server(base, options);
  const std::string token = _ensure_lan_token(prefs_of(base));
  const int port = server.port();

  struct Answer {
    // Zero is no HTTP status and stands for a request that got no answer.
    int status = 0;
    std::string body;
    std::string set_cookie;
  };
  auto ask = [port](const std::string& address, const std::string& method, const std::string& path,
                    const httplib::Headers& headers, const std::string& body = {}) {
    // A new client for each request makes the connection open on the calling thread, and so in the
    // namespace that thread has joined.
    httplib::Client cli(address, port);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(10);
    auto res = method == "GET" ? cli.Get(path.c_str(), headers)
                               : cli.Post(path.c_str(), headers, body, "text/plain");
    if (!res) return Answer{};
    return Answer{res->status, res->body, res->get_header_value("Set-Cookie")};
  };

  // Ready once anything answers from across the link.
  in_namespace(client_ns_, [&] {
    // Any status ends the wait, even the 401 that /health gives an unpaired peer. The 500 tries
    // with 20 ms between them allow at least 10 seconds.
    for (int i = 0; i < 500 && ask(SERVER_ADDRESS, "GET", "/health", {}).status == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Taken before the requests under test, so that the end of the test can look at just the lines
  // they added.
  const std::string log_before = read_file(base / "data" / "mosslet.jsonl");

  std::vector<std::pair<std::string, Answer>> seen;
  in_namespace(client_ns_, [&] {
    const httplib::Headers none;
    const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
    seen.emplace_back("health", ask(SERVER_ADDRESS, "GET", "/health", none));
    seen.emplace_back("entries", ask(SERVER_ADDRESS, "GET", "/api/entries", none));
    seen.emplace_back("preview", ask(SERVER_ADDRESS, "GET", "/preview", none));
    // The range is wide enough to cover any note the service could hold, so a delete that slipped
    // through would not be hidden by a narrow filter.
    seen.emplace_back("batch-delete", ask(SERVER_ADDRESS, "POST", "/mosslet/batch-delete", none,
                                          R"({"from":"2000-01-01 00:00","to":"2100-01-01 00:00"})"));
    seen.emplace_back("capture", ask(SERVER_ADDRESS, "POST", "/mosslet", none, R"({"content":"x"})"));
    seen.emplace_back("compact", ask(SERVER_ADDRESS, "POST", "/mosslet/compact", none, "{}"));
    seen.emplace_back("export", ask(SERVER_ADDRESS, "GET", "/api/export.zip", none));
    seen.emplace_back("restore", ask(SERVER_ADDRESS, "POST", "/mosslet/import-export", none, "PK"));
    // A bearer header is present but its token is wrong, so the header alone must not be enough.
    seen.emplace_back("wrong bearer", ask(SERVER_ADDRESS, "GET", "/api/entries",
                                          {{"Authorization", "Bearer " + std::string(64, 'a')}}));
    seen.emplace_back("bearer", ask(SERVER_ADDRESS, "GET", "/api/entries", bearer));
    seen.emplace_back("bearer capture", ask(SERVER_ADDRESS, "POST", "/mosslet", bearer, R"({"content":"paired"})"));
    seen.emplace_back("bearer export", ask(SERVER_ADDRESS, "GET", "/api/export.zip", bearer));
    seen.emplace_back("bad pairing", ask(SERVER_ADDRESS, "GET", "/pair?token=" + std::string(64, 'a'), none));
    Answer paired = ask(SERVER_ADDRESS, "GET", "/pair?token=" + token, none);
    seen.emplace_back("pairing", paired);
    // Keeps the name=value part and drops the attributes after the first semicolon, as a browser
    // does when it sends the cookie back.
    const std::string cookie = paired.set_cookie.substr(0, paired.set_cookie.find(';'));
    seen.emplace_back("cookie preview", ask(SERVER_ADDRESS, "GET", "/preview", {{"Cookie", cookie}}));
    seen.emplace_back("cookie entries", ask(SERVER_ADDRESS, "GET", "/api/entries", {{"Cookie", cookie}}));
    // Replaces the token while the service runs. The next two requests show that the old cookie
    // and the old bearer header stop working without a restart, so every request that relies on
    // the old token must come before this line.
    _reset_lan_token(prefs_of(base));
    seen.emplace_back("old cookie", ask(SERVER_ADDRESS, "GET", "/api/entries", {{"Cookie", cookie}}));
    seen.emplace_back("old bearer", ask(SERVER_ADDRESS, "GET", "/api/entries", bearer));
  });
  // The same service from its own loopback: no token needed.
  in_namespace(server_ns_, [&] { seen.emplace_back("loopback", ask("127.0.0.1", "GET", "/api/entries", {})); });

  // Keyed by the labels used in `seen`. at() throws on an unknown label, so a new request needs a
  // row here as well.
  const std::map<std::string, int> expected = {
      {"health", 401},       {"entries", 401},        {"preview", 401},        {"batch-delete", 401},
      {"capture", 401},      {"wrong bearer", 401},   {"bearer", 200},         {"bearer capture", 200},
      {"bad pairing", 401},  {"pairing", 303},        {"cookie preview", 200}, {"cookie entries", 200},
      {"old cookie", 401},   {"old bearer", 401},     {"loopback", 200},       {"compact", 401},
      {"export", 401},       {"restore", 401},        {"bearer export", 200},
  };
  // Catches requests that never ran because a namespace could not be joined; the loop below would
  // pass over them in silence.
  ASSERT_EQ(seen.size(), expected.size());
  for (const auto& [what, answer] : seen) {
    EXPECT_EQ(answer.status, expected.at(what)) << what << ": " << answer.body.substr(0, 200);
    // API refusals carry a JSON error code that a client can act on. The two paths left out are
    // the ones a person opens in a browser, and their bodies are not parsed as JSON.
    if (answer.status == 401 && what != "preview" && what != "bad pairing") {
      EXPECT_EQ(Json::parse(answer.body)["error"], "lan_token_required") << what;
    }
  }
  for (const auto& [what, answer] : seen) {
    // The refused preview must still tell the reader about pairing a phone.
    if (what == "preview") {
      EXPECT_NE(answer.body.find("配对手机…"), std::string::npos);
    }
  }
  // Only the paired capture reached the log; the refused batch-delete and compaction
  // changed nothing.
  const std::string log_after = read_file(base / "data" / "mosslet.jsonl");
  // The log may only grow. This also has to hold before the old length can be used to cut out the
  // new part.
  ASSERT_TRUE(log_after.starts_with(log_before));
  std::vector<std::string> added = split_lines(log_after.substr(log_before.size()));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NE(added[0].find("\"paired\""), std::string::npos);
  server.stop();
  // `token` still holds the value from before the reset, the one sent in the pairing URL and in
  // the bearer headers.
  EXPECT_EQ(server.stdout_text().find(token), std::string::npos) << "the token reached the log";
}

}  // namespace
}  // namespace mosslet
