// Black-box tests of POST /mosslet: what each capture stores, and the note-log size guard.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

#include "base/clock.h"
#include "fake_picture_server.h"
#include "store/note_record.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;

// Runs a fresh server on an empty base directory for each test, next to a picture server that
// records the requests it gets, so a test can tell whether a capture caused a download.
class CaptureExtensionE2eTest : public ::testing::Test {
 protected:
  // Members are made in this order: the paths come from tmp_. server_ is last and so is destroyed
  // first, before the picture server and the directory it may still be using.
  testing::TempDir tmp_;
  const fs::path base_ = tmp_.path() / "base";
  const fs::path log_ = base_ / "data" / "mosslet.jsonl";
  const fs::path images_ = base_ / "data" / "mosslet";
  testing::FakePictureServer fake_;
  std::unique_ptr<ServerProcess> server_;

  void SetUp() override { server_ = std::make_unique<ServerProcess>(base_); }

  httplib::Result capture(const std::string& body) {
    return server_->client()->Post("/mosslet", body, "application/json");
  }
};

// Posts each body and compares the whole stored record, not single fields, so a key that is added,
// lost or changed by the capture fails the test.
TEST_F(CaptureExtensionE2eTest, WhatEachCaptureStores) {
  // A real address on the picture server. The text row that carries it must not lead to a request,
  // which the last line of the test checks.
  const std::string pic = fake_.url("/pic/a.png");
  const std::string note_line = "Note: image URL is browser-local (blob/data); backend cannot download.";
  // A marker rather than a title: for rows that have it, the expected title is worked out from the
  // content with derive_title. A control character cannot be confused with the titles written out
  // in the table.
  const std::string DERIVED = "\x01";  // the derived title of the content
  struct Case {
    std::string name;
    std::string body;
    std::string content;
    std::string title;
    Json source = Json::array();
    std::string summary = {};
  };
  // Bodies that are empty or no JSON are still stored, as empty notes. In the later rows a given
  // title is trimmed and its inner spaces become one, the summary is trimmed, content keeps its
  // spaces, and a source address is cut down to host and port, without the login, path or fragment
  // and with its capitals kept.
  const Case cases[] = {
      {"empty body", "", "", ""},
      {"empty object", "{}", "", ""},
      {"not JSON", "{oops", "", ""},
      {"blob address, no type", R"({"images": ["blob:https://site.test/1234"]})",
       "Image: blob:https://site.test/1234\n" + note_line, DERIVED},
      {"data address", R"({"type": "image", "images": ["data:image/png;base64,AAAA"]})",
       "Image: data:image/png;base64,AAAA\n" + note_line, DERIVED},
      {"blank address ignores content", R"({"type": "IMAGE", "images": ["  "], "content": "hello"})", "", ""},
      {"image type without images", R"({"type": "image", "images": [], "content": "hello"})", "hello", "hello"},
      {"text type with images", R"({"type": "text", "images": [")" + pic + R"("], "content": "hello"})",
       "hello", "hello"},
      {"text type with a number for images", R"({"type": "text", "images": 5, "content": "x"})", "x", "x"},
      {"spaces kept", R"({"content": "  two spaces  "})", "  two spaces  ", "two spaces"},
      {"blank content", R"({"content": " \n\t "})", "", ""},
      {"title, summary and ignored keys",
       R"({"content": "x", "title": "  My   title ", "ai_summary": " s\r\n", "user_id": "u",
           "content_type": "Code", "origin_url": "https://o.test/"})",
       "x", "My title", Json::array(), "s"},
      {"source host and port", R"({"content": "x", "source_url": "https://me:pw@Site.test:8443/a#b"})", "x", "x",
       Json::array({"Site.test:8443"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = capture(c.body);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // An answer that does not parse becomes a null value, whose size is 0, so the next check
    // reports the body instead of the test throwing.
    Json answer = parse_json(res->body).value_or(Json());
    // Just ok, id and created_at: below the size limit there must be no warning keys.
    ASSERT_EQ(answer.size(), 3u) << res->body;
    EXPECT_EQ(answer["ok"], true);
    const std::string id = answer["id"];
    auto records = testing::records_of(log_, id);
    ASSERT_EQ(records.size(), 1u);
    // The id and time are taken from the answer, which ties the record to what the caller was
    // told. content_type and origin_url stay empty even for the row that sends them, and user_id
    // must not appear.
    const Json expected = {{"type", "create"},   {"id", id},
                           {"created_at", answer["created_at"]},
                           {"updated_at", answer["created_at"]},
                           {"title", c.title == DERIVED ? derive_title(std::string_view(c.content)) : c.title},
                           {"source", c.source},
                           {"content", c.content}, {"deleted", false},
                           {"ai_summary", c.summary}, {"content_type", ""},
                           {"origin_url", ""}};
    EXPECT_EQ(records[0], expected);
  }
  // No background line was logged, so no row, including those with blob or data addresses, started
  // a download.
  EXPECT_EQ(testing::count_in_output(*server_, "[BG]"), 0u);
  EXPECT_TRUE(fake_.seen().empty());
}

// Every empty form of images takes the text branch, with or without an image type, and
// never makes a capture without type an image capture.
TEST_F(CaptureExtensionE2eTest, EveryEmptyImagesFormTakesTheTextBranch) {
  // nullptr leaves the images key out altogether, which is a different body from one with a JSON
  // null. The others are values that count as empty.
  const char* empty_forms[] = {nullptr, "null", "false", "0", "0.0", R"("")", "[]", "{}"};
  for (const char* images : empty_forms) {
    // With eight forms this makes 24 captures. " Image " also needs trimming and lower-casing
    // before it can count as the image type.
    for (const char* type : {R"("type": "image", )", R"("type": " Image ", )", ""}) {
      const std::string body = std::string("{") + type +
                               (images ? std::string(R"("images": )") + images + ", " : "") +
                               R"("content": "hello"})";
      SCOPED_TRACE(body);
      auto res = capture(body);
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200) << res->body;
      auto records = testing::records_of(log_, parse_json(res->body).value()["id"]);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0]["content"], "hello");
      EXPECT_EQ(records[0]["title"], "hello");
    }
  }
  EXPECT_TRUE(fake_.seen().empty());
}

// A non-empty value of the wrong kind fails the capture, unlike the empty forms, which fall back
// to text. The last body shows that this holds without a type too, and the first that the body
// itself must be an object.
TEST_F(CaptureExtensionE2eTest, ImagesThatAreNoListOrTextFailWithoutStoring) {
  for (const char* body : {R"([])", R"({"type": "image", "images": 5})",
                                 R"({"type": "image", "images": {"a": 1}})", R"({"images": true})"}) {
    SCOPED_TRACE(body);
    auto res = capture(body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "Internal Server Error");
  }
  // Checked after all the bodies: a failure must come before the record is appended, or a
  // half-made note would stay in the log.
  EXPECT_TRUE(testing::read_records(log_).empty());
}

// A text given for images is indexed like a list: "hello" gives "h" as its first address, and the
// note becomes a picture link to it.
TEST_F(CaptureExtensionE2eTest, ImagesAsTextUseItsFirstCharacter) {
  auto res = capture(R"({"type": "image", "images": "hello"})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  auto records = testing::records_of(log_, parse_json(res->body).value()["id"]);
  ASSERT_EQ(records.size(), 1u);
  // The capture has already been answered and stored with the plain address; the download fails
  // later, so the test waits for the output.
  EXPECT_EQ(records[0]["content"], "![](h)");
  // "h" is no http address: the download fails without any request.
  ASSERT_TRUE(testing::wait_for_output(*server_, "[BG] ❌ Image download failed: "));
}

// A pasted picture waits under a temporary name until a note refers to it. The capture must then
// rename the file and rewrite the link together, or the note would point at nothing.
TEST_F(CaptureExtensionE2eTest, TemporaryImageTakesTheNoteImageName) {
  testing::write_file(images_ / "tmp_20260225_143005_3fa9c1.png", "pasted");
  // The delimiter j is needed because the body itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  auto res = capture(R"j({"content": "look ![](images/tmp_20260225_143005_3fa9c1.png)"})j");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  Json answer = parse_json(res->body).value();
  // The expected name is the date from created_at, the note's id, a two-digit number and the old
  // extension. Using the answer's own time avoids a mismatch when the clock moves on.
  const std::string name = unix_to_date_prefix(answer["created_at"].get<int64_t>()) + "-" +
                           answer["id"].get<std::string>() + "-01.png";
  auto records = testing::records_of(log_, answer["id"]);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["content"], "look ![](images/" + name + ")");
  EXPECT_EQ(testing::read_file(images_ / name), "pasted");
  EXPECT_FALSE(fs::exists(images_ / "tmp_20260225_143005_3fa9c1.png"));
}

// Sends only the head of a POST /mosslet whose body would be large; the answer must come
// without the body ever being sent.
std::string answer_without_sending_the_body(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  // Without a limit, a server that waited for the body would hang the test; after five seconds
  // recv gives up and the answer stays empty.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // The head announces 104857600 bytes (100 MiB) and none of them follow.
    const std::string head =
        "POST /mosslet HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 104857600\r\n\r\n";
    ::send(fd, head.data(), head.size(), 0);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      answer.append(buf, static_cast<size_t>(n));
      // Stops once the headers have ended and a closing brace has come, as the refusal is a JSON
      // object; the server need not close the connection first.
      if (answer.find("\r\n\r\n") != std::string::npos && answer.find('}') != std::string::npos) break;
    }
  }
  ::close(fd);
  return answer;
}

// Checks both limits at their exact edges, and that a refusal leaves the log as it was.
TEST_F(CaptureExtensionE2eTest, SizeGuardWarnsFromFiftyAndRefusesFromSeventyMiB) {
  struct Case {
    int64_t size;
    int status;
    std::string extra;  // the answer's keys after ok, id and created_at; or the whole refusal
  };
  // 50 MiB is 50 * 1048576 = 52428800 and 70 MiB is 73400320. One byte below the first gives no
  // warning; reaching either value is enough to trigger it.
  const Case cases[] = {
      {52428799, 200, ""},
      {52428800, 200, R"("warning":"mosslet.jsonl is 50.0MB and is approaching the 70MB limit","current_size_mb":50.0)"},
      {73400320, 413,
       R"({"ok":false,"error":"file_too_large","message":"mosslet.jsonl exceeds the 70MB limit (70.0MB). Please clean it up before continuing.","current_size_mb":70.0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Sets the exact size before each capture, growing the file with zeros or cutting off what the
    // last case appended. The file must exist already.
    fs::resize_file(log_, static_cast<uintmax_t>(c.size));
    auto res = capture(R"({"content": "x"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 413) {
      EXPECT_EQ(res->body, c.extra);
      // The same size afterwards shows that nothing was appended.
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(log_)), c.size);
      continue;
    }
    Json answer = parse_json(res->body).value_or(Json());
    Json head = {{"ok", true}, {"id", answer["id"]}, {"created_at", answer["created_at"]}};
    std::string expected = head.dump();
    // Drops the closing brace of the dumped object and adds the extra keys before a new one.
    // Comparing text instead of parsed values also fixes the order of the keys and the form 50.0.
    if (!c.extra.empty()) expected = expected.substr(0, expected.size() - 1) + "," + c.extra + "}";
    EXPECT_EQ(res->body, expected);
    EXPECT_EQ(testing::records_of(log_, answer["id"]).size(), 1u);
  }

  // Relies on the last case having left the log at 70 MiB, so it must come after the loop. The
  // size has to be judged from the head alone, before a large body is taken in.
  const std::string refusal = answer_without_sending_the_body(server_->port());
  EXPECT_EQ(refusal.rfind("HTTP/1.1 413", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("file_too_large"), std::string::npos);
}

// When the size cannot be read, the guard must let the capture go on and leave a warning, rather
// than treat the unknown size as too large.
TEST_F(CaptureExtensionE2eTest, UnreadableSizeWarnsAndDoesNotRefuse) {
  // A note log that is a symbolic link to itself cannot be measured (nor written).
  fs::remove(log_);
  // The target is the bare file name, which resolves in the link's own directory and so leads back
  // to the link; following it fails with too many levels.
  fs::create_symlink(log_.filename(), log_);
  auto res = capture(R"({"content": "x"})");
  ASSERT_TRUE(res);
  // Only the refusal is ruled out, because the write to such a log may fail in its own way.
  EXPECT_NE(res->status, 413);
  EXPECT_EQ(testing::count_in_output(*server_, "[WARN] Failed to check file size: "), 1u);
}

}  // namespace
}  // namespace mosslet
