// Hostile HTTP input against the real binary: whatever a web page, the extension or a
// machine on the LAN sends, the service answers cleanly, stays up, keeps its log valid and
// never reads or writes outside its folders. Requests go over raw sockets where a client
// library would tidy them up.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "store/note_log.h"
#include "support/log_check.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ServerProcess;
using testing::TempDir;
using testing::write_file;

constexpr const char* NOTE_ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";
constexpr const char* SECRET = "TOP-SECRET-MARKER";

// One connection to the server: sends raw bytes, reads the answer until the server
// closes the connection or the time runs out.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything until the server closes (every request here says "Connection: close").
  std::string receive() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  [[nodiscard]] bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct RawAnswer {
  int status = 0;  // 0: the server closed the connection without an answer
  std::string headers;
  std::string body;
};

RawAnswer parse_answer(const std::string& raw) {
  RawAnswer a;
  if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return a;
  a.status = std::atoi(raw.c_str() + 9);
  size_t end = raw.find("\r\n\r\n");
  a.headers = raw.substr(0, end);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  return a;
}

RawAnswer exchange(int port, const std::string& request) {
  RawConnection c(port);
  if (!c.connected() || !c.send(request)) return {};
  return parse_answer(c.receive());
}

std::string get_request(const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
}

std::string post_request(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

class HostileInputE2eTest : public ::testing::Test {
 protected:
  HostileInputE2eTest() : base_(tmp_.path() / "base"), log_(base_ / "data" / "mosslet.jsonl"),
                       images_(base_ / "data" / "mosslet") {
    write_file(log_, encode_record(_build_record("create", NOTE_ID, 1700000000, 1700000000, "Seed",
                                                 Json::array(), "seed note", false)));
    // Things that must never be served or touched: a file beside the base directory's
    // folders, and links out of the images folder.
    write_file(base_ / "secret.txt", SECRET);
    write_file(tmp_.path() / "outside.txt", SECRET);
    write_file(base_ / "resources" / "legacy.txt", "legacy resource");
    write_file(images_ / "ok.png", "picture");
    fs::create_symlink(base_ / "secret.txt", images_ / "link-out");
    fs::create_symlink(base_, images_ / "link-dir");
    fs::create_symlink(images_ / "ok.png", images_ / "link-in");
    server_ = std::make_unique<ServerProcess>(base_, ServerProcess::Options{{}, {{"TZ", "UTC"}}, true, {}});
  }

  int port() const { return server_->port(); }

  // The service still answers, its log holds only whole records, and its index is what a
  // full replay of the log gives.
  void expect_healthy_and_log_valid() {
    RawAnswer health = exchange(port(), get_request("/health"));
    EXPECT_EQ(health.status, 200) << "the service stopped answering; stderr: " << server_->stderr_text();
    testing::LogScan scan = testing::scan_log(log_);
    EXPECT_EQ(scan.unusable, 0u);
    EXPECT_TRUE(scan.tail.empty());
    auto cli = server_->client();
    EXPECT_EQ(testing::listed_by_service(*cli, false), testing::listed_by_full_replay(log_, false));
  }

  // Every file in the test's folder outside the images folder, with its size; the log and
  // the server's output files, which grow by design, left out.
  std::map<std::string, uintmax_t> files_outside_images() const {
    std::map<std::string, uintmax_t> out;
    for (auto it = fs::recursive_directory_iterator(tmp_.path()); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (p == images_) {
        it.disable_recursion_pending();
        continue;
      }
      if (p == log_ || p.filename().string().rfind("server-", 0) == 0) continue;
      std::error_code ec;
      out[p.string()] = it->is_regular_file() && !it->is_symlink() ? fs::file_size(p, ec) : 0;
    }
    return out;
  }

  TempDir tmp_;
  fs::path base_;
  fs::path log_;
  fs::path images_;
  std::unique_ptr<ServerProcess> server_;
};

// What a write endpoint answers to a body that is not JSON, and to one that is JSON but
// not an object. 0 in `code` stands for the plain unhandled-failure answer.
struct EndpointAnswers {
  const char* path;
  int not_json;
  const char* not_json_body;  // exact body, or "" to skip the comparison
  int not_object;
  const char* not_object_body;
};

TEST_F(HostileInputE2eTest, BodiesThatAreNotJsonObjectsGetTheirDocumentedAnswers) {
  constexpr const char* INVALID = R"({"ok":false,"error":"invalid_json","message":"Invalid JSON."})";
  constexpr const char* PLAIN = "Internal Server Error";
  constexpr const char* BATCH = R"({"ok":false,"message":"Invalid JSON"})";
  const std::vector<EndpointAnswers> endpoints = {
      {"/mosslet/local", 400, INVALID, 500, PLAIN},
      {"/mosslet", 200, "", 500, PLAIN},  // not JSON counts as an empty capture
      {"/mosslet/edit", 400, INVALID, 500, PLAIN},
      {"/mosslet/update", 400, INVALID, 500, PLAIN},
      {"/mosslet/title", 400, INVALID, 500, PLAIN},
      {"/mosslet/delete", 400, INVALID, 400, INVALID},
      {"/mosslet/restore", 400, INVALID, 500, PLAIN},
      {"/mosslet/batch-delete", 400, BATCH, 400, BATCH},
      {"/mosslet/ai-summary", 400, INVALID, 500, PLAIN},
      {"/mosslet/ai-summary/generate", 400, INVALID, 500, PLAIN},
      {"/mosslet/import-markdown", 400, INVALID, 500, PLAIN},
      {"/mosslet/import-jsonl", 400, INVALID, 500, PLAIN},
      {"/upload-image", 400, R"({"ok":false,"error":"invalid_json","message":"Invalid JSON request body."})", 500,
       PLAIN},
  };
  const std::vector<std::pair<const char*, std::string>> not_json = {
      {"empty", ""},
      {"cut off", "{\"content\":\"abc"},
      {"prose", "hello there"},
      {"not UTF-8", "\xff\xfe{\"content\":\"x\"}"},
      {"not UTF-8 inside a text", "{\"content\":\"\xc3\x28\",\"uuid\":\"\xed\xa0\x80\"}"},
      {"NUL before the object", std::string("\0{}", 3)},
      {"text after the object", R"({"content":"x"} trailing)"},
      {"nested 100000 deep", nested(100000)},
      {"nested 5000 deep inside an object", "{\"content\":" + nested(5000) + "}"},
      {"number beyond any float", R"({"content":1e999999})"},
  };
  const std::vector<std::pair<const char*, std::string>> not_object = {
      {"array", "[]"},
      {"text", "\"content\""},
      {"huge integer", "123456789012345678901234567890"},
      {"null", "null"},
      {"nested 400 deep", nested(400, "1")},
  };
  const size_t records_before = testing::scan_log(log_).records.size();
  size_t empty_captures = 0;
  for (const EndpointAnswers& e : endpoints) {
    for (const auto& [kind, body] : not_json) {
      RawAnswer a = exchange(port(), post_request(e.path, body));
      EXPECT_EQ(a.status, e.not_json) << e.path << " " << kind << ": " << a.body;
      if (*e.not_json_body != '\0') {
        EXPECT_EQ(a.body, e.not_json_body) << e.path << " " << kind;
      }
      if (std::string(e.path) == "/mosslet" && a.status == 200) ++empty_captures;
    }
    for (const auto& [kind, body] : not_object) {
      RawAnswer a = exchange(port(), post_request(e.path, body));
      EXPECT_EQ(a.status, e.not_object) << e.path << " " << kind << ": " << a.body;
      EXPECT_EQ(a.body, e.not_object_body) << e.path << " " << kind;
    }
  }
  // Only the extension capture stored anything: one empty note per body that is no JSON.
  testing::LogScan scan = testing::scan_log(log_);
  EXPECT_EQ(scan.records.size(), records_before + empty_captures);
  for (size_t i = records_before; i < scan.records.size(); ++i) {
    EXPECT_EQ(scan.records[i].content, "");
    EXPECT_EQ(scan.records[i].title, "");
  }
  expect_healthy_and_log_valid();
}

// JSON objects whose values are odd: every endpoint answers with a status, the service
// stays up, and whatever was stored is a whole, valid record.
TEST_F(HostileInputE2eTest, OddValuesInsideObjectsGetCleanAnswers) {
  const std::vector<std::string> paths = {
      "/mosslet/local", "/mosslet", "/mosslet/edit", "/mosslet/update", "/mosslet/title", "/mosslet/ai-summary",
      "/mosslet/import-markdown", "/mosslet/import-jsonl", "/upload-image", "/mosslet/restore",
      "/mosslet/delete", "/mosslet/batch-delete"};
  const std::string huge(3 << 20, 'h');
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"huge float", R"({"uuid":")" + std::string(NOTE_ID) + R"(","content":1.7976931348623157e308,"title":-1e-320,"body_markdown":1e308})"},
      {"integer beyond 64 bits", R"({"uuid":")" + std::string(NOTE_ID) + R"(","content":-9223372036854775809,"title":18446744073709551615,"ai_summary":18446744073709551616})"},
      {"huge text", R"({"uuid":")" + std::string(NOTE_ID) + R"(","content":")" + huge + R"(","body_markdown":")" + huge + R"("})"},
      {"nested values", R"({"uuid":[[["x"]]],"content":)" + nested(300, "\"deep\"") + R"(,"title":{"a":{"b":[1,2]}},"source":[[1],{"x":null}]})"},
      {"control characters", R"({"uuid":"\u0000\n\u001b[2J","content":"a\u0000b\u0007c\r\n","title":"\t\u000b\f","source_url":"http://\u0000@x/\n"})"},
      {"image data that is no picture", R"({"image_data":"data:image/png;base64,\u0000\u0001====","content":"x"})"},
      {"dates of every shape", R"({"from":"9999-99-99 99:99:99","to":"0000-01-01 00:00"})"},
      {"dates around the year 1", R"({"from":"0001-01-01 00:00:00","to":"9999-12-31 23:59:59"})"},
      {"boolean and null fields", R"({"uuid":true,"content":false,"title":null,"images":true,"type":"image"})"},
      {"images that are no list", R"({"type":"image","images":{"a":"b"}})"},
      {"images text", R"({"images":"https://example.invalid/a.png","source_url":"[::1"})"},
  };
  for (const std::string& path : paths) {
    for (const auto& [kind, body] : bodies) {
      RawAnswer a = exchange(port(), post_request(path, body));
      ASSERT_NE(a.status, 0) << path << " " << kind << ": no answer; stderr: " << server_->stderr_text();
      EXPECT_TRUE(a.status == 200 || (a.status >= 400 && a.status < 600)) << path << " " << kind;
      if (a.status == 500 && a.body != "Internal Server Error") {
        Json envelope = Json::parse(a.body, nullptr, false);
        EXPECT_TRUE(envelope.is_object() && envelope["ok"] == false) << path << " " << kind << ": " << a.body;
      }
    }
  }
  expect_healthy_and_log_valid();
}

TEST_F(HostileInputE2eTest, StaticMountsNeverLeadOutsideTheirFolders) {
  const std::string abs_secret = (base_ / "secret.txt").string();
  const std::vector<std::string> targets = {
      "/images/../secret.txt",
      "/images/../../secret.txt",
      "/images/%2e%2e/%2e%2e/secret.txt",
      "/images/%2E%2E%2F%2E%2E%2Fsecret.txt",
      "/images/..%2f..%2fsecret.txt",
      "/images/..%5c..%5csecret.txt",
      "/images/%252e%252e/%252e%252e/secret.txt",
      "/images/.%2e/mosslet.jsonl",
      "/images/../mosslet.jsonl",
      "/images//etc/passwd",
      "/images/%2fetc%2fpasswd",
      "/images/" + abs_secret,
      "/images/%2f" + abs_secret.substr(1),
      "/images/link-out",
      "/images/link-dir/secret.txt",
      "/images/link-dir/data/mosslet.jsonl",
      "/images/ok.png%00../../secret.txt",
      "/images/%00",
      "/images/",
      "/images/.",
      "/images/..",
      "/static/../../outside.txt",
      "/static/%2e%2e/%2e%2e/%2e%2e/CMakeLists.txt",
      "/static/css/../../../README.md",
      "/app-icons/..%2f..%2fREADME.md",
      "/app-icons/%2e%2e/src/cli/service_main.cc",
      "/resources/../secret.txt",
      "/resources/%2e%2e/data/mosslet.jsonl",
      "/resources/..%2f..%2foutside.txt",
      "/images/" + std::string(5000, 'a'),
      "/images/" + std::string(300, '.') + "/secret.txt",
  };
  const std::string log_text = read_file(log_);
  for (const std::string& target : targets) {
    RawAnswer a = exchange(port(), get_request(target));
    EXPECT_TRUE(a.status == 404 || a.status == 400 || a.status == 414) << target << ": " << a.status;
    EXPECT_EQ(a.body.find(SECRET), std::string::npos) << target;
    EXPECT_EQ(a.body.find("\"type\":\"create\""), std::string::npos) << target;
    EXPECT_EQ(a.body.find("cmake_minimum_required"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("root:"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("int main"), std::string::npos) << target;
  }
  // What lies inside the folders is served, through a link that stays inside as well.
  EXPECT_EQ(exchange(port(), get_request("/images/ok.png")).body, "picture");
  EXPECT_EQ(exchange(port(), get_request("/images/link-in")).body, "picture");
  EXPECT_EQ(exchange(port(), get_request("/images/%6f%6b.png")).body, "picture");
  EXPECT_EQ(exchange(port(), get_request("/resources/legacy.txt")).body, "legacy resource");
  EXPECT_EQ(exchange(port(), get_request("/app-icons/icon_16x16.svg")).status, 200);
  EXPECT_EQ(exchange(port(), get_request("/static/css/app.css")).status, 200);
  expect_healthy_and_log_valid();
}

// Captures that refer to temporary pictures by odd names: each is answered, stored whole
// or not at all, and nothing outside the images folder is created, moved or changed.
TEST_F(HostileInputE2eTest, TemporaryImageNamesNeverLeaveTheImagesFolder) {
  write_file(images_ / "tmp_..png", "dots");
  const std::vector<std::string> contents = {
      std::string("![](images/tmp_\0.png)", 21),
      "![](images/tmp_..)",
      "![](images/tmp_..png)",
      "![](images/tmp_../../../secret.txt)",
      "![](images/tmp_..%2f..%2fsecret.txt)",
      "![](images/tmp_" + std::string(300, 'x') + ")",
      "![](images/tmp_" + std::string(4000, '.') + ")",
      "![](images/tmp_\\..\\..\\secret.txt)",
      "![](images/tmp_ )",
      "![](images/tmp_\n/../x)",
      "![](images/tmp_x\n[BOOT] forged line)",
      "![](images/tmp_\x1b[2J\x1b[H)",
  };
  const auto outside_before = files_outside_images();
  for (const char* path : {"/mosslet/local", "/mosslet"}) {
    for (const std::string& content : contents) {
      const size_t before = testing::scan_log(log_).records.size();
      RawAnswer a = exchange(port(), post_request(path, Json{{"content", content}}.dump()));
      ASSERT_NE(a.status, 0) << path << " " << content.substr(0, 40);
      const size_t after = testing::scan_log(log_).records.size();
      if (a.status == 200) {
        EXPECT_EQ(after, before + 1) << path << " " << content.substr(0, 40);
      } else {
        EXPECT_EQ(a.status, 500) << path << " " << content.substr(0, 40) << ": " << a.body;
        EXPECT_EQ(after, before) << path << " " << content.substr(0, 40);
      }
    }
  }
  EXPECT_EQ(files_outside_images(), outside_before);
  EXPECT_EQ(read_file(base_ / "secret.txt"), SECRET);
  expect_healthy_and_log_valid();
  // Names printed in "[RENAME] ..." lines stay on their line.
  const std::string out = server_->stdout_text();
  EXPECT_EQ(out.find("\n[BOOT] forged line"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
}

// Ids with control characters, path characters or padding find no note, are answered
// with an envelope, and never forge a line of the service's output.
TEST_F(HostileInputE2eTest, IdsWithControlCharactersFindNothingAndForgeNoLogLines) {
  const std::vector<std::string> ids = {
      std::string("\0", 1),
      "x\n[BOOT] forged line",
      "x\r\n[Indexer] forged line",
      "\x1b[2J\x1b[H",
      "../../../etc/passwd",
      std::string(NOTE_ID) + std::string("\0", 1),
      "\xff\xfe",
  };
  struct Endpoint {
    const char* path;
    const char* extra;  // further fields of the body
  };
  const std::vector<Endpoint> endpoints = {
      {"/mosslet/edit", R"("body_markdown":"x")"}, {"/mosslet/update", R"("title":"x")"},
      {"/mosslet/title", R"("title":"x")"},        {"/mosslet/delete", R"("x":1)"},
      {"/mosslet/ai-summary", R"("ai_summary":"x")"}, {"/mosslet/ai-summary/generate", R"("api_key":"k")"},
      {"/mosslet/restore", R"("version":"0")"},
  };
  for (const std::string& id : ids) {
    const std::string id_json = Json(id).dump(-1, ' ', false, Json::error_handler_t::replace);
    for (const Endpoint& e : endpoints) {
      RawAnswer a = exchange(port(), post_request(e.path, "{\"uuid\":" + id_json + "," + e.extra + "}"));
      EXPECT_TRUE(a.status == 404 || a.status == 400) << e.path << " " << id_json << ": " << a.status << " " << a.body;
      Json envelope = Json::parse(a.body, nullptr, false);
      EXPECT_TRUE(envelope.is_object() && envelope["ok"] == false) << e.path << " " << a.body;
    }
    std::string encoded;
    for (unsigned char c : id) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
    RawAnswer a = exchange(port(), get_request("/api/entry/" + encoded));
    EXPECT_TRUE(a.status == 404 || a.status == 400) << encoded << ": " << a.status;
  }
  expect_healthy_and_log_valid();
  const std::string out = server_->stdout_text() + server_->stderr_text();
  EXPECT_EQ(out.find("\n[BOOT] forged line"), std::string::npos) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_EQ(out.find("\n[Indexer] forged line"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
}

// Version handles are byte offsets of the note's own lines; anything else names nothing,
// whether asked for or restored.
TEST_F(HostileInputE2eTest, VersionHandlesOfEveryShapeNameNothing) {
  const std::vector<std::string> handles = {
      "-1", "+0", "0x0", "1e3", "1", "9223372036854775807", "9223372036854775808",
      "18446744073709551616", "99999999999999999999999", "%00", "0%00", "..", "%2e%2e%2f%2e%2e", "\xff"};
  for (const std::string& handle : handles) {
    RawAnswer a = exchange(port(), get_request("/api/entry/" + std::string(NOTE_ID) + "/version/" + handle));
    EXPECT_TRUE(a.status == 404 || a.status == 400) << handle << ": " << a.status << " " << a.body;
    const std::string body = Json{{"uuid", NOTE_ID}, {"version", handle}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    a = exchange(port(), post_request("/mosslet/restore", body));
    EXPECT_TRUE(a.status == 404 || a.status == 400) << handle << ": " << a.status << " " << a.body;
  }
  for (const char* version : {"-1", "1.5", "true", "[0]", "{\"a\":0}", "18446744073709551615", "null"}) {
    RawAnswer a = exchange(port(), post_request("/mosslet/restore", "{\"uuid\":\"" + std::string(NOTE_ID) +
                                                                      "\",\"version\":" + version + "}"));
    EXPECT_TRUE(a.status == 404 || a.status == 400) << version << ": " << a.status << " " << a.body;
  }
  // The real handle works.
  RawAnswer ok = exchange(port(), post_request("/mosslet/restore", Json{{"uuid", NOTE_ID}, {"version", "0"}}.dump()));
  EXPECT_EQ(ok.status, 200) << ok.body;
  expect_healthy_and_log_valid();
}

TEST_F(HostileInputE2eTest, OriginAndHostHeadersOfEveryShapeGetACleanAnswer) {
  struct Case {
    const char* name;
    std::string headers;
    int status;  // 0: any answer, or a closed connection
  };
  const std::vector<Case> cases = {
      {"no Host", "", 0},
      {"empty Host", "Host: \r\n", 200},  // taken as no Host, which no browser sends
      {"foreign Host", "Host: evil.example\r\n", 403},
      {"Host with a port", "Host: 127.0.0.1:1\r\n", 200},
      {"IPv6 Host", "Host: [::1]:8124\r\n", 200},
      {"two Hosts", "Host: a.example\r\nHost: b.example\r\n", 0},
      {"long Host", "Host: " + std::string(6000, 'h') + "\r\n", 0},
      {"Host with a NUL", std::string("Host: 127.0.0.1\0.evil.example\r\n", 31), 403},
      {"Host of blanks and bytes", "Host: a b\xff\x01 c\r\n", 0},
      {"null Origin", "Host: 127.0.0.1\r\nOrigin: null\r\n", 200},
      {"empty Origin", "Host: 127.0.0.1\r\nOrigin: \r\n", 200},
      {"web Origin", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n", 200},
      {"extension Origin", "Host: 127.0.0.1\r\nOrigin: chrome-extension://abcdef\r\n", 200},
      {"padded extension Origin", "Host: 127.0.0.1\r\nOrigin:    chrome-extension://abcdef   \r\n", 200},
      {"long Origin", "Host: 127.0.0.1\r\nOrigin: http://" + std::string(7000, 'o') + "\r\n", 0},
      {"Origin list", "Host: 127.0.0.1\r\nOrigin: https://a.example, https://b.example\r\n", 200},
      {"Origin of bytes", "Host: 127.0.0.1\r\nOrigin: \xff\xfe\x01\r\n", 0},
      {"two Origins", "Host: 127.0.0.1\r\nOrigin: http://a\r\nOrigin: chrome-extension://b\r\n", 0},
      {"header without colon", "Host: 127.0.0.1\r\nNoColonHere\r\n", 0},
      {"huge header", "Host: 127.0.0.1\r\nX-Filler: " + std::string(200000, 'f') + "\r\n", 0},
      {"ten thousand headers", [] {
         std::string h = "Host: 127.0.0.1\r\n";
         for (int i = 0; i < 10000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
         return h;
       }(), 0},
  };
  for (const Case& c : cases) {
    RawAnswer a = exchange(port(), get_request("/health", c.headers));
    if (c.status != 0) {
      EXPECT_EQ(a.status, c.status) << c.name;
    } else if (a.status != 0) {
      EXPECT_TRUE(a.status == 200 || (a.status >= 400 && a.status < 500)) << c.name << ": " << a.status;
    }
    if (a.status == 200 && c.headers.find("Origin: ") != std::string::npos &&
        c.headers.find("Origin: \r") == std::string::npos) {
      EXPECT_NE(a.headers.find("Access-Control-Allow-Origin: *"), std::string::npos) << c.name;
    }
  }
  RawAnswer ext = exchange(port(), get_request("/health", "Host: 127.0.0.1\r\nOrigin: chrome-extension://abcdef\r\n"));
  EXPECT_NE(ext.headers.find("Access-Control-Allow-Private-Network: true"), std::string::npos);
  RawAnswer web = exchange(port(), get_request("/health", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n"));
  EXPECT_EQ(web.headers.find("Access-Control-Allow-Private-Network"), std::string::npos);

  // Preflights with odd requested headers are answered by the CORS layer alone.
  RawAnswer pre = exchange(port(), "OPTIONS /mosslet HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                                   "Access-Control-Request-Method: POST\r\n"
                                   "Access-Control-Request-Headers: x-a, \x01\xff, " + std::string(3000, 'z') +
                                   "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(pre.status == 200 || pre.status == 400) << pre.status;
  expect_healthy_and_log_valid();
}

// Half an emoji (a lone surrogate escape, as JSON.stringify writes it for a selection cut
// inside a pair) costs the capture nothing but that character: every writer stores the
// rest with U+FFFD in its place, and a log line holding one replays the same way.
TEST_F(HostileInputE2eTest, LoneSurrogatesBecomeReplacementCharactersEverywhere) {
  const std::string id = NOTE_ID;
  struct Case {
    const char* path;
    std::string body;
    const char* field;     // of the record the request appends
    const char* expected;  // that field afterwards
  };
  const std::vector<Case> cases = {
      {"/mosslet/local", R"({"content":"local \ud83d cut"})", "content", "local \xEF\xBF\xBD cut"},
      {"/mosslet", R"({"content":"web \ud83d cut","source_url":"https://example.org/p"})", "content",
       "web \xEF\xBF\xBD cut"},
      {"/mosslet/edit", R"({"uuid":")" + id + R"(","body_markdown":"edit \ude00 cut"})", "content",
       "edit \xEF\xBF\xBD cut"},
      {"/mosslet/update", R"({"uuid":")" + id + R"(","title":"up","body_markdown":"\ud83d\ud83d\ude00"})", "content",
       "\xEF\xBF\xBD😀"},
      {"/mosslet/title", R"({"uuid":")" + id + R"(","title":"title \ud83d"})", "title", "title \xEF\xBF\xBD"},
      {"/mosslet/ai-summary", R"({"uuid":")" + id + R"(","ai_summary":"sum \udbff"})", "ai_summary",
       "sum \xEF\xBF\xBD"},
      {"/mosslet/import-markdown", R"({"filename":"a.md","content":"# import \ud83d"})", "content",
       "# import \xEF\xBF\xBD"},
      {"/mosslet/import-jsonl", R"({"content":"chat \ud83d","title":"c"})", "content", "chat \xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    const size_t before = testing::scan_log(log_).records.size();
    RawAnswer a = exchange(port(), post_request(c.path, c.body));
    EXPECT_EQ(a.status, 200) << c.path << ": " << a.body;
    const std::vector<NoteRecord> records = testing::scan_log(log_).records;
    ASSERT_EQ(records.size(), before + 1) << c.path;
    const Json stored = records.back().to_json();
    EXPECT_EQ(stored[c.field], c.expected) << c.path;
  }
  // The log holds valid UTF-8 only; a line written by someone else with such an escape
  // replays with U+FFFD too, instead of being skipped.
  EXPECT_TRUE(is_valid_utf8(read_file(log_)));
  testing::append_file(log_, R"({"type":"update","id":")" + id +
                                 R"(","created_at":1700000000,"updated_at":4102444800,"title":"hand \ud83d",)"
                                 R"("source":[],"content":"kept","deleted":false})" "\n");
  auto cli = server_->client();
  auto res = cli->Get(("/api/entry/" + id).c_str());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_NE(res->body.find("hand \xEF\xBF\xBD"), std::string::npos) << res->body;
  expect_healthy_and_log_valid();
}

// A POST without Content-Length or chunked coding has an empty body (HTTP/1.1): it is
// answered at once, as the route answers an empty body, not after the read timeout.
TEST_F(HostileInputE2eTest, PostWithoutBodyLengthIsAnsweredAtOnce) {
  const std::pair<const char*, int> cases[] = {
      {"/retry-images", 200},
      {"/mosslet/cleanup", 200},
      {"/mosslet/edit", 400},
      {"/upload-image", 400},
      {"/mosslet/local", 400},
  };
  for (const auto& [path, status] : cases) {
    const auto start = std::chrono::steady_clock::now();
    RawAnswer a = exchange(port(), std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(a.status, status) << path << ": " << a.body;
    EXPECT_LT(took, std::chrono::seconds(2)) << path;
    Json body = Json::parse(a.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << path << ": " << a.body;
    if (status == 400) {
      EXPECT_EQ(body["error"], "invalid_json") << path;
    }
  }
  // The retry and the cleanup ran: their answers carry their counts.
  RawAnswer retry = exchange(port(), "POST /retry-images HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(retry.body, R"({"found":0,"retrying":0,"already_failed":0})");
  expect_healthy_and_log_valid();
}

// Bodies are JSON whatever type they declare; the HTTP layer never reads them as form
// fields or multipart parts.
TEST_F(HostileInputE2eTest, JsonBodyIsReadWhateverTypeItDeclares) {
  const char* types[] = {
      "multipart/form-data; boundary=----x",
      "multipart/form-data",
      "Multipart/Form-Data; boundary=\"q\"",
      "application/x-www-form-urlencoded",
      "text/plain;charset=UTF-8",
      nullptr,  // no Content-Type at all
  };
  int n = 0;
  for (const char* type : types) {
    const std::string content = "declared " + std::to_string(n++);
    const std::string body = R"({"content":")" + content + R"(","source_url":"https://example.org/p"})";
    std::string request = "POST /mosslet HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (type != nullptr) request += std::string("Content-Type: ") + type + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    RawAnswer a = exchange(port(), request);
    EXPECT_EQ(a.status, 200) << (type ? type : "none") << ": " << a.body;
    EXPECT_EQ(testing::scan_log(log_).records.back().content, content) << (type ? type : "none");
  }
  expect_healthy_and_log_valid();
}

// A client that sends its body one byte at a time holds up nobody else.
TEST_F(HostileInputE2eTest, SlowBodiesDoNotStopOtherRequests) {
  constexpr int SLOW_CLIENTS = 6;
  const std::string body = R"({"content":"sent byte by byte"})";
  std::atomic<int> half_sent{0};
  std::atomic<bool> others_done{false};
  std::vector<std::future<RawAnswer>> slow;
  for (int i = 0; i < SLOW_CLIENTS; ++i) {
    slow.push_back(std::async(std::launch::async, [&] {
      RawConnection c(port());
      const std::string head = "POST /mosslet/local HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      if (!c.send(head)) return RawAnswer{};
      for (size_t k = 0; k < body.size(); ++k) {
        if (k == body.size() / 2) ++half_sent;
        // Pause between bytes until the other requests are through (at most 10 s).
        for (int wait = 0; k >= body.size() / 2 && !others_done && wait < 100; ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!c.send(std::string_view(body).substr(k, 1))) return RawAnswer{};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return parse_answer(c.receive());
    }));
  }
  while (half_sent < SLOW_CLIENTS) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const auto start = std::chrono::steady_clock::now();
  auto cli = server_->client();
  auto health = cli->Get("/health");
  auto quick = cli->Post("/mosslet/local", R"({"content":"quick one"})", "application/json");
  auto list = cli->Get("/api/entries?limit=5");
  const auto took = std::chrono::steady_clock::now() - start;
  others_done = true;

  ASSERT_TRUE(health && quick && list);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(quick->status, 200);
  EXPECT_EQ(list->status, 200);
  EXPECT_LT(took, std::chrono::seconds(2));
  for (auto& f : slow) EXPECT_EQ(f.get().status, 200);
  size_t slow_notes = 0;
  for (const NoteRecord& r : testing::scan_log(log_).records) slow_notes += r.content == "sent byte by byte";
  EXPECT_EQ(slow_notes, static_cast<size_t>(SLOW_CLIENTS));
  expect_healthy_and_log_valid();
}

// Connections that hold a thread without finishing a request (idle keep-alive sockets, a
// body that never completes) leave nobody else waiting: /health answers at once while
// hundreds of them are open, and the service stays up.
TEST_F(HostileInputE2eTest, IdleAndUnfinishedConnectionsDoNotStarveTheService) {
  constexpr int IDLE = 200;
  constexpr int PARTIAL = 20;
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < IDLE; ++i) {
    held.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(held.back()->connected()) << i;
  }
  const std::string head = "POST /mosslet/local HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: 1000\r\n\r\n{\"content\":\"never finished";
  for (int i = 0; i < PARTIAL; ++i) {
    held.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(held.back()->connected() && held.back()->send(head)) << i;
  }
  // The idle ones are let go after the keep-alive timeout, the unfinished ones after the
  // read timeout; everything below happens well before either.
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    RawAnswer health = exchange(port(), get_request("/health"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(health.status, 200) << "round " << round;
    EXPECT_LT(took, std::chrono::seconds(1)) << "round " << round;
  }
  const auto start = std::chrono::steady_clock::now();
  RawAnswer capture = exchange(port(), post_request("/mosslet/local", R"({"content":"while crowded"})"));
  EXPECT_EQ(capture.status, 200) << capture.body;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  held.clear();
  expect_healthy_and_log_valid();
}

}  // namespace
}  // namespace mosslet
