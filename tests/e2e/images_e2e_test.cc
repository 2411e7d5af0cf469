// Black-box tests of the image store: uploads, background downloads from a loopback
// picture server, the retry and the cleanup, against `mosslet serve`.

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "base/clock.h"
#include "fake_picture_server.h"
#include "store/note_record.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::FakePictureServer;
using testing::ServerProcess;

// The picture server must see exactly this string in the first request of a captured picture's
// download.
constexpr const char* USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

// Each test gets its own temporary tree, picture server and, once start() is called, its own
// mosslet process. The usual path is to seed the note log and picture files, start the process,
// POST, then wait for a "[BG]" line before looking at files or records, because downloads run
// after the answer has been sent. The log is read back directly from disk, so the tests check what
// was stored and not just what was answered.
class ImagesE2eTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so tmp_ must stay ahead of base_, and base_
  // ahead of log_ and images_. Destruction runs the other way: server_ goes first, while the
  // picture server and the directory still exist.
  testing::TempDir tmp_;
  const fs::path base_ = tmp_.path() / "base";
  const fs::path log_ = base_ / "data" / "mosslet.jsonl";
  const fs::path images_ = base_ / "data" / "mosslet";
  FakePictureServer fake_;
  std::unique_ptr<ServerProcess> server_;

  // This also creates base/data, the parent of log_, so a test can seed both the log and the
  // pictures before the process starts.
  void SetUp() override { fs::create_directories(images_); }

  // Kept out of SetUp so that a test can write its log and files first. server_ is null until this
  // runs, so post() and wait_bg() must come after it.
  void start() { server_ = std::make_unique<ServerProcess>(base_); }

  // The result converts to false when no HTTP response arrived, so callers check it before reading
  // the status or body.
  httplib::Result post(const std::string& path, const std::string& body) {
    return server_->client()->Post(path.c_str(), body, "application/json");
  }

  // POSTs body and expects a JSON answer with the given status.
  Json post_json(const std::string& path, const Json& body, int status = 200) {
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns Json. The early return below keeps a missing response from being
    // dereferenced, and a body that does not parse becomes a null Json.
    auto res = post(path, body.dump());
    EXPECT_TRUE(res);
    if (!res) return Json();
    EXPECT_EQ(res->status, status) << res->body;
    return parse_json(res->body).value_or(Json());
  }

  // Writes straight to the log file, bypassing the HTTP interface, which lets a test choose ids,
  // timestamps and the tombstone flag that a capture would otherwise set itself.
  void append_record(const std::string& type, const std::string& id, int64_t created_at,
                     int64_t updated_at, const std::string& content, bool deleted = false,
                     const Json& extra_title = Json("t")) {
    NoteRecord r = _build_record(type, id, created_at, updated_at, extra_title, Json::array(),
                                 Json(content), deleted);
    testing::append_file(log_, encode_record(r));
  }

  // The fixed content "old" lets a later read tell whether a download has overwritten the file.
  void touch_image(const std::string& name) { testing::write_file(images_ / name, "old"); }

  // The output accumulates over the whole test, so a line that can recur needs times set to its
  // running count; otherwise an earlier occurrence would satisfy the wait.
  [[nodiscard]] bool wait_bg(const std::string& line, size_t times = 1) {
    return testing::wait_for_output(*server_, "[BG] " + line, times);
  }
};

// Follows one capture through both of its log records: the first keeps the remote address, the
// second is an update that points to the stored file.
TEST_F(ImagesE2eTest, CapturedPictureIsDownloadedAfterTheAnswerAndSwappedIn) {
  struct Case {
    std::string path;        // on the picture server
    std::string ext;         // of the stored file
    std::string served;      // what the file must hold
    std::string first_path;  // the request the picture server saw first
  };
  // The extension comes from the requested address, lowercased and without the query:
  // "Photo.JPG?w=200" gives ".jpg". An address without one gives ".png", even when it redirects to
  // a ".gif". The 100-byte picture is the smallest size accepted; the failure test below shows 99
  // bytes refused.
  const Case cases[] = {
      {"/pic/a/Photo.JPG?w=200", ".jpg", testing::picture_body(), "/pic/a/Photo.JPG"},
      {"/bytes/100/b", ".png", testing::picture_body(100), "/bytes/100/b"},
      {"/redirect/c", ".png", testing::picture_body(), "/redirect/c"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url = fake_.url(c.path);
    Json answer = post_json("/mosslet", {{"type", "image"},
                                         {"images", Json::array({url})},
                                         {"source_url", "https://me:pw@site.test:8443/page?q=1#frag"}});
    const std::string id = answer["id"];
    const int64_t created_at = answer["created_at"];
    // Stored names are the date prefix of created_at, the note id, a two-digit number and the
    // extension. A new note's first picture gets 01.
    const std::string name = unix_to_date_prefix(created_at) + "-" + id + "-01" + c.ext;
    // The answer comes before the download, so the file and the second record can be relied on
    // only after this line appears.
    ASSERT_TRUE(wait_bg("✅ Image downloaded and record updated: images/" + name)) << server_->stdout_text();
    EXPECT_EQ(testing::read_file(images_ / name), c.served);

    auto records = testing::records_of(log_, id);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["content"], "![](" + url + ")");
    EXPECT_EQ(records[1]["type"], "update");
    EXPECT_EQ(records[1]["content"], "![](images/" + name + ")");
    EXPECT_EQ(records[1]["title"], "!");
    // The source keeps host and port and drops the scheme, login, path, query and fragment. The
    // Referer checked below keeps path and query but also loses "me:pw@" and "#frag".
    EXPECT_EQ(records[1]["source"], Json::array({"site.test:8443"}));
    // Strictly greater, even if the download finishes within the same second as the capture, so
    // the update always ranks as the newer record.
    EXPECT_GT(records[1]["updated_at"].get<int64_t>(), created_at);

    auto seen = fake_.seen();
    // The list holds requests from the earlier cases too, so the request is looked up by path.
    // Recorded paths carry no query, which is why first_path omits "?w=200".
    auto first = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.path == c.first_path; });
    ASSERT_NE(first, seen.end());
    EXPECT_EQ(first->user_agent, USER_AGENT);
    EXPECT_EQ(first->referer, "https://site.test:8443/page?q=1");
  }
  EXPECT_EQ(fake_.hits("/pic/c.gif"), 1u);  // the redirect was followed
}

// A failed download leaves the note with its original record and no file. The failed address is
// remembered by the retry scan but does not block a new capture.
TEST_F(ImagesE2eTest, FailedDownloadWritesNoFileAndIsNotRetried) {
  struct Case {
    std::string url;
    std::string reason;  // part of the failure line
  };
  // Two HTTP errors, two bodies under the 100-byte minimum, and a scheme that is refused with a
  // reason mentioning http.
  const Case cases[] = {
      {fake_.url("/status/404/p.png"), "404"},
      {fake_.url("/status/500/p.png"), "500"},
      {fake_.url("/bytes/99/p.png"), "Downloaded content too small"},
      {fake_.url("/bytes/0/p.png"), "Downloaded content too small"},
      {"file:///etc/hostname", "http"},
  };
  start();
  // Counts failure lines across the whole test: the third case waits for three of them, so the
  // lines of the first two cannot pass for its own.
  size_t failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Json answer = post_json("/mosslet", {{"images", Json::array({c.url})}});
    ASSERT_TRUE(wait_bg("❌ Image download failed: ", ++failures)) << server_->stdout_text();
    EXPECT_NE(testing::last_line_with(*server_, "[BG] ❌").find(c.reason), std::string::npos);
    EXPECT_EQ(testing::records_of(log_, answer["id"]).size(), 1u);
  }
  EXPECT_EQ(testing::file_names(images_), std::vector<std::string>{});

  // Taken before the retry, so the final check for exactly one more request covers both steps: the
  // retry sent nothing and the repeated capture sent one.
  const size_t requests = fake_.seen().size();
  Json retry = post_json("/retry-images", Json::object());
  // The file: address is no remote picture for the retry scan.
  EXPECT_EQ(retry.dump(), R"({"found":4,"retrying":0,"already_failed":4})");
  // A capture still downloads an address that failed before.
  post_json("/mosslet", {{"images", Json::array({cases[0].url})}});
  ASSERT_TRUE(wait_bg("❌ Image download failed: ", ++failures));
  EXPECT_EQ(fake_.seen().size(), requests + 1);
}

// Holds the download open while the note's log changes, to show that the result is applied to the
// latest record and not to the content as captured.
TEST_F(ImagesE2eTest, NoteChangedWhileItsDownloadIsInFlight) {
  struct Case {
    std::string name;
    // What is appended to the note log while the picture server holds the download;
    // kind "delete" writes a tombstone.
    std::string kind;
    std::string content;
    std::string line;             // expected "[BG] ..." outcome, {file} and {url} filled in
    std::string content_after;    // the note's latest content, {file} and {url} filled in
  };
  // The byte \x01 stands for the picture's address, which is known only once the loop builds it.
  // In the doubled case just the first of the two references is swapped; the second keeps the
  // remote address.
  const Case cases[] = {
      {"deleted", "delete", "![](\x01)", "⚠️ Note not found/deleted, image saved only: images/{file}", "![](\x01)"},
      {"edited", "update", "rewritten without the picture",
       "⚠️ Placeholder not found in latest content: {url}", "rewritten without the picture"},
      {"doubled", "update", "![](\x01) and again ![](\x01)",
       "✅ Image downloaded and record updated: images/{file}", "![](images/{file}) and again ![]({url})"},
  };
  start();
  // Replaces each marker wherever it occurs. The search resumes after the inserted value, so a
  // value that contained its own marker could not loop forever.
  auto fill = [](std::string text, const std::string& file, const std::string& url) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{file}", file}, {"{url}", url}, {"\x01", url}}) {
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A path per case lets each download be held and released on its own.
    const std::string path = "/held/" + c.name + ".png";
    const std::string url = fake_.url(path);
    // The answer comes while the picture server is still holding the download.
    Json answer = post_json("/mosslet", {{"type", "image"}, {"images", Json::array({url})}});
    // The request must have reached the picture server before the log changes; otherwise the note
    // might be altered before its download had begun.
    ASSERT_TRUE(fake_.wait_for_request(path));
    const std::string id = answer["id"];
    const int64_t created_at = answer["created_at"];
    const std::string file = unix_to_date_prefix(created_at) + "-" + id + "-01.png";

    // created_at + 1 makes this record newer than the capture. It must be written before
    // release(), since the download looks at the note's latest state once the picture has arrived.
    append_record(c.kind, id, created_at, created_at + 1, fill(c.content, file, url), c.kind == "delete", Json("!"));
    fake_.release(path);
    ASSERT_TRUE(wait_bg(fill(c.line, file, url))) << server_->stdout_text();
    // The picture is stored in all three cases, even when no note ends up pointing to it.
    EXPECT_EQ(testing::read_file(images_ / file), testing::picture_body());

    auto records = testing::records_of(log_, id);
    EXPECT_EQ(records.back()["content"], fill(c.content_after, file, url));
    // Tests whether the expected line starts with the check mark. A swap leaves three records: the
    // capture, the appended change and the update. Otherwise the download adds none and two
    // remain.
    const bool swapped = c.line.rfind("✅", 0) == 0;
    EXPECT_EQ(records.size(), swapped ? 3u : 2u);
  }
}

// Covers a retry over several notes at once: which addresses are counted, the order of downloads,
// the choice of a free file number and the fields an update carries over.
TEST_F(ImagesE2eTest, RetryDownloadsPicturesOfLiveNotesAfterTheAnswer) {
  const int64_t t = now_unix_seconds() - 1000;
  const std::string date = unix_to_date_prefix(t);
  const std::string with_alt = "0190aaaa-0000-7000-8000-00000000000a";
  const std::string carried = "0190bbbb-0000-7000-8000-00000000000b";
  const std::string deleted = "0190cccc-0000-7000-8000-00000000000c";
  const std::string url_alt = fake_.url("/pic/p.png");
  const std::string url_carried = fake_.url("/pic/q.gif");
  // Of the three references only the first counts as remote. The second is the same address with
  // its scheme in capitals and the third is already local; both must survive the swap unchanged.
  append_record("create", with_alt, t, t,
                "![photo](" + url_alt + ") ![](" + "HTTP" + url_alt.substr(4) + ") ![](images/x.png)");
  // Built by hand because append_record() does not set the extra fields, and kept so that the
  // update can later be compared with it field by field.
  NoteRecord full = _build_record("create", carried, t, t + 5, Json("Kept title"), Json::array({"site.test"}),
                                  Json("see ![](" + url_carried + ")"), false, Json("a summary"),
                                  Json("Code"), Json("https://origin.test/x"));
  testing::append_file(log_, encode_record(full));
  // With t + 9 this is the newest record, so it would be fetched first if deleted notes were not
  // left out.
  append_record("delete", deleted, t, t + 9, "![](" + fake_.url("/pic/gone.png") + ")", true);
  // Two files already: the next number is 03, which is taken (a gap at 02), so 04.
  touch_image(date + "-" + carried + "-01.png");
  // It has the same .gif extension as the picture to come, so reusing number 03 would visibly
  // overwrite it.
  touch_image(date + "-" + carried + "-03.gif");
  // Every number taken: the download must fail rather than replace a file.
  const std::string full_note = "0190abab-0000-7000-8000-0000000000ab";
  append_record("create", full_note, t, t + 3, "![](" + fake_.url("/pic/r.png") + ")");
  // Occupies 01 to 99, padding single digits with a zero to match the two-digit form of stored
  // names.
  for (int n = 1; n <= 99; ++n) touch_image(date + "-" + full_note + "-" + (n < 10 ? "0" : "") + std::to_string(n) + ".png");
  start();

  Json answer = post_json("/retry-images", Json::object());
  // The three found are q.gif, r.png and p.png, one for each live note.
  EXPECT_EQ(answer.dump(), R"({"found":3,"retrying":3,"already_failed":0})");
  ASSERT_TRUE(wait_bg("✅ Image downloaded and record updated: images/" + date + "-" + carried + "-04.gif"))
      << server_->stdout_text();
  EXPECT_EQ(testing::read_file(images_ / (date + "-" + carried + "-03.gif")), "old");
  ASSERT_TRUE(wait_bg("⚠️ 图片序号超过 99: " + full_note));
  ASSERT_TRUE(wait_bg("❌ Image download failed: no free image name left for note " + full_note));
  EXPECT_EQ(testing::read_file(images_ / (date + "-" + full_note + "-99.png")), "old");
  // This note is the oldest and is handled last, so after this wait the whole retry is done and
  // the request list below is complete.
  ASSERT_TRUE(wait_bg("✅ Image downloaded and record updated: images/" + date + "-" + with_alt + "-01.png"));
  EXPECT_EQ(testing::read_file(images_ / (date + "-" + with_alt + "-01.png")), testing::picture_body());
  EXPECT_EQ(fake_.hits("/pic/gone.png"), 0u);
  // Newest first, one after another.
  auto seen = fake_.seen();
  // The order follows updated_at downwards: t + 5, t + 3, then t.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/pic/q.gif");
  EXPECT_EQ(seen[1].path, "/pic/r.png");
  EXPECT_EQ(seen[2].path, "/pic/p.png");
  // Unlike a capture with a source_url, the retry passes no referring page.
  EXPECT_EQ(seen[0].referer, "");

  auto records = testing::records_of(log_, carried);
  ASSERT_EQ(records.size(), 2u);
  // Starting from the seeded record proves that the update changes just type, updated_at and
  // content. The new time depends on the clock, so it is copied here and checked separately below.
  Json expected = full.to_json();
  expected["type"] = "update";
  expected["updated_at"] = records[1]["updated_at"];
  expected["content"] = "see ![](images/" + date + "-" + carried + "-04.gif)";
  EXPECT_EQ(records[1], expected);
  EXPECT_GT(records[1]["updated_at"].get<int64_t>(), t + 5);
  // The picture with alt text is swapped in too, its alt text kept.
  auto alt_records = testing::records_of(log_, with_alt);
  ASSERT_EQ(alt_records.size(), 2u);
  EXPECT_EQ(alt_records[1]["content"], "![photo](images/" + date + "-" + with_alt + "-01.png) ![](" + "HTTP" +
                                           url_alt.substr(4) + ") ![](images/x.png)");

  // So a later retry finds only the address that failed, and stores no copies.
  answer = post_json("/retry-images", Json::object());
  // The two swapped notes now hold local paths, which leaves r.png, already marked as failed. The
  // request count staying at 3 confirms that nothing was fetched again.
  EXPECT_EQ(answer.dump(), R"({"found":1,"retrying":0,"already_failed":1})");
  EXPECT_EQ(fake_.seen().size(), 3u);
  EXPECT_FALSE(fs::exists(images_ / (date + "-" + with_alt + "-02.png")));
}

// An address is read as Markdown reads it: parentheses that pair up inside it belong to
// it, so the picture is fetched from its whole address and the reference swapped whole.
TEST_F(ImagesE2eTest, RetryTakesAddressesWithParenthesesWhole) {
  const int64_t t = now_unix_seconds() - 1000;
  const std::string date = unix_to_date_prefix(t);
  const std::string id = "0190eeee-0000-7000-8000-00000000000e";
  // Reading up to the first ")" would cut this address to "Foo_(bar" and leave ".jpg)" behind in
  // the note. The separate "(the source)" after the reference must stay as it is.
  const std::string url = fake_.url("/pic/wiki/Foo_(bar).jpg");
  append_record("create", id, t, t, "see ![diagram](" + url + ") (the source)");
  start();

  EXPECT_EQ(post_json("/retry-images", Json::object()).dump(), R"({"found":1,"retrying":1,"already_failed":0})");
  const std::string rel = "images/" + date + "-" + id + "-01.jpg";
  ASSERT_TRUE(wait_bg("✅ Image downloaded and record updated: " + rel)) << server_->stdout_text();
  auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/pic/wiki/Foo_(bar).jpg");
  auto records = testing::records_of(log_, id);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["content"], "see ![diagram](" + rel + ") (the source)");
}

// A reference to a stored picture is not counted as found, so all three counters stay at zero.
TEST_F(ImagesE2eTest, RetryWithoutRemotePicturesFindsNothing) {
  const int64_t t = now_unix_seconds() - 100;
  append_record("create", "0190dddd-0000-7000-8000-00000000000d", t, t, "![](images/x.png) text");
  start();
  EXPECT_EQ(post_json("/retry-images", Json::object()).dump(), R"({"found":0,"retrying":0,"already_failed":0})");
}

// A file goes when its name holds a deleted note's id between dashes, unless it is temporary,
// belongs to a live note or is referenced by one.
TEST_F(ImagesE2eTest, CleanupRemovesFilesOfDeletedNotesOnly) {
  const int64_t t = now_unix_seconds() - 1000;
  const std::string gone = "0190eeee-0000-7000-8000-00000000000e";
  const std::string live = "0190ffff-0000-7000-8000-00000000000f";
  // The referenced name does not contain this note's id, so only the reference in its content
  // protects that file.
  append_record("create", live, t, t, "![](images/2026-03-02-other-01.png)");
  append_record("create", gone, t, t, "x");
  append_record("delete", gone, t, t + 1, "x", true);
  // A deleted note with a short id, as a migrated or hand-edited log may hold: "-02-"
  // also stands in every name dated in February.
  append_record("delete", "02", t, t + 2, "x", true);
  // The first two match the long id, whatever their date or number. The other two match only the
  // short id "02": one through its February date, one in the middle of its name.
  const std::vector<std::string> doomed = {"2025-01-01-" + gone + "-07.gif", "2026-02-25-" + gone + "-01.png",
                                           "2026-02-25-unknown-01.png", "x-02-y.png"};
  // The first holds "-02-" but also a live id; the second holds "-02-" too but is referenced by
  // the live note. The third contains the deleted id but starts with "tmp_", and the last matches
  // no id. They are listed in name order, as the comparison below expects.
  const std::vector<std::string> kept = {"2026-02-25-" + live + "-01.png", "2026-03-02-other-01.png",
                                         "tmp_20260225_143005_abcdef-" + gone + "-.png", "unrelated.png"};
  for (const auto& n : doomed) touch_image(n);
  for (const auto& n : kept) touch_image(n);
  start();
  // Compared again after the cleanup, which must remove files without writing to the log.
  const std::string log_before = testing::read_file(log_);

  Json answer = post_json("/mosslet/cleanup", Json::object());
  EXPECT_EQ(answer.dump(),
            R"({"ok":true,"code":"cleanup_completed","message":"Cleaned 0 blocks and 4 images","cleaned_blocks":0,"cleaned_images":4})");
  EXPECT_EQ(testing::file_names(images_), (std::vector<std::string>{kept[0], kept[1], kept[2], kept[3]}));
  // Each removal is reported exactly once. The trailing newline makes the match end with the file
  // name.
  for (const auto& n : doomed) {
    EXPECT_EQ(testing::count_in_output(*server_, "[CLEANUP] 🗑️ 图片已删除: " + n + "\n"), 1u) << n;
  }
  EXPECT_EQ(testing::count_in_output(*server_, "[CLEANUP] ✅ Cleaned 0 blocks and 4 images\n"), 1u);
  EXPECT_EQ(testing::read_file(log_), log_before);

  // The tombstones are still in the log, so a second run completes with zero images instead of
  // answering nothing_to_cleanup.
  answer = post_json("/mosslet/cleanup", Json::object());
  EXPECT_EQ(answer["code"], "cleanup_completed");
  EXPECT_EQ(answer["message"], "Cleaned 0 blocks and 0 images");
}

TEST_F(ImagesE2eTest, CleanupWithoutDeletedNotesLooksAtNothing) {
  const int64_t t = now_unix_seconds() - 100;
  append_record("create", "0190aaaa-0000-7000-8000-0000000000aa", t, t, "x");
  // This id ends in "ab" while the note's ends in "aa", so the file belongs to no note. It still
  // stays, because removal depends on a deleted note and not on a missing one.
  touch_image("2026-02-25-0190aaaa-0000-7000-8000-0000000000ab-01.png");
  start();
  EXPECT_EQ(post_json("/mosslet/cleanup", Json::object()).dump(),
            R"({"ok":true,"code":"nothing_to_cleanup","message":"Nothing to clean up","cleaned_blocks":0,"cleaned_images":0})");
  EXPECT_EQ(testing::file_names(images_).size(), 1u);
}

// Runs all the uploads against one process, so the final file count also shows that refused
// uploads leave nothing behind.
TEST_F(ImagesE2eTest, UploadTable) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    // Three forms are told apart in the loop: stored bytes for status 200, a whole body when it
    // starts with "{" or the status is 500, and otherwise just the error code. It must not be
    // empty for a failing case, since its first character is read.
    std::string expected;  // the stored bytes on success, else the answer body
  };
  auto image = [](const std::string& data) { return Json{{"image_data", data}}.dump(); };
  // The size cases meet the limit exactly. 5242880 / 3 is 1747626 full groups, or 5242878 bytes,
  // and "AAA=" adds the last two. 5242881 divides evenly into 1747627 groups, one byte too many,
  // which still rounds to "5.0MB". In "QUJDQ" the lone last character carries six bits, too few
  // for a byte.
  const Case cases[] = {
      {"data URL of any type", image("data:image/jpeg;base64,QUJD"), 200, "ABC"},
      {"bare base64 with blanks", image(" QU\nJD\t"), 200, "ABC"},
      {"nothing after the comma", image("data:image/png;base64,"), 200, ""},
      {"only skipped characters", image("!!!!"), 200, ""},
      {"completed pad ends decoding", image("QQ==QUJD"), 200, "A"},
      {"early pad skipped", image("QU=JD"), 200, "ABC"},
      {"not JSON", "not json", 400, R"({"ok":false,"error":"invalid_json","message":"Invalid JSON request body."})"},
      {"empty body", "", 400, R"({"ok":false,"error":"invalid_json","message":"Invalid JSON request body."})"},
      {"blank image_data", image("   "), 400,
       R"({"ok":false,"error":"image_data_required","message":"Missing image_data field."})"},
      {"no image_data", "{}", 400, R"({"ok":false,"error":"image_data_required","message":"Missing image_data field."})"},
      {"data URL without comma", image("data:image/png;base64QUJD"), 400, "invalid_base64_image"},
      {"one character in the last group", image("QUJDQ"), 400, "invalid_base64_image"},
      {"two bytes without pad", image("QUI"), 400, "invalid_base64_image"},
      {"non-ASCII", image("QUJD\xc3\xa9"), 400, "invalid_base64_image"},
      {"exactly 5 MiB", image(std::string(5242880 / 3 * 4, 'A') + "AAA="), 200, std::string(5242880, '\0')},
      {"one byte over", image(std::string(5242881 / 3 * 4, 'A')), 413,
       R"({"ok":false,"error":"image_too_large","message":"Image exceeds 5MB limit (5.0MB)."})"},
      {"JSON that is no object", "[]", 500, "Internal Server Error"},
  };
  start();
  // The stored name ends in .png whatever type the data URL states, as the image/jpeg case shows.
  const std::regex path_form(R"(images/tmp_\d{8}_\d{6}_[0-9a-f]{6}\.png)");
  size_t saved = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post("/upload-image", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status != 200) {
      if (c.expected.front() == '{' || c.status == 500) {
        EXPECT_EQ(res->body, c.expected);
      } else {
        Json body = parse_json(res->body).value_or(Json());
        EXPECT_EQ(body["error"], c.expected);
        // Only the start of the message is fixed; the detail after it may differ between decoding
        // errors.
        EXPECT_EQ(body["message"].get<std::string>().rfind("Base64 decode failed: ", 0), 0u);
      }
      continue;
    }
    Json body = parse_json(res->body).value_or(Json());
    const std::string path = body["path"];
    // Comparing the whole dump also rules out extra fields in the answer, while path is taken from
    // the answer because its name cannot be predicted.
    EXPECT_EQ(body.dump(), Json({{"ok", true}, {"path", path}}).dump());
    EXPECT_TRUE(std::regex_match(path, path_form)) << path;
    // substr(7) drops "images/", since the files lie directly in data/mosslet.
    EXPECT_EQ(testing::read_file(base_ / "data" / "mosslet" / path.substr(7)), c.expected);
    // The reported size is that of the decoded bytes, so "QUJD" counts as 3 and not 4.
    EXPECT_EQ(testing::count_in_output(*server_, "[UPLOAD] Image saved: " + path + " (" +
                                                     std::to_string(c.expected.size()) + " bytes)\n"),
              1u);
    ++saved;
  }
  // Equality also shows that no two uploads shared a name, even when made within the same second.
  EXPECT_EQ(testing::file_names(images_).size(), saved);
}

}  // namespace
}  // namespace mosslet
