// Black-box tests of the editing, deletion and import endpoints against `mosslet serve`.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace mosslet {
namespace {

using Json = nlohmann::ordered_json;
using testing::ServerProcess;
using testing::TempDir;
namespace fs = std::filesystem;

// Starts the real server on a temporary base directory, sends it HTTP requests and checks the
// answers together with the log file the server leaves on disk. Tests that need a note already
// there write the log before constructing ServerProcess, so the server finds it when it starts.
// Afterwards the log is read back directly, which shows what was really appended and not just what
// was answered. The fixture's directory is new for each test, so no log carries over from one to
// the next.
constexpr const char* NOTE_ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";

class EditingE2eTest : public ::testing::Test {
 protected:
  fs::path base() const { return dir_.path() / "base"; }
  fs::path log_path() const { return base() / "data" / "mosslet.jsonl"; }

  // One live note, last updated in 2100 so every change takes the previous time plus 1.
  void seed_note() {
    testing::write_file(log_path(), std::string(R"({"type":"create","id":")") + NOTE_ID +
                                        R"(","created_at":1000,"updated_at":4102444800,"title":"t",)"
                                        R"("source":["seed"],"content":"body","deleted":false,)"
                                        R"("ai_summary":"","content_type":"","origin_url":""})" "\n");
  }

  // Keeps file order, which is the order of appending, so callers can compare neighbours. Parsing
  // is strict: a half-written line makes Json::parse throw and fails the test.
  std::vector<Json> records_of(const std::string& id) const {
    std::vector<Json> out;
    for (const auto& line : testing::split_lines(testing::read_file(log_path()))) {
      Json r = Json::parse(line);
      if (r["id"] == id) out.push_back(std::move(r));
    }
    return out;
  }

  TempDir dir_;
};

// Ignores order and duplicates: ["a","b"] includes ["b","b"], and an empty smaller is included in
// anything. Elements must be strings, or get throws.
bool includes(const Json& bigger, const Json& smaller) {
  std::set<std::string> have;
  for (const auto& s : bigger) have.insert(s.get<std::string>());
  for (const auto& s : smaller) {
    if (!have.count(s.get<std::string>())) return false;
  }
  return true;
}

// Edits of one note from several clients race each other and a batch delete. Every
// snapshot must be built on the state the previous one left: updated_at rises strictly,
// sources only grow (each edit merges its own), and nothing follows the tombstone.
TEST_F(EditingE2eTest, ConcurrentEditsAndABatchDeleteNeverBuildOnAReplacedState) {
  seed_note();
  ServerProcess server(base());
  constexpr int CLIENTS = 6;
  constexpr int EDITS = 25;
  // Clients take these by k % 3, so each path gets two of the six: 0 and 3 update, 1 and 4 edit, 2
  // and 5 retitle.
  const char* paths[] = {"/mosslet/update", "/mosslet/edit", "/mosslet/title"};
  std::atomic<int> succeeded{0};
  // Sized before the threads start, and client k touches only answers[k], so it needs no lock; it
  // is read after the joins.
  std::vector<std::vector<std::pair<std::string, Json>>> answers(CLIENTS);  // source, answer
  std::vector<std::thread> threads;
  for (int k = 0; k < CLIENTS; ++k) {
    // k is copied because the loop goes on changing it while the thread runs; the other captures
    // are shared by reference and outlive the joins.
    threads.emplace_back([&, k] {
      auto cli = server.client();
      for (int i = 0; i < EDITS; ++i) {
        // Unique per edit, from c0-0 to c5-24, so finding it in a later record proves that this
        // one edit was merged.
        const std::string source = "c" + std::to_string(k) + "-" + std::to_string(i);
        Json body = {{"uuid", NOTE_ID}, {"body_markdown", "edit " + source}, {"title", source},
                     {"source", Json::array({source})}};
        auto res = cli->Post(paths[k % 3], body.dump(), "application/json");
        ASSERT_TRUE(res);
        ASSERT_TRUE(res->status == 200 || res->status == 410) << res->status << " " << res->body;
        if (res->status == 200) ++succeeded;
        answers[k].emplace_back(source, Json::parse(res->body));
      }
    });
  }
  Json deleted;
  // Waits for 150 / 3 = 50 accepted edits, so the tombstone lands amid the traffic, with edits
  // certain before it and up to 100 still to come.
  threads.emplace_back([&] {
    while (succeeded < CLIENTS * EDITS / 3) std::this_thread::yield();
    // The range covers the note's updated_at in 2100 but not its created_at of 1000 seconds, which
    // is in 1970, so a count of 1 depends on the update time.
    auto res = server.client()->Post("/mosslet/batch-delete",
                                     R"({"from":"2000-01-01 00:00","to":"2200-01-01 00:00"})",
                                     "application/json");
    ASSERT_TRUE(res);
    deleted = Json::parse(res->body);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(deleted.dump(), std::string(R"({"ok":true,"count":1,"targets":[")") + NOTE_ID + "\"]}");

  const std::vector<Json> records = records_of(NOTE_ID);
  // Fatal, because records.size() - 2 below would wrap around with fewer than two records.
  ASSERT_GE(records.size(), 2u);
  for (size_t i = 1; i < records.size(); ++i) {
    // Two edits built on the same state would both take its time plus 1, say 4102444801 twice, so
    // equal times count as a failure too.
    EXPECT_GT(records[i]["updated_at"].get<int64_t>(), records[i - 1]["updated_at"].get<int64_t>()) << i;
    EXPECT_NE(records[i - 1]["type"], "delete") << "a snapshot follows the tombstone at " << i;
    if (records[i]["type"] == "update") {
      EXPECT_TRUE(includes(records[i]["source"], records[i - 1]["source"])) << "sources lost at " << i;
    }
  }
  EXPECT_EQ(records.back()["type"], "delete");
  // The record just before the tombstone. Since sources only grow, it must still hold the source
  // of each accepted update and edit.
  const Json& last_update = records[records.size() - 2];
  int answered_200 = 0;
  for (int k = 0; k < CLIENTS; ++k) {
    for (const auto& [source, answer] : answers[k]) {
      if (!answer.contains("uuid")) {
        EXPECT_EQ(answer["error"], "tombstone");
        continue;
      }
      ++answered_200;
      if (k % 3 != 2) {  // the retitle ignores "source"
        EXPECT_TRUE(includes(last_update["source"], Json::array({source}))) << source;
      }
    }
  }
  // With 60 accepted edits the log must hold 62 records, so neither a 200 without a snapshot nor a
  // snapshot without a 200 gets through.
  EXPECT_EQ(answered_200 + 2, static_cast<int>(records.size()));  // + create + tombstone
}

TEST_F(EditingE2eTest, RouteLevelAnswers) {
  seed_note();
  ServerProcess server(base());
  auto cli = server.client();
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* want;  // exact body; nullptr: a plain-text answer
  };
  const Case cases[] = {
      {"GET", "/mosslet/show-deleted?enabled=true", "", 200, R"({"ok":true,"enabled":true})"},
      {"GET", "/mosslet/show-deleted", "", 200, R"({"ok":true,"enabled":false})"},
      {"GET", "/mosslet/show-deleted?enabled=maybe", "", 422, nullptr},
      {"POST", "/mosslet/edit", "[1]", 500, nullptr},
      {"POST", "/mosslet/import-markdown", "{\"content\": ", 400,
       R"({"ok":false,"error":"invalid_json","message":"Invalid JSON."})"},
      {"POST", "/mosslet/delete", "[1]", 400, R"({"ok":false,"error":"invalid_json","message":"Invalid JSON."})"},
      {"POST", "/mosslet/batch-delete", "1", 400, R"({"ok":false,"message":"Invalid JSON"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = std::string(c.method) == "GET" ? cli->Get(c.path) : cli->Post(c.path, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.want != nullptr) {
      EXPECT_EQ(res->body, c.want);
    } else if (c.status == 500) {
      // rfind with position 0 tests for a prefix, so a charset after the type is allowed.
      EXPECT_EQ(res->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
    } else {
      EXPECT_NE(res->body.find("\"enabled\""), std::string::npos) << res->body;  // names the parameter
    }
  }
  server.stop();
  const std::string out = server.stdout_text();
  // The False line is searched from this offset on, which checks that the two lines come in the
  // order of the requests.
  const size_t on = out.find("\n[MOCK] Show deleted: True\n");
  ASSERT_NE(on, std::string::npos) << out;
  EXPECT_NE(out.find("\n[MOCK] Show deleted: False\n", on), std::string::npos) << out;
  // Just the seeded record is left: the refused bodies appended nothing.
  EXPECT_EQ(records_of(NOTE_ID).size(), 1u);
}

TEST_F(EditingE2eTest, TenMegabyteImportIsStoredWhole) {
  ServerProcess server(base());
  std::string body;
  // 10 << 20 is 10,485,760. The loop stops after a whole line at or just past it, so the size is
  // an exact multiple of the line length, as the division below needs.
  body.reserve(10 << 20);
  while (body.size() < (10u << 20)) body += "Line of a long imported document. 日本語\r\n";
  Json request = {{"filename", "big.md"}, {"content", body}};
  auto cli = server.client();
  auto res = cli->Post("/mosslet/import-markdown", request.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string id = Json::parse(res->body)["id"];
  auto records = records_of(id);
  ASSERT_EQ(records.size(), 1u);
  const std::string stored = records[0]["content"];
  EXPECT_EQ(stored.find('\r'), std::string::npos);
  // Each CRLF must shrink to one LF, so one byte goes per line. A line is 45 bytes in UTF-8:
  // 233,017 lines make 10,485,765 bytes, of which 10,252,748 stay.
  EXPECT_EQ(stored.size(), body.size() - body.size() / std::string("Line of a long imported document. 日本語\r\n").size());
  // The index holds it: a retitle finds the note.
  res = cli->Post("/mosslet/title", Json({{"uuid", id}, {"title", "Big"}}).dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// A hand-made record at the largest 64-bit time leaves no later time for the next
// snapshot: every writer refuses with write_error and appends nothing, where a wrapped
// time would have sorted the write before the note's older states and lost it.
TEST_F(EditingE2eTest, NoteAtTheLastPossibleTimeRefusesEveryWrite) {
  testing::write_file(log_path(), std::string(R"({"type":"create","id":")") + NOTE_ID +
                                      R"(","created_at":1000,"updated_at":9223372036854775807,"title":"t",)"
                                      R"("source":[],"content":"body","deleted":false,)"
                                      R"("ai_summary":"","content_type":"","origin_url":""})" "\n");
  // Taken before the server starts, so the final comparison also catches anything written at
  // start-up.
  const std::string before = testing::read_file(log_path());
  ServerProcess server(base());
  auto cli = server.client();
  const std::pair<const char*, Json> writes[] = {
      {"/mosslet/edit", {{"uuid", NOTE_ID}, {"body_markdown", "new body"}}},
      {"/mosslet/update", {{"uuid", NOTE_ID}, {"title", "new"}, {"body_markdown", "new body"}}},
      {"/mosslet/title", {{"uuid", NOTE_ID}, {"title", "new"}}},
      {"/mosslet/ai-summary", {{"uuid", NOTE_ID}, {"ai_summary", "a summary"}}},
      {"/mosslet/restore", {{"uuid", NOTE_ID}, {"version", "0"}}},
      {"/mosslet/delete", {{"uuid", NOTE_ID}}},
  };
  for (const auto& [path, body] : writes) {
    auto res = cli->Post(path, body.dump(), "application/json");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 500) << path << " " << res->body;
    Json answer = Json::parse(res->body, nullptr, false);
    EXPECT_EQ(answer.value("error", ""), "write_error") << path << " " << res->body;
  }
  EXPECT_EQ(testing::read_file(log_path()), before);
}

}  // namespace
}  // namespace mosslet
