// Note history, one version by its handle, and restore/undelete, against the real binary.

#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "support/test_support.h"

namespace mosslet {
namespace {
using testing::ServerProcess;
using testing::TempDir;
using testing::write_file;

// h1: created, updated twice (the second update written before an older, losing line);
// h2: created then deleted.
const char* const HISTORY_LOG =
    R"LOG({"type":"create","id":"h1","created_at":1772000000,"updated_at":1772000000,"title":"First","source":["a.example"],"content":"one","deleted":false,"ai_summary":"s1","content_type":"Code","origin_url":"https://a.example/1"}
{"type":"update","id":"h1","created_at":1772000000,"updated_at":1772000300,"title":"Third","source":[],"content":"three","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"update","id":"h1","created_at":1772000000,"updated_at":1772000200,"title":"Second","source":[],"content":"two <b>","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"create","id":"h2","created_at":1772000100,"updated_at":1772000100,"title":"Gone","source":["b.example"],"content":"bring me back","deleted":false,"ai_summary":"sum","content_type":"","origin_url":""}
{"type":"delete","id":"h2","created_at":1772000100,"updated_at":1772000400,"title":"","source":[],"content":"","deleted":true,"ai_summary":"","content_type":"","origin_url":""}
)LOG";

// GoogleTest builds a new fixture for each test, so every test starts from the same five seeded
// lines and its own server. What one test appends never reaches another.
class HistoryE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log has to be on disk before the server starts, because the tests expect its notes from
    // their first request on.
    write_file(dir_.path() / "base" / "data" / "mosslet.jsonl", HISTORY_LOG);
    server_ = std::make_unique<ServerProcess>(dir_.path() / "base",
                                              ServerProcess::Options{{}, {{"TZ", "UTC"}}, true});
  }

  // Checks the status and returns the parsed body. It uses EXPECT because ASSERT works only in
  // functions returning void, so a request without a response gives the caller a null Json. Error
  // replies must be JSON too, since parse throws on anything else.
  Json get_json(const std::string& path, int status = 200) {
    auto res = server_->client()->Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, status) << path << " " << res->body;
    return Json::parse(res->body);
  }

  Json post_json(const std::string& path, const Json& body, int status = 200) {
    auto res = server_->client()->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(res) << path;
    if (!res) return Json();
    EXPECT_EQ(res->status, status) << path << " " << res->body;
    return Json::parse(res->body);
  }

  // Keeps the order of the history reply, newest version first. So front() is the latest state, a
  // tombstone for h2, and back() is the create line.
  std::vector<std::string> handles(const std::string& uuid) {
    std::vector<std::string> out;
    const Json history = get_json("/api/entry/" + uuid + "/history");
    for (const auto& v : history["versions"]) out.push_back(v["version"]);
    return out;
  }

  TempDir dir_;
  // Declared after dir_ and so destroyed before it: the server object goes while its directory
  // object still exists.
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(HistoryE2eTest, VersionsNewestFirstWithTheirFields) {
  Json h = get_json("/api/entry/h1/history");
  EXPECT_EQ(h["ok"], true);
  EXPECT_EQ(h["uuid"], "h1");
  // ASSERT, not EXPECT, because index 2 is read below.
  ASSERT_EQ(h["versions"].size(), 3u);
  std::vector<std::string> titles;
  std::vector<int64_t> times;
  for (const auto& v : h["versions"]) {
    titles.push_back(v["title"]);
    times.push_back(v["updated_at"]);
  }
  // The order follows updated_at, not the position in the log, where Third (…300) stands before
  // Second (…200).
  EXPECT_EQ(titles, (std::vector<std::string>{"Third", "Second", "First"}));
  EXPECT_EQ(times, (std::vector<int64_t>{1772000300, 1772000200, 1772000000}));
  const Json& first = h["versions"][2];
  EXPECT_EQ(first["type"], "create");
  EXPECT_EQ(first["preview"], "one");
  EXPECT_EQ(first["deleted"], false);
  EXPECT_EQ(first["version"], "0");  // the first line of the log

  // The handle from the history is used as it came. This endpoint gives the full text as "body",
  // where the history gave "preview".
  Json v = get_json("/api/entry/h1/version/" + first["version"].get<std::string>());
  EXPECT_EQ(v["uuid"], "h1");
  EXPECT_EQ(v["title"], "First");
  EXPECT_EQ(v["body"], "one");
  EXPECT_EQ(v["source"], Json::array({"a.example"}));
  EXPECT_EQ(v["ai_summary"], "s1");
  EXPECT_EQ(v["content_type"], "Code");
  EXPECT_EQ(v["origin_url"], "https://a.example/1");

  Json d = get_json("/api/entry/h2/history");
  ASSERT_EQ(d["versions"].size(), 2u);
  EXPECT_EQ(d["versions"][0]["type"], "delete");
  EXPECT_EQ(d["versions"][0]["deleted"], true);
}

TEST_F(HistoryE2eTest, UnknownIdsAndHandles) {
  // The offset of h2's create line: a real line start, so only the note it belongs to can make it
  // wrong for h1.
  const std::string h2_version = handles("h2").back();
  struct Case {
    std::string path;
    int status;
    std::string code;
  } cases[] = {
      {"/api/entry/nope/history", 404, "not_found"},
      {"/api/entry/nope/version/0", 404, "not_found"},
      {"/api/entry/h1/version/1", 404, "version_not_found"},          // inside a line
      {"/api/entry/h1/version/" + h2_version, 404, "version_not_found"},  // another note's line
      {"/api/entry/h1/version/abc", 404, "version_not_found"},
      {"/api/entry/h1/version/-0", 404, "version_not_found"},
  };
  // The id is checked before the handle: "nope" with handle 0, which is a real line, gives
  // not_found. "-0" must fail although it equals 0 as a number, and 0 is a valid handle of h1.
  for (const auto& c : cases) {
    Json body = get_json(c.path, c.status);
    EXPECT_EQ(body["error"], c.code) << c.path;
  }
  // The same envelope as the single-note endpoint.
  auto single = server_->client()->Get("/api/entry/nope");
  auto history = server_->client()->Get("/api/entry/nope/history");
  ASSERT_TRUE(single && history);
  EXPECT_EQ(history->body, single->body);
}

TEST_F(HistoryE2eTest, RestoreLiveAndDeletedNotes) {
  // A live note back to its first version.
  const std::string first = handles("h1").back();
  // A restore appends a new record and rewinds nothing: the three versions become four, and the
  // newest has type "update" though it copies the create line. Its updated_at must pass
  // 1772000300, the newest time seeded for h1.
  Json r = post_json("/mosslet/restore", Json{{"uuid", "h1"}, {"version", first}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["uuid"], "h1");
  EXPECT_GT(r["updated_at"].get<int64_t>(), 1772000300);
  EXPECT_EQ(r["title"], "First");
  EXPECT_EQ(r["body"], "one");
  EXPECT_EQ(r["content_type"], "Code");
  Json e = get_json("/api/entry/h1");
  EXPECT_EQ(e["title"], "First");
  // "s1" stands only on the create line; both seeded updates carry an empty summary.
  EXPECT_EQ(e["ai_summary"], "s1");
  Json h = get_json("/api/entry/h1/history");
  ASSERT_EQ(h["versions"].size(), 4u);
  EXPECT_EQ(h["versions"][0]["type"], "update");
  EXPECT_EQ(h["versions"][0]["title"], "First");

  // A deleted note: restoring its tombstone is refused, its live version brings it back.
  const auto h2 = handles("h2");
  // h2.front() is the delete line, the newer of the two (…400 against …100).
  Json refused = post_json("/mosslet/restore", Json{{"uuid", "h2"}, {"version", h2.front()}}, 400);
  EXPECT_EQ(refused["error"], "deleted_version");
  // Only the status matters here: after the refusal the note must still be gone.
  get_json("/api/entry/h2", 410);
  post_json("/mosslet/restore", Json{{"uuid", "h2"}, {"version", h2.back()}});
  Json back = get_json("/api/entry/h2");
  EXPECT_EQ(back["body"], "bring me back");
  Json list = get_json("/api/entries");
  EXPECT_EQ(list["total"], 2);
  // h2 leads by creation time (100 seconds after h1) and was also restored later.
  EXPECT_EQ(list["data"][0]["uuid"], "h2");
}

TEST_F(HistoryE2eTest, RestoreRefusals) {
  struct Case {
    Json body;
    int status;
    std::string code;
  } cases[] = {
      {Json{{"version", "0"}}, 400, "invalid_uuid"},
      {Json{{"uuid", "h1"}}, 400, "invalid_version"},
      {Json{{"uuid", "nope"}, {"version", "0"}}, 404, "not_found"},
      {Json{{"uuid", "h1"}, {"version", "99999"}}, 404, "version_not_found"},
  };
  // Taken before the refused requests, so the comparison at the end shows that none of them wrote
  // a byte to the log.
  const std::string log_before = testing::read_file(dir_.path() / "base" / "data" / "mosslet.jsonl");
  for (const auto& c : cases) {
    Json body = post_json("/mosslet/restore", c.body, c.status);
    EXPECT_EQ(body["error"], c.code) << c.body.dump();
  }
  EXPECT_EQ(testing::read_file(dir_.path() / "base" / "data" / "mosslet.jsonl"), log_before);
}

TEST_F(HistoryE2eTest, ConcurrentRestoresAndEditsKeepUpdatedAtRising) {
  const std::string first = handles("h1").back();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference, which holds because the threads are joined before this scope ends.
    threads.emplace_back([&, t] {
      auto cli = server_->client();
      for (int i = 0; i < 10; ++i) {
        // Threads 0 and 2 restore, 1 and 3 edit, so both kinds of write compete for the same note.
        Json body = t % 2 == 0 ? Json{{"uuid", "h1"}, {"version", first}}
                               : Json{{"uuid", "h1"}, {"body_markdown", "edit " + std::to_string(i)}};
        auto res = cli->Post(t % 2 == 0 ? "/mosslet/restore" : "/mosslet/edit", body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200);
      }
    });
  }
  // All requests must be answered before the log is read, or the counts below would fall short.
  for (auto& th : threads) th.join();
  // In log order, every snapshot of h1 is newer than the one before.
  int64_t last = 0;
  size_t count = 0;
  for (const std::string& line : testing::split_lines(testing::read_file(dir_.path() / "base" / "data" / "mosslet.jsonl"))) {
    if (line.empty()) continue;
    Json rec = Json::parse(line);
    // Skips h2 and the seeded lines of h1, whose times go up to 1772000300 and are out of order in
    // the file.
    if (rec["id"] != "h1" || rec["updated_at"].get<int64_t>() <= 1772000300) continue;
    // Strictly greater: the 40 writes can come faster than the clock moves on, and two equal times
    // would fail.
    EXPECT_GT(rec["updated_at"].get<int64_t>(), last);
    last = rec["updated_at"];
    ++count;
  }
  // 4 threads times 10 requests. The count also proves that the loop above compared every write
  // and that none was lost.
  EXPECT_EQ(count, 40u);
  // The 3 seeded versions plus the 40 new ones.
  EXPECT_EQ(get_json("/api/entry/h1/history")["versions"].size(), 43u);
}

}  // namespace
}  // namespace mosslet
