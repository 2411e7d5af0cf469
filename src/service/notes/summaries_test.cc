/*
 * Posts to the endpoints that store a given summary and generate one, in process, with a log in a
 * temporary directory and a fake provider answering the AI call. The fixture logs one note and
 * indexes it; the tests then compare the replies with the log's lines and the indexed record, so a
 * refused request can be seen to have appended nothing. Two tests hold back the provider's answer
 * and change the note from the test thread while a generate request waits. One calls the settings
 * step directly, without a request.
 */
#include "service/notes/summaries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "ai/ai_client.h"
#include "service/http/api_error.h"
#include "store/note_log.h"
#include "support/dispatch.h"
#include "support/fake_provider.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::FakeProvider;
using testing::TempDir;
using testing::read_file;
using testing::split_lines;

using testing::Answer;

class SummariesTest : public ::testing::Test {
 protected:
  // Logs the starting note directly instead of posting it, which fixes its id, times and texts.
  // Both times are 1700000000, so a later snapshot's updated_at can be compared with a known
  // start.
  SummariesTest() : ctx_(tmp_.path() / "base") {
    bootstrap(ctx_);
    NoteRecord note = _build_record("create", NOTE_ID, 1700000000, 1700000000, "My title",
                                    Json::array({"b.example", "a.example"}), "First line\nsecond",
                                    false, "", "Code", "https://a.example/page");
    append(note);
  }

  // The simulated append failure is set through a free function and so outlives the fixture.
  // Clearing it here covers tests that leave early through an ASSERT; otherwise the next test's
  // constructor could not log its note.
  ~SummariesTest() override { set_append_failure_for_tests(""); }

  // The log is written first and the index rebuilt from it, so latest() sees the record on return.
  // Takes no lock itself: a caller running beside a request must hold the note writer lock.
  void append(const NoteRecord& record) {
    _append_record(ctx_.paths.MOSSLET_FILE, record);
    ctx_.indexer._build_index();
  }

  // What the editing and deletion endpoints do: one snapshot under the note writer lock.
  void edit_content(const std::string& content) {
    // Held from the read to the append, so no other snapshot can slip in between and the new
    // updated_at follows the latest one.
    MutexLock lock(&ctx_.note_writer_lock);
    const NoteRecord& n = latest();
    append(_build_record("update", n.id, n.created_at, _next_updated_at(n.updated_at), n.title,
                         Json(n.source), content, false, n.ai_summary, n.content_type, n.origin_url));
  }
  void delete_note() {
    MutexLock lock(&ctx_.note_writer_lock);
    const NoteRecord& n = latest();
    // A tombstone keeps the id and created_at but drops title, sources and content; the final true
    // marks it deleted.
    append(_build_record("delete", n.id, n.created_at, _next_updated_at(n.updated_at), "", Json::array(),
                         "", true));
  }

  // Returns a copy, so a record read earlier keeps its old values after an append. The note must
  // be in the index, since the lookup is dereferenced unchecked; a deleted note is still found,
  // with its deleted flag set.
  NoteRecord latest() { return ctx_.indexer.get_entry_by_uuid(NOTE_ID)->entry->full_record(); }

  std::vector<std::string> log_lines() { return split_lines(read_file(ctx_.paths.MOSSLET_FILE)); }

  // Sends the text as it stands, which lets a test post a body that is not valid JSON.
  Answer call_raw(const char* path, const std::string& raw_body) { return testing::post(ctx_, path, raw_body); }
  Answer call(const char* path, const Json& body) { return call_raw(path, body.dump()); }

  // A generate body with the client's own key aimed at the fake provider.
  Json generate_body(Json extra = Json::object()) {
    // Members of extra replace those of the same name here, so a test can override the key or
    // address as well as add a model.
    Json body = {{"uuid", NOTE_ID}, {"api_key", "sk-client"}, {"base_url", provider_.base_url()}};
    body.update(extra);
    return body;
  }

  static constexpr const char* NOTE_ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";
  // Order matters: ctx_ is built on a path inside tmp_, so the directory must be created before it
  // and removed after it.
  TempDir tmp_;
  ServiceContext ctx_;
  FakeProvider provider_;
};

TEST_F(SummariesTest, StoredSummaryAppendsOneSnapshotThatChangesOnlyTheSummary) {
  const NoteRecord before = latest();
  // The first round checks normalising: \r\n becomes \n and the trailing blanks go. The second
  // stores an empty text, which clears the summary the first one left.
  for (const auto& [given, stored] : {std::pair{"line1\r\nline2  ", "line1\nline2"}, std::pair{"", ""}}) {
    const size_t lines = log_lines().size();
    // The blanks around the uuid must be trimmed before the lookup, and the reply must carry the
    // bare id.
    Answer a = call("/mosslet/ai-summary", Json{{"uuid", std::string("  ") + NOTE_ID + " "}, {"ai_summary", given}});
    ASSERT_EQ(a.status, 200) << a.body;
    const NoteRecord& now = latest();
    // Comparing the dumped texts also catches a member too many, which checks of single members
    // would miss.
    EXPECT_EQ(a.body.dump(), Json({{"ok", true}, {"uuid", NOTE_ID}, {"ai_summary", stored},
                                   {"updated_at", now.updated_at}}).dump());
    ASSERT_EQ(log_lines().size(), lines + 1);
    // split_lines drops the line end that encode_record writes, so it is put back before
    // comparing.
    EXPECT_EQ(log_lines().back() + "\n", encode_record(now));
    EXPECT_EQ(now.type, "update");
    EXPECT_EQ(now.ai_summary, stored);
    EXPECT_GT(now.updated_at, before.updated_at);
    EXPECT_EQ(now.created_at, before.created_at);
    EXPECT_EQ(now.title, before.title);
    EXPECT_EQ(now.content, before.content);
    EXPECT_EQ(now.source, before.source);
    EXPECT_EQ(now.content_type, before.content_type);
    EXPECT_EQ(now.origin_url, before.origin_url);
  }
}

TEST_F(SummariesTest, BothEndpointsRefuseBadRequestsAndAppendNothing) {
  const std::string gone = "019c9542-0000-7000-8000-000000000001";
  append(_build_record("create", gone, 1700000000, 1700000000, "t", Json::array(), "x", false));
  append(_build_record("delete", gone, 1700000000, 1700000001, "", Json::array(), "", true));
  struct Case {
    std::string body;
    int status;
    std::string code, message;
  };
  // The bodies fail at successive steps: parsing, then a uuid that is blank or null, then the
  // lookup, then the deleted flag.
  const Case cases[] = {
      {"not json", 400, "invalid_json", "Invalid JSON."},
      {"", 400, "invalid_json", "Invalid JSON."},
      {R"({"uuid": "   "})", 400, "invalid_uuid", "Missing uuid."},
      {R"({"uuid": null})", 400, "invalid_uuid", "Missing uuid."},
      {R"({"uuid": "no-such-note"})", 404, "not_found", "Note not found: no-such-note"},
      {R"({"uuid": ")" + gone + "\"}", 410, "tombstone", "This note has been deleted."},
  };
  // Counted after the two appends above, so an equal count at the end means that no request wrote
  // anything.
  const size_t lines = log_lines().size();
  for (const char* h : {"/mosslet/ai-summary", "/mosslet/ai-summary/generate"}) {
    for (const auto& c : cases) {
      Answer a = call_raw(h, c.body);
      EXPECT_EQ(a.status, c.status) << c.body;
      EXPECT_EQ(a.body.dump(), Json({{"ok", false}, {"error", c.code}, {"message", c.message}}).dump()) << c.body;
    }
    // JSON that is not an object is an unhandled failure, not an envelope answer.
    const Answer unhandled = call_raw(h, "[1, 2]");
    // This answer is plain text, so text is compared and not the parsed body.
    EXPECT_EQ(unhandled.status, 500);
    EXPECT_EQ(unhandled.text, "Internal Server Error");
  }
  EXPECT_EQ(log_lines().size(), lines);
  EXPECT_TRUE(provider_.received().empty());
}

TEST_F(SummariesTest, GeneratedSummaryIsNormalisedAndStored) {
  provider_.answer(FakeProvider::summary("  Point one\r\nPoint two\r  "));
  // The blanks around the provider's text and its lone \r at the end go, and the inner \r\n
  // becomes \n, in both the reply and the stored record.
  Answer a = call("/mosslet/ai-summary/generate", generate_body({{"model", "m-2"}, {"prompt_template", " \n "}}));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["ai_summary"], "Point one\nPoint two");
  EXPECT_EQ(latest().ai_summary, "Point one\nPoint two");
  EXPECT_EQ(a.body["updated_at"], latest().updated_at);

  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Authorization"), "Bearer sk-client");
  Json sent = Json::parse(got[0].body);
  EXPECT_EQ(sent["model"], "m-2");
  // A blank template counts as none: the default one with both sections.
  EXPECT_EQ(sent["messages"][1]["content"],
            std::string(ai::DEFAULT_SUMMARY_PROMPT_TEMPLATE) + "\n\n标题：\nMy title\n\n内容：\nFirst line\nsecond");
}

TEST_F(SummariesTest, ClientFailuresAnswerAiRequestFailed) {
  struct Case {
    Json extra;
    FakeProvider::Answer answer;
    std::string message;
  };
  // The second answer echoes the key that generate_body sends, and the message must show *** in
  // its place. Its raw string needs the j delimiter because the text itself holds a parenthesis
  // followed by a quote. In the third, the provider's 502 appears in the message while the
  // endpoint still answers 400.
  const Case cases[] = {
      {{{"provider", "other"}}, {}, "Unsupported provider: other"},
      {Json::object(), {401, R"j({"error":{"message":"Authentication Fails (key sk-client)"}})j"},
       "Authentication Fails (key ***)"},
      {Json::object(), {502, "<html>down</html>", "text/html"}, "DeepSeek returned non-JSON response (502)"},
      {Json::object(), {200, R"({"choices":[]})"}, "DeepSeek response did not include choices"},
  };
  const size_t lines = log_lines().size();
  for (const auto& c : cases) {
    provider_.answer(c.answer);
    Answer a = call("/mosslet/ai-summary/generate", generate_body(c.extra));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body.dump(), Json({{"ok", false}, {"error", "ai_request_failed"}, {"message", c.message}}).dump());
  }
  EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(SummariesTest, WriteFailuresAnswerWriteError) {
  provider_.answer(FakeProvider::summary("fine"));
  // Set once the constructor has logged the note, so it hits just the handlers' own appends. The
  // generate request gets its summary from the provider before it fails.
  set_append_failure_for_tests("No space left on device");
  const size_t lines = log_lines().size();
  for (const auto& [handler, body] : {std::pair<const char*, Json>{"/mosslet/ai-summary", {{"uuid", NOTE_ID}, {"ai_summary", "x"}}},
                                      std::pair<const char*, Json>{"/mosslet/ai-summary/generate", generate_body()}}) {
    Answer a = call(handler, body);
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.dump(),
              Json({{"ok", false}, {"error", "write_error"}, {"message", "No space left on device"}}).dump());
  }
  EXPECT_EQ(log_lines().size(), lines);
}

TEST_F(SummariesTest, RequestKeyUsesRequestSettingsWithDefaults) {
  // The key and template are trimmed, an empty provider counts as absent, and the missing base URL
  // and model take the defaults.
  SummarySettings s = _resolve_summary_ai_settings(ctx_.paths, Json{{"api_key", "  sk-1 "}, {"provider", ""},
                                                                   {"prompt_template", "  Do {{content}} "}});
  EXPECT_EQ(s.provider, "deepseek");
  EXPECT_EQ(s.api_key, "sk-1");
  EXPECT_EQ(s.base_url, ai::DEFAULT_BASE_URL);
  EXPECT_EQ(s.model, "deepseek-chat");
  EXPECT_EQ(s.prompt_template, "Do {{content}}");
  s = _resolve_summary_ai_settings(ctx_.paths, Json{{"api_key", "k"}, {"provider", " X "}, {"base_url", "u"},
                                                    {"model", " M "}});
  EXPECT_EQ(s.provider, " X ");  // build_settings normalises these later
  EXPECT_EQ(s.base_url, "u");
  EXPECT_EQ(s.model, " M ");
  EXPECT_EQ(s.prompt_template, ai::DEFAULT_SUMMARY_PROMPT_TEMPLATE);
}

// The provider call holds no lock: an edit made while it waits goes through at once and
// survives the summary.
TEST_F(SummariesTest, EditWhileProviderWaitsIsKept) {
  provider_.hold();
  provider_.answer(FakeProvider::summary("The summary"));
  auto pending = std::async(std::launch::async, [&] { return call("/mosslet/ai-summary/generate", generate_body()); });
  // Once the provider has the request, the handler is inside the call, so the lock check below
  // tests the right moment.
  ASSERT_TRUE(provider_.wait_for_requests(1));

  // try_lock reports a held lock at once, where MutexLock would block. It is released right away
  // because edit_content takes the same lock.
  const bool lock_free = ctx_.note_writer_lock.native().try_lock();
  if (lock_free) ctx_.note_writer_lock.native().unlock();
  // A future from std::async waits for its task when destroyed, so leaving through the ASSERT
  // below with the provider still held would block.
  if (!lock_free) provider_.release();  // let the request finish rather than hang
  ASSERT_TRUE(lock_free) << "the note writer lock is held across the provider call";
  edit_content("Edited while waiting");
  const int64_t edited_at = latest().updated_at;
  provider_.release();

  Answer a = pending.get();
  ASSERT_EQ(a.status, 200) << a.body;
  const NoteRecord& now = latest();
  // Holds only if the summary's snapshot is built on the state after the call, not on the record
  // read before it.
  EXPECT_EQ(now.content, "Edited while waiting");
  EXPECT_EQ(now.ai_summary, "The summary");
  EXPECT_GT(now.updated_at, edited_at);
  EXPECT_EQ(a.body["updated_at"], now.updated_at);
}

// A note deleted while the provider waits stays deleted: nothing follows its tombstone.
TEST_F(SummariesTest, DeleteWhileProviderWaitsStaysDeleted) {
  provider_.hold();
  provider_.answer(FakeProvider::summary("The summary"));
  auto pending = std::async(std::launch::async, [&] { return call("/mosslet/ai-summary/generate", generate_body()); });
  ASSERT_TRUE(provider_.wait_for_requests(1));
  delete_note();
  // Kept as text, so the comparison below shows that the tombstone is still the log's last line.
  const std::string tombstone = log_lines().back();
  provider_.release();

  Answer a = pending.get();
  EXPECT_EQ(a.status, 410);
  EXPECT_EQ(a.body["error"], "tombstone");
  EXPECT_EQ(log_lines().back(), tombstone);
  EXPECT_TRUE(latest().deleted);
}

}  // namespace
}  // namespace mosslet
