// In-process tests of the editing and deletion handlers: request readings, failure
// answers and the snapshots they append.

#include <gtest/gtest.h>

#include "base/clock.h"
#include "service/http/api_error.h"
#include "service/notes/editing.h"
#include "service/http/routes.h"
#include "support/dispatch.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Id of the live note that most cases act on. Request templates spell it {id}, and with_id() fills
// it in.
constexpr const char* NOTE_ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";
// Id of the seeded tombstone: the editing calls on it must answer 410, and a second delete must
// still succeed.
constexpr const char* GONE_ID = "019c9542-0000-7000-8000-000000000000";

using testing::Answer;

// Shared fixture. Each test gets its own folder, context and log, seeded directly with records.
// Requests then go through the dispatcher rather than straight to the handlers, so statuses and
// bodies are those of the whole route.
class EditingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A live note with every field set (updated in the future, so each change adds 1),
    // a tombstone, and a note whose id is the text "5".
    seed(NOTE_ID, FUTURE, "# Hello world. Second line", "Orig", {"b.com"}, "old summary");
    // The empty content and fields match what a real deletion stores, so the record looks like one
    // written by the delete endpoint.
    seed(GONE_ID, 1000, "", "", {}, "", /*deleted=*/true);
    // The id "5" separates two readings of {"uuid":5}: the body edit refuses the number with 404
    // although this note exists, while delete coerces it to text and finds the note.
    seed("5", 1000, "five", "", {}, "");
    // seed() only appends to the log, so the index is built once here, after the last record.
    ctx_.indexer._build_index();
  }
  // The injected failure is not part of the fixture or its context, so it would reach the next
  // test if it stayed set. TearDown also runs when an ASSERT ended the test early.
  void TearDown() override { set_append_failure_for_tests(""); }

  // Appends one record straight to the log, bypassing the note writer, so that a test picks the
  // exact updated_at, even one in the past or far ahead. It leaves the index alone: callers build
  // it afterwards or rely on the next request to notice the new line.
  void seed(const std::string& id, int64_t updated_at, const std::string& content,
            const std::string& title, std::vector<std::string> sources, const std::string& summary,
            bool deleted = false) {
    // Every record gets created_at 1000, the type "Import" and the same origin URL. No request in
    // these tests sends those values, so finding them in a later snapshot proves that they were
    // carried over from the note.
    NoteRecord r = _build_record(deleted ? "delete" : "create", id, 1000, updated_at, Json(title),
                                 Json(sources), Json(content), deleted, Json(summary), Json("Import"),
                                 Json("https://origin.example/chat"));
    _append_record(log_path(), r);
  }

  // Posts the body as raw text, which lets the failure cases send malformed JSON unchanged.
  Answer call(const char* path, const std::string& body) { return testing::post(ctx_, path, body); }


  fs::path log_path() const { return ctx_.paths.MOSSLET_FILE; }
  std::string log_text() const { return testing::read_file(log_path()); }
  // The log is append-only here, so its last line is the record of the latest write. After a
  // request that wrote nothing this is an older record, hence the status checks before it is used.
  Json last_record() const {
    auto lines = testing::split_lines(log_text());
    return Json::parse(lines.back());
  }

  // A new stamp must be later than the note's last one. With the note already ahead of the clock,
  // that makes it exactly one more, so tests can name the stamps: FUTURE + 1, FUTURE + 2 and so
  // on.
  static constexpr int64_t FUTURE = 4102444800;  // 2100-01-01
  // Must stay declared before ctx_, which is built from its path. Members are destroyed in reverse
  // order, so the context ends before its folder does.
  TempDir dir_;
  ServiceContext ctx_{dir_.path() / "base"};
};

std::string with_id(const std::string& body) {
  std::string out = body;
  // Searching from the start after each replacement ends because NOTE_ID does not itself contain
  // the marker. Text without a marker comes back unchanged.
  for (size_t at = out.find("{id}"); at != std::string::npos; at = out.find("{id}")) {
    out.replace(at, 4, NOTE_ID);
  }
  return out;
}

// Each case sends one request and compares the whole appended record, so a field that the request
// should have left alone is checked as strictly as the one it changed.
TEST_F(EditingTest, RequestFieldsBecomeTheNextSnapshot) {
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    const char* title;
    const char* content;
    Json source;
    const char* summary;
  };
  // The sources expected whenever a request adds none, or sends something that is not usable as a
  // source.
  const Json kept_source = Json::array({"b.com"});
  // Two derivations worth tracing: the sources " c ", "b.com", "c", "" and " " are trimmed, blanks
  // drop out, and the union with the note's "b.com" gives ["b.com","c"]. The 47-character body is
  // cut to a 40-character title: three words with their spaces take 33, leaving 7 letters of the
  // fourth. Only the update endpoint derives titles; an edit keeps "Orig", and a retitle stores
  // even an empty title.
  const Case cases[] = {
      {"edit without body empties it", "/mosslet/edit", R"({"uuid":"{id}"})", "Orig", "", kept_source,
       "old summary"},
      {"edit merges a text source", "/mosslet/edit", R"({"uuid":"{id}","body_markdown":"new","source":"a.com"})",
       "Orig", "new", Json::array({"a.com", "b.com"}), "old summary"},
      {"edit ignores a number source", "/mosslet/edit", R"({"uuid":"{id}","body_markdown":"n","source":7})",
       "Orig", "n", kept_source, "old summary"},
      {"edit ignores an object source", "/mosslet/edit",
       R"({"uuid":"{id}","body_markdown":"n","source":{"a":1}})", "Orig", "n", kept_source, "old summary"},
      {"edit sorts and dedupes sources", "/mosslet/edit",
       R"({"uuid":"{id}","body_markdown":"n","source":[" c ","b.com","c",""," "]})", "Orig", "n",
       Json::array({"b.com", "c"}), "old summary"},
      {"edit coerces a number body", "/mosslet/edit", R"({"uuid":"{id}","body_markdown":42})", "Orig", "42",
       kept_source, "old summary"},
      {"edit keeps temporary image references", "/mosslet/edit",
       R"j({"uuid":"{id}","body_markdown":"![](images/tmp_20260225_143005_3fa9c1.png)"})j", "Orig",
       "![](images/tmp_20260225_143005_3fa9c1.png)", kept_source, "old summary"},
      {"update without body keeps it and derives the title", "/mosslet/update", R"({"uuid":" {id} "})",
       "Hello world.", "# Hello world. Second line", kept_source, "old summary"},
      {"update with null body empties it", "/mosslet/update", R"({"uuid":"{id}","body_markdown":null})", "", "",
       kept_source, "old summary"},
      {"update derives at most 40 characters", "/mosslet/update",
       R"({"uuid":"{id}","body_markdown":"abcdefghij abcdefghij abcdefghij abcdefghij abc"})",
       "abcdefghij abcdefghij abcdefghij abcdefg", "abcdefghij abcdefghij abcdefghij abcdefghij abc",
       kept_source, "old summary"},
      {"update collapses title white space", "/mosslet/update",
       "{\"uuid\":\"{id}\",\"title\":\" a\\n\\t\\tb   c \"}", "a b c", "# Hello world. Second line",
       kept_source, "old summary"},
      {"update empties the summary", "/mosslet/update", R"({"uuid":"{id}","ai_summary":""})", "Hello world.",
       "# Hello world. Second line", kept_source, ""},
      {"update normalises the summary", "/mosslet/update", "{\"uuid\":\"{id}\",\"ai_summary\":\" x\\r\\ny\\r \"}",
       "Hello world.", "# Hello world. Second line", kept_source, "x\ny"},
      {"update merges sources", "/mosslet/update", R"({"uuid":"{id}","source":["a.com"]})", "Hello world.",
       "# Hello world. Second line", Json::array({"a.com", "b.com"}), "old summary"},
      {"title trims the id and stores an empty title", "/mosslet/title", R"({"uuid":"  {id}\t","title":"   "})",
       "", "# Hello world. Second line", kept_source, "old summary"},
      {"title ignores source", "/mosslet/title", R"({"uuid":"{id}","title":"T","source":"z.com"})", "T",
       "# Hello world. Second line", kept_source, "old summary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases write {id} with padding where the endpoint is expected to trim, so the marker is
    // filled in without touching the characters around it.
    Answer a = call(c.path, with_id(c.body));
    ASSERT_EQ(a.status, 200) << a.body;
    Json r = last_record();
    // An edit, a combined update and a retitle all append the same kind of record, a full
    // snapshot.
    EXPECT_EQ(r["type"], "update");
    EXPECT_EQ(r["id"], NOTE_ID);
    EXPECT_EQ(r["created_at"], 1000);
    EXPECT_EQ(r["title"], c.title);
    EXPECT_EQ(r["content"], c.content);
    EXPECT_EQ(r["source"], c.source);
    EXPECT_EQ(r["deleted"], false);
    EXPECT_EQ(r["ai_summary"], c.summary);
    EXPECT_EQ(r["content_type"], "Import");
    EXPECT_EQ(r["origin_url"], "https://origin.example/chat");
    // The answer must report the stamp that was stored, not one taken separately.
    EXPECT_EQ(a.body["updated_at"], r["updated_at"]);
    // Restore the note so every case starts from the same state.
    seed(NOTE_ID, r["updated_at"].get<int64_t>() + 1, "# Hello world. Second line", "Orig", {"b.com"},
         "old summary");
  }
}

// Both endpoints that take a title share the limit: 100 characters go in, the first 80 are stored,
// and the request still succeeds.
TEST_F(EditingTest, TitlesAreCutToEightyCharacters) {
  const std::string title(100, 'x');
  for (const char* path : {"/mosslet/update", "/mosslet/title"}) {
    ASSERT_EQ(call(path, with_id(R"({"uuid":"{id}","title":")" + title + "\"}")).status, 200);
    EXPECT_EQ(last_record()["title"], std::string(80, 'x'));
  }
}

// Compares the serialised text, so a reordered key fails as well as a wrong value. The calls
// depend on their order: each one raises the same note's stamp by one, from t + 1 up to t + 4.
TEST_F(EditingTest, SuccessBodiesKeepTheirKeyOrder) {
  const int64_t t = FUTURE;
  EXPECT_EQ(call("/mosslet/edit", with_id(R"({"uuid":"{id}","body_markdown":"b"})")).body.dump(),
            R"({"ok":true,"uuid":")" + std::string(NOTE_ID) + R"(","updated_at":)" + std::to_string(t + 1) + "}");
  EXPECT_EQ(call("/mosslet/update", with_id(R"({"uuid":"{id}","title":"T","ai_summary":"S"})")).body.dump(),
            R"({"ok":true,"uuid":")" + std::string(NOTE_ID) + R"(","title":"T","ai_summary":"S","updated_at":)" +
                std::to_string(t + 2) + "}");
  EXPECT_EQ(call("/mosslet/title", with_id(R"({"uuid":"{id}","title":"U"})")).body.dump(),
            R"({"ok":true,"uuid":")" + std::string(NOTE_ID) + R"(","title":"U","updated_at":)" +
                std::to_string(t + 3) + "}");
  // Delete names the note "id", where the other endpoints answer "uuid".
  EXPECT_EQ(call("/mosslet/delete", with_id(R"({"uuid":"{id}"})")).body.dump(),
            R"({"ok":true,"id":")" + std::string(NOTE_ID) + R"(","updated_at":)" + std::to_string(t + 4) + "}");
  // The call above left a tombstone, so this one succeeds without an id or a stamp, because no
  // record is written.
  EXPECT_EQ(call("/mosslet/delete", with_id(R"({"uuid":"{id}"})")).body.dump(), R"({"ok":true,"already_deleted":true})");
}

TEST_F(EditingTest, EditsWithinOneSecondRiseByOneAndTheLaterWins) {
  Answer first = call("/mosslet/edit", with_id(R"({"uuid":"{id}","body_markdown":"one"})"));
  Answer second = call("/mosslet/edit", with_id(R"({"uuid":"{id}","body_markdown":"two"})"));
  // The seeded note lies in the future, so the step of one does not depend on how quickly the two
  // calls follow each other.
  EXPECT_EQ(second.body["updated_at"].get<int64_t>(), first.body["updated_at"].get<int64_t>() + 1);
  // Reads the index without building it first: the edit itself must have brought it up to date.
  auto entry = ctx_.indexer.get_entry_by_uuid(NOTE_ID);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->entry->content(), "two");
}

// Bodies that are valid JSON but not objects differ by endpoint: delete answers 400 invalid_json,
// while the other three end in the unhandled-failure answer, a 500 without a body.
TEST_F(EditingTest, FailureAnswersAndNothingIsWritten) {
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* error;    // nullptr: a 500 without a body, or the tombstone's delete
    std::string message;
  };
  const std::string gone = GONE_ID;
  const Case cases[] = {
      // Bodies that are not JSON, or not objects.
      {"/mosslet/edit", "", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/edit", "{\"uuid\":", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/update", "nope", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/title", "\xff\xfe", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/edit", "[1]", 500, nullptr, ""},
      {"/mosslet/update", "\"text\"", 500, nullptr, ""},
      {"/mosslet/title", "3", 500, nullptr, ""},
      {"/mosslet/delete", "nope", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/delete", "[\"uuid\"]", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/delete", "null", 400, "invalid_json", "Invalid JSON."},
      // Empty ids of every JSON type.
      {"/mosslet/edit", "{}", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/edit", R"({"uuid":null})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/edit", R"({"uuid":false})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/edit", R"({"uuid":0})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/edit", R"({"uuid":0.0})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/edit", R"({"uuid":""})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/edit", R"({"uuid":[]})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/edit", R"({"uuid":{}})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/update", R"({"uuid":" \n "})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/title", R"({"uuid":"","title":"x"})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/delete", R"({"uuid":[]})", 400, "invalid_uuid", "Missing uuid."},
      {"/mosslet/delete", R"({"uuid":""})", 400, "invalid_uuid", "Missing uuid."},
      // Ids that match no note. The body edit takes its id as it came: a number matches
      // no note, a padded text neither; the others coerce.
      {"/mosslet/edit", R"({"uuid":5})", 404, "not_found", "Note not found: 5"},
      {"/mosslet/edit", R"({"uuid":true})", 404, "not_found", "Note not found: true"},
      {"/mosslet/edit", R"({"uuid":[1]})", 404, "not_found", "Note not found: [1]"},
      {"/mosslet/edit", R"({"uuid":{"a":1}})", 404, "not_found", "Note not found: {\"a\":1}"},
      {"/mosslet/edit", with_id(R"({"uuid":" {id}"})"), 404, "not_found", with_id("Note not found:  {id}")},
      {"/mosslet/update", R"({"uuid":"missing"})", 404, "not_found", "Note not found: missing"},
      {"/mosslet/title", R"({"uuid":1.5})", 404, "not_found", "Note not found: 1.5"},
      {"/mosslet/delete", with_id(R"({"uuid":"{id} "})"), 404, "not_found", with_id("Note not found: {id} ")},
      {"/mosslet/delete", R"({"uuid":6})", 404, "not_found", "Note not found: 6"},
      // Tombstones.
      {"/mosslet/edit", R"({"uuid":")" + gone + "\"}", 410, "tombstone", "This note has been deleted."},
      {"/mosslet/update", R"({"uuid":")" + gone + "\"}", 410, "tombstone", "This note has been deleted."},
      {"/mosslet/title", R"({"uuid":")" + gone + "\"}", 410, "tombstone", "This note has been deleted."},
      {"/mosslet/delete", R"({"uuid":")" + gone + "\"}", 200, nullptr, ""},
  };
  // Taken once for the whole table and compared after the loop, so a write by any case shows,
  // including the repeated delete that answers 200.
  const std::string before = log_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = call(c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 500) {
      EXPECT_TRUE(a.body.is_null());
    } else if (c.error != nullptr) {
      EXPECT_EQ(a.body["ok"], false);
      EXPECT_EQ(a.body["error"], c.error);
      EXPECT_EQ(a.body["message"], c.message);
    } else {
      // Deleting a tombstone again is a success, not the 410 that the editing endpoints give.
      EXPECT_EQ(a.body.dump(), R"({"ok":true,"already_deleted":true})");
    }
  }
  EXPECT_EQ(log_text(), before);
}

TEST_F(EditingTest, DeleteWritesATombstoneThatKeepsTypeAndOrigin) {
  Answer a = call("/mosslet/delete", R"({"uuid":5})");  // coerced to the text "5"
  ASSERT_EQ(a.status, 200);
  // Content, title, sources and summary are emptied, while created_at, type and origin stay. The
  // stamp is copied from the answer because this note was last updated at 1000, not in the future,
  // so its next stamp cannot be named in advance.
  EXPECT_EQ(last_record().dump(),
            R"({"type":"delete","id":"5","created_at":1000,"updated_at":)" + a.body["updated_at"].dump() +
                R"(,"title":"","source":[],"content":"","deleted":true,"ai_summary":"","content_type":"Import","origin_url":"https://origin.example/chat"})");
  EXPECT_TRUE(ctx_.indexer.get_entry_by_uuid("5")->entry->is_deleted());
}

TEST_F(EditingTest, WriteFailuresAnswer500WithTheFailureText) {
  // Stays armed for every call below, until TearDown clears it.
  set_append_failure_for_tests("disk full");
  struct Case {
    const char* path;
    std::string body;
    Json want;
  };
  // The same failure is reported as write_error by the editing endpoints, as delete_failed by
  // delete, and without an error code by batch delete. The batch range runs to 2200 so that it
  // covers the live note in 2100; with no target nothing would be appended and the failure would
  // never occur.
  const Case cases[] = {
      {"/mosslet/edit", with_id(R"({"uuid":"{id}"})"), {{"ok", false}, {"error", "write_error"}, {"message", "disk full"}}},
      {"/mosslet/update", with_id(R"({"uuid":"{id}"})"), {{"ok", false}, {"error", "write_error"}, {"message", "disk full"}}},
      {"/mosslet/title", with_id(R"({"uuid":"{id}"})"), {{"ok", false}, {"error", "write_error"}, {"message", "disk full"}}},
      {"/mosslet/delete", with_id(R"({"uuid":"{id}"})"), {{"ok", false}, {"error", "delete_failed"}, {"message", "disk full"}}},
      {"/mosslet/batch-delete", R"({"from":"2000-01-01 00:00","to":"2200-01-01 00:00"})", {{"ok", false}, {"message", "disk full"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = call(c.path, c.body);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.dump(), c.want.dump());
  }
}

// Adds notes placed one second inside and outside the edges of a range, next to the three records
// of the base fixture, which lie in 1970 and 2100 and so outside the ranges used here.
class BatchDeleteTest : public EditingTest {
 protected:
  // Notes updated around 10:00 to 10:31 local time on 2026-01-10.
  void SetUp() override {
    EditingTest::SetUp();
    // The endpoint reads its bounds as local time, so the stamps are made from local time too and
    // the tests hold in any time zone.
    auto at = [](int h, int m, int s) { return *local_to_unix(2026, 1, 10, h, m, s); };
    seed("before", at(9, 59, 59), "x", "", {}, "");
    seed("first", at(10, 0, 0), "x", "", {"a"}, "s");
    // Lies inside the range but is already deleted, so it must be neither counted nor given a
    // second tombstone.
    seed("dead", at(10, 15, 0), "", "", {}, "", /*deleted=*/true);
    // Falls inside a range ending at "10:30" only because that bound is extended to 10:30:59.
    seed("last", at(10, 30, 59), "x", "", {}, "");
    seed("after", at(10, 31, 0), "x", "", {}, "");
    ctx_.indexer._build_index();
  }
};

TEST_F(BatchDeleteTest, SixteenCharacterBoundsCoverWholeMinutesAndRebuildOnce) {
  const std::string before = log_text();
  ::testing::internal::CaptureStdout();
  // Both bounds have 16 characters, so they become 10:00:00 and 10:30:59. Both ends are inclusive:
  // "first" and "last" sit exactly on them, "before" and "after" one second beyond.
  Answer a = call("/mosslet/batch-delete", R"({"from":"2026-01-10 10:00","to":"2026-01-10 10:30"})");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.dump(), R"({"ok":true,"count":2,"targets":["first","last"]})");
  // Cuts off the log as it was, leaving just the lines this request appended.
  auto added = testing::split_lines(log_text().substr(before.size()));
  ASSERT_EQ(added.size(), 2u);
  for (size_t i = 0; i < added.size(); ++i) {
    Json r = Json::parse(added[i]);
    EXPECT_EQ(r["id"], i == 0 ? "first" : "last");
    EXPECT_EQ(r["type"], "delete");
    EXPECT_EQ(r["source"], Json::array());
    EXPECT_EQ(r["ai_summary"], "");
    EXPECT_EQ(r["origin_url"], "https://origin.example/chat");
  }
  // A single line means one rebuild for both tombstones. Active are the base note, "5", "before"
  // and "after"; deleted are the base tombstone, "dead", "first" and "last".
  EXPECT_EQ(out, "[Indexer] LWW built. Active: 4, Deleted: 4\n");
}

// Batch delete answers its refusals in a shape of its own: "ok" and "message", no "error".
TEST_F(BatchDeleteTest, RefusalsAnswerTheirMessageAndWriteNothing) {
  struct Case {
    std::string body;
    int status;
    std::string message;  // empty: any "Date format error: ..." (a 500 has no body)
  };
  // Empty values such as 0, false and "" count as missing, but a non-empty value that is not text
  // is a 500. Seconds are added only at exactly 16 characters: "2026-01-01 24:00" becomes
  // "2026-01-01 24:00:59" and fails on its hour, while a bare date, or a time with a trailing "x",
  // is parsed as it came.
  const Case cases[] = {
      {"", 400, "Invalid JSON"},
      {"[1,2]", 400, "Invalid JSON"},
      {"{}", 400, "Missing from/to date"},
      {R"({"from":"2026-01-01 10:00","to":0})", 400, "Missing from/to date"},
      {R"({"from":false,"to":"2026-01-01 10:00"})", 400, "Missing from/to date"},
      {R"({"from":"","to":"2026-01-01 10:00"})", 400, "Missing from/to date"},
      {R"({"from":5,"to":"2026-01-01 10:00"})", 500, ""},
      {R"({"from":"2026-01-01 10:00","to":["2026-01-01 10:30"]})", 500, ""},
      {R"({"from":"2026-02-30 10:00:00","to":"2026-03-01 10:00"})", 400,
       "Date format error: day is out of range for month"},
      {R"({"from":"2026-02-29 10:00","to":"2026-03-01 10:00"})", 400,
       "Date format error: day is out of range for month"},
      {R"({"from":"2026-01-01","to":"2026-01-02 10:00"})", 400, ""},
      {R"({"from":"2026-01-01 10:00","to":"2026-01-01 24:00"})", 400,
       "Date format error: hour must be in 0..23"},
      {R"({"from":"2026-13-01 10:00","to":"2026-01-01 10:00"})", 400,
       "Date format error: month must be in 1..12"},
      {R"({"from":"2026-01-01 10:00:00x","to":"2026-01-01 10:00"})", 400,
       "Date format error: unconverted data remains: x"},
      {R"({"from":"26-01-01 10:00:00","to":"2026-01-01 10:00"})", 400, ""},
      {R"({"from":" 2026-01-01 10:00","to":"2026-01-01 10:00"})", 400, ""},
  };
  const std::string before = log_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = call("/mosslet/batch-delete", c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (c.status == 500) {
      EXPECT_TRUE(a.body.is_null());
      // There is no body to look into, so the field checks below would not apply.
      continue;
    }
    // Exactly two keys, which also proves that no "error" key is present.
    EXPECT_EQ(a.body.size(), 2u) << a.body;
    EXPECT_EQ(a.body["ok"], false);
    const std::string message = a.body["message"].get<std::string>();
    if (c.message.empty()) {
      // Finding the text at position 0 makes this a prefix check; the reason after it is left
      // open.
      EXPECT_EQ(message.rfind("Date format error: ", 0), 0u) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  EXPECT_EQ(log_text(), before);
}

TEST_F(BatchDeleteTest, RangesWithoutTargets) {
  struct Case {
    const char* body;
    const char* want;
  };
  // A reversed range is empty, not an error. The second case covers just the tombstone "dead", so
  // it has no targets. Single-digit months, days and times are accepted, and since these texts are
  // not 16 characters long they get no seconds added. The last case has equal bounds and still
  // finds "before", as both ends are inclusive; it is the only one that writes, and no case
  // follows it.
  const Case cases[] = {
      {R"({"from":"2026-01-10 10:31","to":"2026-01-10 10:00"})", R"({"ok":true,"count":0,"message":"No entries found in range"})"},
      {R"({"from":"2026-1-10 10:15:00","to":"2026-1-10 10:15:30"})", R"({"ok":true,"count":0,"message":"No entries found in range"})"},
      {R"({"from":"2026-2-5 9:5:7","to":"2026-2-5 9:5:7"})", R"({"ok":true,"count":0,"message":"No entries found in range"})"},
      {R"({"from":"2026-1-10 9:59:59","to":"2026-1-10 9:59:59"})", R"({"ok":true,"count":1,"targets":["before"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = call("/mosslet/batch-delete", c.body);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.dump(), c.want);
  }
}

}  // namespace
}  // namespace mosslet
