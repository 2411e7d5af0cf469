// Who reaches the service, against `mosslet serve`: the Host check against DNS rebinding,
// the origin policy that keeps other web sites to the capture routes, and the frame
// headers of the pages.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "store/note_log.h"
#include "support/fake_provider.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::FakeProvider;
using testing::read_file;
using testing::ServerProcess;
using testing::TempDir;
using testing::write_file;

// The one note the fixture puts in the log. Paths and bodies below name it so that a refusal
// cannot be explained by a note that does not exist.
constexpr const char* NOTE_ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";
constexpr const char* WEB = "https://any-site.example";
constexpr const char* LISTED = "https://tools.example.com";
constexpr const char* EXTENSION = "chrome-extension://abcdefghijklmnop";
// The range includes the seed note's time (1700000000 falls in November 2023), so a batch delete
// that got past the policy would have something to delete and would show in the log.
constexpr const char* EVERYTHING = R"({"from":"2000-01-01 00:00","to":"2100-01-01 00:00"})";

// Gives each test its own server process on a temporary directory with one note and one picture.
// Tests judge writes by comparing the bytes of log_ before and after, so nothing else may write to
// that directory meanwhile.
class AccessE2eTest : public ::testing::Test {
 protected:
  // The log and the picture are written before the server starts, so it finds them already in
  // place. The record is made by the program's own encoder, which keeps the seed in the format the
  // server reads.
  AccessE2eTest() : base_(tmp_.path() / "base"), log_(base_ / "data" / "mosslet.jsonl") {
    write_file(log_, encode_record(_build_record("create", NOTE_ID, 1700000000, 1700000000, "Seed",
                                                 Json::array(), "seed note", false)));
    write_file(base_ / "data" / "mosslet" / "ok.png", "picture");
    ServerProcess::Options options;
    // The first listed origin ends in a slash and a space follows the comma. LISTED has no slash,
    // so the cases that use it, and the one for the second entry, also check that the list is
    // tidied before it is compared.
    options.env = {{"TZ", "UTC"},
                   {"MOSSLET_ALLOWED_ORIGINS", std::string(LISTED) + "/, http://10.9.9.9:1"},
                   {"MOSSLET_ALLOWED_HOSTS", "notes.example.org"}};
    server_ = std::make_unique<ServerProcess>(base_, options);
  }

  // The port is known only once server_ runs, so the own origin cannot be a constant; tables write
  // "own" and the loop replaces it.
  std::string own() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // One request with the given Origin (none when empty); every request with an Origin asks
  // for the private-network grant too, as a page on the web would.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& origin,
                       const std::string& body = {}, httplib::Headers extra = {}) {
    // The request is built by hand so that one helper can carry any method, OPTIONS included, and
    // headers such as Host that a test wants to set itself.
    httplib::Request req;
    req.method = method;
    req.path = path;
    // The caller's headers go in first, so the Content-Type check below sees one that the caller
    // gave and adds no second.
    req.headers = std::move(extra);
    if (!origin.empty()) {
      req.headers.emplace("Origin", origin);
      req.headers.emplace("Access-Control-Request-Private-Network", "true");
    }
    if (method == "POST") {
      req.body = body;
      // text/plain is a type a browser sends across origins without a preflight, so by default a
      // POST here reaches the server as a web page's simple request would.
      if (!req.has_header("Content-Type")) req.headers.emplace("Content-Type", "text/plain");
    }
    return server_->client()->send(req);
  }

  // The order of these members matters: base_ is made from tmp_, and log_ from base_. Destruction
  // runs the other way, so server_ is let go before the directory it works in.
  TempDir tmp_;
  fs::path base_;
  fs::path log_;
  std::unique_ptr<ServerProcess> server_;
};

// Runs one table of requests through the policy and checks status and grant headers together. The
// rows share one server and run in order, so the accepted writes among them change the log for
// later rows; the expectations rest on status and headers, not on what the log holds.
TEST_F(AccessE2eTest, OriginsReachWhatThePolicyGivesThemWithTheMatchingHeaders) {
  struct Case {
    std::string origin;  // "" for none; "own" for the service's own origin
    const char* method;
    std::string path;
    std::string body;
    int status;
    bool grants;  // Access-Control-Allow-Origin: * and the private-network grant
  };
  // A row whose method starts with this word is a preflight: "OPTIONS POST" is sent as OPTIONS and
  // asks for POST.
  const std::string preflight = "OPTIONS";
  // A 400 with grants set, as for /upload-image with an empty object, means the policy let the
  // request through and the route itself turned it down; the page may still read that answer. Near
  // misses are here too: port 12 against the listed port 1, and loopback on a port that is not the
  // server's.
  const Case cases[] = {
      // A web page: only /health and the routes that create notes.
      {WEB, "POST", "/mosslet/batch-delete", EVERYTHING, 403, false},
      {WEB, "GET", "/api/entries", "", 403, false},
      {WEB, "GET", "/api/entries?limit=0", "", 403, false},
      {WEB, "GET", std::string("/api/entry/") + NOTE_ID, "", 403, false},
      {WEB, "GET", std::string("/api/entry/") + NOTE_ID + "/history", "", 403, false},
      {WEB, "GET", "/api/filters", "", 403, false},
      {WEB, "GET", "/mosslet/show-deleted", "", 403, false},
      {WEB, "POST", "/mosslet/local", R"({"content":"x"})", 403, false},
      {WEB, "POST", "/mosslet/delete", std::string(R"({"uuid":")") + NOTE_ID + "\"}", 403, false},
      {WEB, "POST", "/mosslet/ai-summary", "{}", 403, false},
      {WEB, "POST", "/mosslet/ai-summary/test", "{}", 403, false},
      {WEB, "GET", "/pair?token=0", "", 403, false},
      {WEB, "POST", "/mosslet/cleanup", "{}", 403, false},
      {WEB, "GET", "/mosslet/compact", "", 403, false},
      {WEB, "POST", "/mosslet/compact", "{}", 403, false},
      {"null", "POST", "/mosslet/compact", "", 403, false},
      {WEB, "POST", "/retry-images", "{}", 403, false},
      {WEB, "GET", "/preview", "", 403, false},
      {WEB, "GET", "/write", "", 403, false},
      {WEB, "GET", "/shared/paste-handler.js", "", 403, false},
      {WEB, "GET", "/static/css/app.css", "", 403, false},
      {WEB, "GET", "/images/ok.png", "", 403, false},
      {WEB, "GET", "/nothing-here", "", 403, false},
      {WEB, "GET", "/mosslet/local", "", 403, false},
      {WEB, "GET", "/api/export.zip", "", 403, false},
      {WEB, "POST", "/mosslet/import-export", "PK", 403, false},
      {WEB, "GET", "/health", "", 200, true},
      {WEB, "HEAD", "/health", "", 200, true},
      {WEB, "POST", "/mosslet", R"({"content":"from a page"})", 200, true},
      {WEB, "POST", "/mosslet/import-markdown", R"({"content":"# Imported"})", 200, true},
      {WEB, "POST", "/mosslet/import-jsonl", R"({"content":"record"})", 200, true},
      {WEB, "POST", "/upload-image", "{}", 400, true},
      {"null", "GET", "/api/entries", "", 403, false},
      {"null", "POST", "/mosslet", R"({"content":"sandboxed"})", 200, true},
      {"http://127.0.0.1:1", "GET", "/api/entries", "", 403, false},
      {"http://10.9.9.9:12", "GET", "/api/entries", "", 403, false},
      {"null", "GET", "/api/export.zip", "", 403, false},
      // Trusted: the extension, the service's own pages, listed origins, no Origin.
      {EXTENSION, "GET", "/api/entries", "", 200, true},
      {"moz-extension://0b1c2d3e", "GET", "/api/filters", "", 200, true},
      {EXTENSION, "POST", "/mosslet/batch-delete", R"({"from":"1990-01-01 00:00","to":"1990-01-02 00:00"})", 200,
       true},
      {"own", "GET", "/api/entries", "", 200, true},
      {"own", "POST", "/mosslet/local", R"({"content":"from the write page"})", 200, true},
      {"own", "GET", "/static/css/app.css", "", 200, true},
      {"own", "GET", "/mosslet/compact", "", 200, true},
      {"own", "POST", "/mosslet/compact", "{}", 200, true},
      {"", "POST", "/mosslet/compact", "", 200, false},
      {"own", "GET", "/api/export.zip", "", 200, true},
      {"own", "POST", "/mosslet/import-export", "not a zip", 400, true},
      {EXTENSION, "GET", "/api/export.zip", "", 200, true},
      {LISTED, "GET", "/api/entries", "", 200, true},
      {"http://10.9.9.9:1", "GET", "/api/filters", "", 200, true},
      {"", "GET", "/api/entries", "", 200, false},
      {"", "GET", "/images/ok.png", "", 200, false},
      // Preflights are judged by the method they ask for.
      {WEB, "OPTIONS POST", "/mosslet/batch-delete", "", 403, false},
      {WEB, "OPTIONS POST", "/mosslet/ai-summary/generate", "", 403, false},
      {WEB, "OPTIONS POST", "/mosslet/compact", "", 403, false},
      {WEB, "OPTIONS GET", "/api/entries", "", 403, false},
      {WEB, "OPTIONS POST", "/mosslet/import-export", "", 403, false},
      {WEB, "OPTIONS PUT", "/mosslet", "", 403, false},
      {WEB, "OPTIONS POST", "/mosslet", "", 200, true},
      {WEB, "OPTIONS POST", "/upload-image", "", 200, true},
      {WEB, "OPTIONS GET", "/health", "", 200, true},
      {EXTENSION, "OPTIONS POST", "/mosslet/edit", "", 200, true},
      {"own", "OPTIONS POST", "/mosslet/title", "", 200, true},
  };
  for (const Case& c : cases) {
    const std::string origin = c.origin == "own" ? own() : c.origin;
    std::string method = c.method;
    httplib::Headers extra;
    // rfind with position 0 tests for a prefix only.
    if (method.rfind(preflight, 0) == 0) {
      // Skips the seven letters of OPTIONS and the space: "OPTIONS POST" gives substr(8), which is
      // "POST".
      extra.emplace("Access-Control-Request-Method", method.substr(preflight.size() + 1));
      extra.emplace("Access-Control-Request-Headers", "content-type");
      method = preflight;
    }
    SCOPED_TRACE(origin + " " + c.method + " " + c.path);
    auto res = send(method, c.path, origin, c.body, extra);
    // A null result means no answer came at all; the test stops here because the lines below read
    // through res.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const bool with_origin = !origin.empty();
    // Comparing two booleans checks both directions: the header must be there when granted and
    // must not be "*" otherwise. Requests without an Origin get no grant even when they are
    // served.
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin") == "*", c.grants && with_origin);
    EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network") == "true", c.grants && with_origin);
    if (c.status == 403) {
      // A refused preflight must not list methods either, or the browser would be given part of a
      // permission.
      EXPECT_EQ(res->get_header_value("Access-Control-Allow-Methods"), "");
      Json body = Json::parse(res->body, nullptr, false);
      EXPECT_EQ(body["ok"], false);
      EXPECT_EQ(body["error"], "origin_not_allowed");
      // The message must name the setting, so that a user who runs into the refusal knows what to
      // change.
      EXPECT_NE(body["message"].get<std::string>().find("MOSSLET_ALLOWED_ORIGINS"), std::string::npos);
    }
  }
  // Each refusal is one line with its reason and the peer's address.
  const std::string out = server_->stdout_text();
  // This is the line for the first row of the table. The search adds a newline to it, so the log
  // line must end right after the path.
  const std::string line = "[ACCESS] Refused (origin not allowed): Origin \"https://any-site.example\" from 127.0.0.1, "
                           "POST /mosslet/batch-delete";
  EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
}

// Checks effects rather than statuses alone: after every refused write the log must be the same
// byte for byte, and the summary provider must have seen no request.
TEST_F(AccessE2eTest, ForeignWritesAndSummariesAppendNothingAndCallNothing) {
  // Stands in for the summary service. The generate body carries its base_url, so a summary
  // request that got through would arrive here and be counted.
  FakeProvider provider;
  provider.answer(FakeProvider::summary("Summed up."));
  const std::string id = std::string("\"") + NOTE_ID + "\"";
  // The raw strings are joined around id, which already has its quotes, to give one JSON object
  // with uuid, api_key and base_url.
  const std::string generate =
      R"({"uuid":)" + id + R"(,"api_key":"sk-page","base_url":")" + provider.base_url() + R"("})";
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"/mosslet/batch-delete", EVERYTHING},
      {"/mosslet/compact", "{}"},
      {"/mosslet/delete", R"({"uuid":)" + id + "}"},
      {"/mosslet/edit", R"({"uuid":)" + id + R"(,"body_markdown":"defaced"})"},
      {"/mosslet/update", R"({"uuid":)" + id + R"(,"content":"defaced"})"},
      {"/mosslet/title", R"({"uuid":)" + id + R"(,"title":"defaced"})"},
      {"/mosslet/ai-summary", R"({"uuid":)" + id + R"(,"ai_summary":"defaced"})"},
      {"/mosslet/local", R"({"content":"planted"})"},
      {"/mosslet/ai-summary/generate", generate},
  };
  // Taken once, before the first foreign request, and compared after all of them.
  const std::string before = read_file(log_);
  // The simple requests a page may send without a preflight.
  for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x"}) {
    // Three content types times nine routes make 27 requests. The body stays JSON whatever type is
    // claimed, so a route that parsed it regardless of the type would still be caught.
    for (const auto& [path, body] : writes) {
      auto res = send("POST", path, WEB, body, {{"Content-Type", type}});
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 403) << path << " " << type << ": " << res->body;
    }
  }
  // Equal bytes rule out even an appended record that changes nothing visible, such as a second
  // deletion of the same note.
  EXPECT_EQ(read_file(log_), before);
  EXPECT_TRUE(provider.received().empty());

  // The same requests from the extension are carried out: the refusals above were the
  // policy's, not the requests'.
  auto res = send("POST", "/mosslet/ai-summary/generate", EXTENSION, generate, {{"Content-Type", "application/json"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // Exactly one call, from the extension's request. It also shows that the provider can be reached
  // with this body, which gives the empty list above its meaning.
  EXPECT_EQ(provider.received().size(), 1u);
  // The delete comes after the summary, because its range takes in the very note the summary is
  // made of.
  res = send("POST", "/mosslet/batch-delete", EXTENSION, EVERYTHING);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_NE(read_file(log_), before);
}

// A raw connection that keeps the connection open and reads what comes back for a while.
std::string raw_exchange(int port, const std::string& bytes) {
  // Plain sockets are used because the test must see every byte the server sends on one
  // connection; an HTTP client would hand back one parsed answer and hide a second.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // An empty string fails the caller's check for a 403 status line, so a failed connection
    // cannot pass for a refusal.
    return {};
  }
  // Limits each wait for data to two seconds. If the server left the connection open, recv would
  // otherwise block for good.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Ends when the server closes (0) or when the wait runs out or fails (-1); what came before that
  // is kept either way.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// The refused request's body was never read, so the connection ends with the refusal: a
// body shaped like a second request (without an Origin) must not be served as one.
TEST_F(AccessE2eTest, ARefusedBodyIsNeverReadAsTheNextRequest) {
  // A complete request with its own length and no Origin. On its own it would be served, since the
  // policy lets requests without an Origin through, and it would delete the seed note.
  const std::string inner = std::string("POST /mosslet/batch-delete HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
                            "Content-Type: application/json\r\nContent-Length: " +
                            std::to_string(std::string(EVERYTHING).size()) + "\r\n\r\n" + EVERYTHING;
  // The outer Content-Length is exactly the size of inner, so by HTTP's rules those bytes are
  // body. Only a server that went on reading the connection after the refusal would take them for
  // a request.
  const std::string outer = "POST /mosslet/local HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + std::string(WEB) +
                            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(inner.size()) +
                            "\r\n\r\n" + inner;
  const std::string before = read_file(log_);
  const std::string answer = raw_exchange(server_->port(), outer);
  EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
  // The search starts at 1 to pass over the status line found at 0; another "HTTP/1.1" further on
  // would be the answer to the inner request.
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << answer;
  EXPECT_EQ(read_file(log_), before);
}

// Sends the same two requests under many Host values. Served are loopback addresses, localhost
// names, the machine's own name and the configured host; names that merely begin with one of those
// must be refused.
TEST_F(AccessE2eTest, OnlyHostsThatNoOutsideNameServerDecidesAreServed) {
  // The buffer is zeroed and gethostname is told it is one byte shorter, so the name ends in a
  // zero even if it was cut.
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string machine = name;
  const std::string port = ":" + std::to_string(server_->port());
  struct Case {
    std::string host;
    int status;
  };
  // The configured host has no port, yet it must match with a port, without one, and in capitals.
  // The refused names put an accepted name in front of a foreign domain, which a prefix comparison
  // would let through. The last row has an accepted address with a port that is no number.
  const std::vector<Case> cases = {
      {"127.0.0.1" + port, 200},
      {"127.0.0.1", 200},
      {"[::1]" + port, 200},
      {"localhost" + port, 200},
      {"notes.localhost" + port, 200},
      {machine + port, 200},
      {machine + ".local" + port, 200},
      {"notes.example.org" + port, 200},
      {"NOTES.example.org", 200},
      {"attacker.example" + port, 403},
      {"127.0.0.1.nip.io" + port, 403},
      {"localhost.attacker.example", 403},
      {"notes.example.org.attacker.example", 403},
      {machine + ".attacker.example", 403},
      {"127.0.0.1:port", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Host: " + c.host);
    // /health is open to every origin, so refusing it too shows that the Host check does not
    // depend on the route.
    for (const char* path : {"/health", "/api/entries"}) {
      // The extension is a trusted origin, so a 403 here can come only from the Host check.
      auto res = send("GET", path, EXTENSION, "", {{"Host", c.host}});
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status) << path;
      if (c.status == 403) {
        Json body = Json::parse(res->body, nullptr, false);
        EXPECT_EQ(body["error"], "host_not_allowed");
        EXPECT_NE(body["message"].get<std::string>().find("MOSSLET_ALLOWED_HOSTS"), std::string::npos);
        // Even a trusted origin gets no grant with a refused Host, so the page cannot read the
        // answer.
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "");
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Private-Network"), "");
      }
    }
  }
  // A rebinding page that posts to its "own" origin writes nothing.
  const std::string before = read_file(log_);
  // Origin and Host name the same foreign site here. A policy that only compared the two would
  // take this for the service's own page, so the Host has to be judged by itself.
  auto res = send("POST", "/mosslet/batch-delete", "http://attacker.example" + port, EVERYTHING,
                  {{"Host", "attacker.example" + port}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(read_file(log_), before);
  // Only the Host is given as the reason, though the Origin is foreign as well: the log line must
  // match the check that refused.
  EXPECT_NE(server_->stdout_text().find("[ACCESS] Refused (host not allowed): Host \"attacker.example" + port +
                                        "\" from 127.0.0.1, POST /mosslet/batch-delete\n"),
            std::string::npos);
}

// The pages must allow framing by their own origin and by no other, so a foreign site cannot lay
// them under its own content.
TEST_F(AccessE2eTest, PagesMayBeFramedOnlyByThemselves) {
  // The last path names no stored note: the page is still served, with the same headers.
  for (const char* path : {"/preview", "/write", "/edit", "/edit?uuid=x"}) {
    auto res = send("GET", path, "");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    // Both headers are checked because browsers without support for frame-ancestors go by
    // X-Frame-Options.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'self'") << path;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "SAMEORIGIN") << path;
  }
}

}  // namespace
}  // namespace mosslet
