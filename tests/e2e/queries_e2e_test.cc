// GET /api/filters, /api/entries and /api/entry/{uuid} against the real binary, on a note
// log written before the start.

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/test_support.h"

namespace mosslet {
namespace {
namespace fs = std::filesystem;
using testing::ServerProcess;
using testing::TempDir;
using testing::write_file;

// In ascending update order: b-2 (#0), c-3 (#1), a-1 (#2, updated a day later), d-4 (#3,
// deleted). a-1 has no stored title; the broken line is skipped.
const char* const FIXTURE_LOG =
    R"LOG({"type":"create","id":"a-1","created_at":1772000000,"updated_at":1772000000,"title":"","source":[],"content":"# Alpha note. more","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"create","id":"b-2","created_at":1772000100,"updated_at":1772000100,"title":"Bravo","source":["x.example"],"content":"```\ncode\n```","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
not a record
{"type":"create","id":"c-3","created_at":1772000200,"updated_at":1772000200,"title":"Charlie <3","source":["y.example","x.example"],"content":"![](images/p.png)","deleted":false,"ai_summary":" sum ","content_type":"","origin_url":"https://chat.example/c/1"}
{"type":"create","id":"d-4","created_at":1772000050,"updated_at":1772000050,"title":"Delta","source":["z.example"],"content":"gone soon","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"update","id":"a-1","created_at":1772000000,"updated_at":1772100000,"title":"","source":[],"content":"# Alpha updated. tail","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"delete","id":"d-4","created_at":1772000050,"updated_at":1772100100,"title":"","source":[],"content":"","deleted":true,"ai_summary":"","content_type":"","origin_url":""}
)LOG";

// Starts one service on FIXTURE_LOG for the whole suite. The cases compare exact ids, counts and
// dates, so a test added here must not write.
class QueriesE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // The log has to be in place before the service starts on this directory.
    write_file(dir_->path() / "base" / "data" / "mosslet.jsonl", FIXTURE_LOG);
    // UTC fixes the dates in the answers on any machine: 1772000000 is 2026-02-25 06:13:20.
    server_ = std::make_unique<ServerProcess>(dir_->path() / "base",
                                              ServerProcess::Options{{}, {{"TZ", "UTC"}}, true});
  }
  static void TearDownTestSuite() {
    // The service goes first, so that it is not running when its directory is removed.
    server_.reset();
    dir_.reset();
  }

  static httplib::Result get(const std::string& path) { return server_->client()->Get(path); }

  // Keeps the order of the answer, since the cases check sorting as well as content.
  static std::vector<std::string> uuids(const Json& body) {
    std::vector<std::string> out;
    for (const auto& item : body["data"]) out.push_back(item["uuid"]);
    return out;
  }

  // Returns the member names in the order they were sent. The expected lists are not alphabetical,
  // so they check the field order of the answer too.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }

  // One server for the suite: every case only reads.
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<ServerProcess> server_;
};

TEST_F(QueriesE2eTest, EntryListItems) {
  auto res = get("/api/entries");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json body = Json::parse(res->body);
  EXPECT_EQ(keys(body), (std::vector<std::string>{"data", "total", "page", "limit"}));
  // Four notes are in the log and d-4 is deleted, which leaves three. The line that is not a
  // record adds nothing.
  EXPECT_EQ(body["total"], 3);
  EXPECT_EQ(body["page"], 1);
  EXPECT_EQ(body["limit"], 20);
  // Latest update first: a-1 at 1772100000, c-3 at 1772000200, b-2 at 1772000100.
  ASSERT_EQ(uuids(body), (std::vector<std::string>{"a-1", "c-3", "b-2"}));

  const Json& a = body["data"][0];
  EXPECT_EQ(keys(a), (std::vector<std::string>{"id", "uuid", "title", "html", "timestamp", "is_deleted",
                                               "created_at", "updated_at", "ai_summary"}));
  // The id is the zero-based place in ascending update order, the reverse of the list order. Here
  // a-1 is last of the three, after b-2 at 0 and c-3 at 1.
  EXPECT_EQ(a["id"], 2);
  // The content is "# Alpha updated. tail": the heading mark is dropped and the title ends with
  // the first sentence.
  EXPECT_EQ(a["title"], "Alpha updated.");  // derived: no stored title
  EXPECT_EQ(a["timestamp"], 1772100000);
  EXPECT_EQ(a["is_deleted"], false);
  EXPECT_EQ(a["created_at"], 1772000000);
  EXPECT_EQ(a["updated_at"], 1772100000);
  EXPECT_EQ(a["ai_summary"], "");
  const std::string a_html = a["html"];
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(a_html.rfind("<div class=\"entry\" data-id=\"a-1\">\n", 0), 0u) << a_html;
  // The update is 100000 seconds after the creation, which is one day, 3 hours, 46 minutes and 40
  // seconds: 06:13:20 becomes 10:00:00 on the next day.
  EXPECT_NE(a_html.find("\U0001F4C5 2026-02-25 06:13:20 &nbsp; \U0001F552 Updated: 2026-02-26 10:00:00"
                        " &nbsp; \U0001F4DD Text</div>"),
            std::string::npos)
      << a_html;

  const Json& c = body["data"][1];
  EXPECT_EQ(c["id"], 1);
  EXPECT_EQ(c["title"], "Charlie <3");
  // The JSON field keeps the stored spaces around the summary, while the HTML below shows it
  // trimmed.
  EXPECT_EQ(c["ai_summary"], " sum ");
  const std::string c_html = c["html"];
  // The JSON title is raw, so the escaping has to happen in the HTML.
  EXPECT_NE(c_html.find(">Charlie &lt;3</button>"), std::string::npos) << c_html;
  // The log stores y.example before x.example; the page lists them sorted. A note whose content is
  // just a picture has the type Image.
  EXPECT_NE(c_html.find("\U0001F517 x.example, y.example &nbsp; \U0001F4DD Image"), std::string::npos);
  EXPECT_NE(c_html.find("<div class=\"entry-ai-summary-body\">sum</div>"), std::string::npos);
  EXPECT_NE(c_html.find("<a href=\"https://chat.example/c/1\""), std::string::npos);
  EXPECT_NE(c_html.find("data-md=\"IVtdKGltYWdlcy9wLnBuZyk=\""), std::string::npos);  // ![](images/p.png)
}

TEST_F(QueriesE2eTest, FiltersAndPaging) {
  struct Case {
    std::string query;
    std::vector<std::string> uuids;
    // Counts every match before paging, so it stays at 3 when the page itself is short or empty.
    int total;
  };
  // Dates go by the update time and the end day is included: a-1 was created on the 25th but is
  // found from the 26th on. A month without its leading zero is accepted, while an impossible or
  // foreign date is ignored like an absent one. Domains are case-sensitive. The tombstone of d-4
  // has an empty source list, so it counts as local although the note was created with z.example.
  const std::vector<Case> cases = {
      {"limit=2", {"a-1", "c-3"}, 3},
      {"limit=2&page=2", {"b-2"}, 3},
      {"page=5", {}, 3},
      {"page=+2&limit=%202", {"b-2"}, 3},
      {"domain=__local__", {"a-1"}, 1},
      {"domain=__web__", {"c-3", "b-2"}, 2},
      {"domain=y.example", {"c-3"}, 1},
      {"domain=X.example", {}, 0},
      {"domain=&type=&start_date=&end_date=", {"a-1", "c-3", "b-2"}, 3},
      {"type=Code", {"b-2"}, 1},
      {"type=Image", {"c-3"}, 1},
      {"start_date=2026-02-26", {"a-1"}, 1},
      {"end_date=2026-02-25", {"c-3", "b-2"}, 2},
      {"start_date=2026-2-25&end_date=2026-02-25", {"c-3", "b-2"}, 2},
      {"start_date=2026-02-30&end_date=25/02/2026", {"a-1", "c-3", "b-2"}, 3},
      {"show_deleted=true", {"d-4"}, 1},
      {"show_deleted=YES", {"d-4"}, 1},
      {"show_deleted=T", {"d-4"}, 1},
      {"show_deleted=On&domain=__local__", {"d-4"}, 1},
      {"show_deleted=off", {"a-1", "c-3", "b-2"}, 3},
      {"show_deleted=N", {"a-1", "c-3", "b-2"}, 3},
      {"show_deleted=0", {"a-1", "c-3", "b-2"}, 3},
      // (page - 1) * limit wraps to 0 in 64 bits: still a page beyond the last.
      {"page=288230376151711745&limit=64", {}, 3},
  };
  for (const auto& c : cases) {
    auto res = get("/api/entries?" + c.query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << c.query << " " << res->body;
    Json body = Json::parse(res->body);
    EXPECT_EQ(uuids(body), c.uuids) << c.query;
    EXPECT_EQ(body["total"], c.total) << c.query;
  }
  // The page number comes back as it was asked for, not reduced to the last page.
  // 288230376151711745 is 2^58 + 1, so (page - 1) * 64 is exactly 2^64.
  Json far = Json::parse(get("/api/entries?page=288230376151711745&limit=64")->body);
  EXPECT_EQ(far["page"], 288230376151711745LL);
  EXPECT_EQ(far["limit"], 64);
}

TEST_F(QueriesE2eTest, BadParametersAreRefusedBeforeTheHandler) {
  // An empty show_deleted is refused, unlike an empty domain, type or date, which means no filter.
  // A space before the value is refused here too, although the numbers accept one.
  for (const std::string q : {"page=0", "limit=0", "limit=101", "page=abc", "limit=1.5", "show_deleted=maybe",
                              "show_deleted=", "show_deleted=%20true"}) {
    auto res = get("/api/entries?" + q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << q;
  }
  // 100 is the largest limit allowed; 101 is refused above.
  auto res = get("/api/entries?limit=100");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// The delete record of d-4 has an empty title, source and content, and it replaces what the create
// record held. Its update time is the latest in the log, which gives it id 3.
TEST_F(QueriesE2eTest, TombstonesInTheDeletedView) {
  Json body = Json::parse(get("/api/entries?show_deleted=true")->body);
  ASSERT_EQ(body["data"].size(), 1u);
  const Json& d = body["data"][0];
  EXPECT_EQ(d["id"], 3);
  EXPECT_EQ(d["is_deleted"], true);
  EXPECT_EQ(d["title"], "");
  const std::string html = d["html"];
  // The placeholder title exists only in the HTML; the JSON title stays empty.
  EXPECT_NE(html.find("title=\"Edit title\">Untitled</button>"), std::string::npos) << html;
  EXPECT_EQ(html.find("entry-content"), std::string::npos) << html;
  EXPECT_EQ(html.find("\U0001F517"), std::string::npos) << html;
}

TEST_F(QueriesE2eTest, FilterSummary) {
  auto res = get("/api/filters");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Compared as text, so the order of fields and list items counts too. z.example is missing
  // because its only note is deleted. The web count is 2 notes although the domain counts add up
  // to 3, since c-3 has two sources.
  EXPECT_EQ(res->body,
            R"({"domains":[{"name":"x.example","count":2},{"name":"y.example","count":1}],)"
            R"("types":[{"name":"Code","count":1},{"name":"Image","count":1},{"name":"Text","count":1}],)"
            R"("source_groups":{"local":{"name":"Local","value":"__local__","count":1},)"
            R"("web":{"name":"Web sources","value":"__web__","count":2,)"
            R"("domains":[{"name":"x.example","count":2},{"name":"y.example","count":1}]}}})");
}

TEST_F(QueriesE2eTest, SingleEntryAnswers) {
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // This route returns stored values: a-1 keeps its empty title, where the list derives one.
  // Blanks around the uuid are ignored for the lookup, including a tab and the ideographic space
  // U+3000, but the not-found message repeats the uuid as it was sent. Case matters, so A-1 is
  // unknown. A deleted note answers 410 and not 404, which lets a client tell it from one that
  // never existed.
  const std::vector<Case> cases = {
      {"/api/entry/c-3", 200,
       R"J({"ok":true,"uuid":"c-3","title":"Charlie <3","body":"![](images/p.png)","ai_summary":" sum ",)J"
       R"("created_at":"2026-02-25 06:16:40","created_at_unix":1772000200,"updated_at_unix":1772000200})"},
      {"/api/entry/a-1", 200,
       R"({"ok":true,"uuid":"a-1","title":"","body":"# Alpha updated. tail","ai_summary":"",)"
       R"("created_at":"2026-02-25 06:13:20","created_at_unix":1772000000,"updated_at_unix":1772100000})"},
      {"/api/entry/%20%20a-1%09", 200,
       R"({"ok":true,"uuid":"a-1","title":"","body":"# Alpha updated. tail","ai_summary":"",)"
       R"("created_at":"2026-02-25 06:13:20","created_at_unix":1772000000,"updated_at_unix":1772100000})"},
      {"/api/entry/%20", 400, R"({"ok":false,"error":"invalid_uuid","message":"UUID cannot be empty."})"},
      {"/api/entry/%E3%80%80", 400, R"({"ok":false,"error":"invalid_uuid","message":"UUID cannot be empty."})"},
      {"/api/entry/%20zz%20", 404, R"({"ok":false,"error":"not_found","message":"Note not found:  zz "})"},
      {"/api/entry/A-1", 404, R"({"ok":false,"error":"not_found","message":"Note not found: A-1"})"},
      {"/api/entry/d-4", 410, R"({"ok":false,"error":"tombstone","message":"This note has been deleted."})"},
  };
  for (const auto& c : cases) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
  }
}

}  // namespace
}  // namespace mosslet
