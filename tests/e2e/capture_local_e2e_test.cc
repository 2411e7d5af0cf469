// POST /mosslet/local against the real binary.

#include <gtest/gtest.h>

#include <ctime>

#include "base/text.h"
#include "support/test_support.h"

namespace mosslet {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::ServerProcess;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;

// Formats Unix seconds as a UTC date, so 0 gives "1970-01-01". gmtime_r ignores the time zone of
// the test process, which keeps the result equal to the server's own date, since the fixture
// starts it with TZ=UTC.
std::string utc_date(int64_t ts) {
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Each test gets its own folder, server process and client, so the log and the images start fresh
// every time. The server already runs when a test body begins; files the tests place in images_
// therefore appear under a live service.
class CaptureLocalE2eTest : public ::testing::Test {
 protected:
  CaptureLocalE2eTest()
      : base_(dir_.path() / "base"),
        log_(base_ / "data" / "mosslet.jsonl"),
        images_(base_ / "data" / "mosslet"),
        server_(base_, ServerProcess::Options{{}, {{"TZ", "UTC"}}, true}),
        cli_(server_.client()) {}

  httplib::Result post(const std::string& body) {
    return cli_->Post("/mosslet/local", body, "application/json");
  }
  // Reads and parses the whole log again on each call, one JSON value per line, so the result
  // reflects what is on disk at that moment.
  std::vector<Json> records() const {
    std::vector<Json> out;
    for (const auto& line : split_lines(read_file(log_))) out.push_back(Json::parse(line));
    return out;
  }

  // The declaration order matters: each member is initialised from earlier ones, and destruction
  // runs backwards, so the client and the server go before the folder they use.
  TempDir dir_;
  fs::path base_;
  fs::path log_;
  fs::path images_;
  ServerProcess server_;
  std::unique_ptr<httplib::Client> cli_;
};

// The title sent is blank, so one is derived from the content: "# Hello world. more" loses its
// heading mark and is cut after the first sentence, leaving "Hello world.". The content itself
// only loses its outer whitespace.
TEST_F(CaptureLocalE2eTest, StoredNoteIsAnsweredAppendedAndListedFirst) {
  auto res = post(R"({"content":"  # Hello world. more\n","title":"   "})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json answer = Json::parse(res->body);
  ASSERT_EQ(answer.size(), 3u);
  // Stepping the iterator checks the order of the keys as well as their presence.
  auto it = answer.begin();
  EXPECT_EQ(it.key(), "ok");
  EXPECT_EQ(*it, true);
  EXPECT_EQ((++it).key(), "id");
  EXPECT_EQ((++it).key(), "created_at");
  const std::string id = answer["id"];
  const int64_t created = answer["created_at"];
  EXPECT_EQ(id.size(), 36u);
  // In the 8-4-4-4-12 form of a UUID the version digit follows 8 + 1 + 4 + 1 characters, hence
  // index 14.
  EXPECT_EQ(id[14], '7');

  // Comparing raw bytes also pins the field order, the lack of spaces and the closing newline,
  // which a parsed comparison would miss.
  EXPECT_EQ(read_file(log_),
            "{\"type\":\"create\",\"id\":\"" + id + "\",\"created_at\":" + std::to_string(created) +
                ",\"updated_at\":" + std::to_string(created) +
                ",\"title\":\"Hello world.\",\"source\":[],\"content\":\"# Hello world. more\","
                "\"deleted\":false,\"ai_summary\":\"\",\"content_type\":\"\",\"origin_url\":\"\"}\n");

  ASSERT_EQ(post(R"({"content":"second"})")->status, 200);
  auto list = cli_->Get("/api/entries?limit=5");
  ASSERT_TRUE(list);
  Json body = Json::parse(list->body);
  ASSERT_EQ(body["data"].size(), 2u);
  EXPECT_EQ(body["data"][0]["title"], "second");
  EXPECT_EQ(body["data"][1]["uuid"], id);
  EXPECT_EQ(body["data"][1]["title"], "Hello world.");
  // base64 of "# Hello world. more"
  EXPECT_NE(body["data"][1]["html"].get<std::string>().find("data-md=\"IyBIZWxsbyB3b3JsZC4gbW9yZQ==\""),
            std::string::npos);
}

TEST_F(CaptureLocalE2eTest, RequestFieldsAreNormalised) {
  struct Case {
    std::string request;
    std::string title;
    std::string content;
    std::string summary;
  };
  // Titles have inner whitespace collapsed and stop at 80 characters; without one, the content
  // supplies it. The number 12 is stored as the string "12", CRLF and lone CR become LF, and the
  // ideographic space U+3000 is trimmed like any blank.
  const std::vector<Case> cases = {
      {R"({"content":"x","title":"  My \t  note  "})", "My note", "x", ""},
      {R"({"content":"x","title":")" + std::string(100, 't') + R"("})", std::string(80, 't'), "x", ""},
      {R"({"content":"x","type":"code","user_id":"u","source":["s"],"content_type":"Import"})", "x", "x", ""},
      {R"({"content":"x","ai_summary":" line1\r\nline2\rline3  "})", "x", "x", "line1\nline2\nline3"},
      {R"({"content":12})", "12", "12", ""},
      {R"({"content":"\u3000中文内容。后面\n"})", "中文内容。", "中文内容。后面", ""},
  };
  for (const auto& c : cases) {
    auto res = post(c.request);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << c.request << " " << res->body;
    // All cases share one log, and each accepted post appends to it, so the last record belongs to
    // the current case.
    Json last = records().back();
    EXPECT_EQ(last["title"], c.title) << c.request;
    EXPECT_EQ(last["content"], c.content) << c.request;
    EXPECT_EQ(last["ai_summary"], c.summary) << c.request;
    // These three hold even for the case that sends a source and a content_type: this endpoint
    // stores them empty whatever the request says.
    EXPECT_EQ(last["source"], Json::array()) << c.request;
    EXPECT_EQ(last["content_type"], "") << c.request;
    EXPECT_EQ(last["origin_url"], "") << c.request;
  }
}

TEST_F(CaptureLocalE2eTest, BlankBadAndNonObjectBodies) {
  struct Case {
    std::string request;
    int status;
    std::string answer;
  };
  // Three outcomes are kept apart: an object without usable content is ignored with 200, text that
  // is not JSON gets 400, and valid JSON that is not an object gets 500.
  const std::vector<Case> cases = {
      {R"({"content":"   \n  "})", 200, R"({"ok":true,"ignored":true})"},
      {R"({"title":"only a title"})", 200, R"({"ok":true,"ignored":true})"},
      {"not json", 400, R"({"ok":false,"error":"invalid_json","message":"Invalid JSON."})"},
      {"", 400, R"({"ok":false,"error":"invalid_json","message":"Invalid JSON."})"},
      {"[]", 500, "Internal Server Error"},
      {R"("content")", 500, "Internal Server Error"},
  };
  for (const auto& c : cases) {
    auto res = post(c.request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.request;
    EXPECT_EQ(res->body, c.answer) << c.request;
  }
  EXPECT_EQ(read_file(log_), "");
}

TEST_F(CaptureLocalE2eTest, TemporaryImagesAreBoundToTheNote) {
  write_file(images_ / "tmp_20260225_143005_3fa9c1.png", "png-bytes");
  // The J delimiter is needed because the link ends in )" which would close a plain raw string.
  auto res = post(
      R"J({"content":"pic ![](images/tmp_20260225_143005_3fa9c1.png) and ![](images/tmp_20260225_143005_3fa9c1.png) and ![](images/tmp_gone)"})J");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json answer = Json::parse(res->body);
  const std::string id = answer["id"];
  // The date comes from the answer rather than the clock, so a run across midnight still expects
  // the right name.
  const std::string prefix = utc_date(answer["created_at"]) + "-" + id;  // the server runs in UTC
  const std::string first = prefix + "-01.png";
  const std::string second = prefix + "-02.png";
  Json rec = records().back();
  // Numbers go to distinct names, not to links: the repeated image is -01 both times. The missing
  // tmp_gone still takes -02, with .png supplied because its link has no extension.
  EXPECT_EQ(rec["content"], "pic ![](images/" + first + ") and ![](images/" + first +
                                ") and ![](images/" + second + ")");
  EXPECT_EQ(read_file(images_ / first), "png-bytes");
  EXPECT_FALSE(fs::exists(images_ / "tmp_20260225_143005_3fa9c1.png"));
  const std::string out = server_.stdout_text();
  EXPECT_NE(out.find("[RENAME] tmp_20260225_143005_3fa9c1.png \u2192 " + first + "\n"), std::string::npos);
  EXPECT_NE(out.find("[RENAME] \u26A0\uFE0F 临时文件不存在: tmp_gone\n"), std::string::npos);
  // The image is served under its new name.
  auto img = cli_->Get("/images/" + first);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->body, "png-bytes");
}

TEST_F(CaptureLocalE2eTest, RefusedRenameStoresNothing) {
  write_file(images_ / "tmp_ok.png", "ok");
  // The temporary name has 5 + 241 = 246 bytes and fits the usual 255-byte limit. The final name
  // needs 10 + 1 + 36 + 3 + 241 = 291, so the file can be created but not renamed.
  const std::string long_ext = "." + std::string(240, 'e');
  write_file(images_ / ("tmp_x" + long_ext), "x");
  auto res = post(R"J({"content":"![](images/tmp_ok.png) ![](images/tmp_x)J" + long_ext + R"J()"})J");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "Internal Server Error");
  EXPECT_EQ(read_file(log_), "");
  // This image comes first in the content, so a rename done before the second one failed must not
  // remain visible.
  EXPECT_EQ(read_file(images_ / "tmp_ok.png"), "ok");
  // The service goes on serving.
  EXPECT_EQ(post(R"({"content":"after"})")->status, 200);
}

TEST_F(CaptureLocalE2eTest, FailedAppendAnswersWriteErrorAndKeepsTemporaryImages) {
  write_file(images_ / "tmp_keep.png", "keep");
  // The file has to go first, since a directory cannot be created where a regular file stands.
  fs::remove(log_);
  fs::create_directory(log_);  // no append can open a directory, not even as root
  auto res = post(R"J({"content":"![](images/tmp_keep.png)"})J");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  Json answer = Json::parse(res->body);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "write_error");
  const std::string message = answer["message"];
  EXPECT_NE(message.find(log_.string()), std::string::npos) << message;
  EXPECT_NE(server_.stdout_text().find("[LOCAL-WRITE-ERROR] " + message + "\n"), std::string::npos);
  // Still under its temporary name, the image matches the link in the content, so the same note
  // could be posted again.
  EXPECT_EQ(read_file(images_ / "tmp_keep.png"), "keep");
}

}  // namespace
}  // namespace mosslet
