// Full-text search on GET /api/entries against the real binary: terms, letter case, CJK
// substrings, combination with the other filters and paging; a blank query answers
// exactly like no query.

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/test_support.h"

namespace mosslet {
namespace {
using testing::ServerProcess;
using testing::TempDir;
using testing::write_file;

// Ascending update order: n1, n2, n3, n5; n4 is deleted.
const char* const SEARCH_LOG =
    R"LOG({"type":"create","id":"n1","created_at":1772000100,"updated_at":1772000100,"title":"Reading notes","source":["x.example"],"content":"读书笔记 about Rust","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"create","id":"n2","created_at":1772000200,"updated_at":1772000200,"title":"","source":[],"content":"Shopping list: MILK and <b>bread</b>","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"create","id":"n3","created_at":1772000300,"updated_at":1772000300,"title":"Rust ownership","source":["x.example"],"content":"borrow checker","deleted":false,"ai_summary":"memory safety","content_type":"","origin_url":""}
{"type":"create","id":"n4","created_at":1772000050,"updated_at":1772000050,"title":"Old rust note","source":[],"content":"gone","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"create","id":"n5","created_at":1772000400,"updated_at":1772000400,"title":"","source":[],"content":"Σοφία и ПРИВЕТ","deleted":false,"ai_summary":"","content_type":"","origin_url":""}
{"type":"delete","id":"n4","created_at":1772000050,"updated_at":1772000500,"title":"Old rust note","source":[],"content":"gone","deleted":true,"ai_summary":"","content_type":"","origin_url":""}
)LOG";

// Works byte by byte, so a UTF-8 character becomes one escape per byte: 笔 turns into %E7%AC%94.
std::string percent_encode(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: with a signed char, bytes from 0x80 up would be negative and c >> 4
  // would index before the start of HEX.
  for (unsigned char c : text) {
    // Anything outside this short list is escaped. Escaping more than needed does no harm, since
    // the service decodes it to the same byte.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // High half first: '<' is 0x3C and gives %3C.
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Runs one service on SEARCH_LOG for both tests, which only read, so the expected ids and totals
// hold in any order of the tests.
class SearchE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // Written before the service starts, so that the notes are there for the first request.
    write_file(dir_->path() / "base" / "data" / "mosslet.jsonl", SEARCH_LOG);
    server_ = std::make_unique<ServerProcess>(dir_->path() / "base",
                                              ServerProcess::Options{{}, {{"TZ", "UTC"}}, true});
  }
  static void TearDownTestSuite() {
    // Stops the service before its directory is removed.
    server_.reset();
    dir_.reset();
  }

  // Returns the raw body, so that one test can parse it and the other compare it as text. The
  // status check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  static std::string get_body(const std::string& path) {
    auto res = server_->client()->Get(path);
    if (!res) return "no answer";
    EXPECT_EQ(res->status, 200) << path << " " << res->body;
    return res->body;
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<ServerProcess> server_;
};

TEST_F(SearchE2eTest, QueriesAndFilters) {
  // Every term of q has to match, but each may match in a different field: "rust safety" finds n3
  // by its title and its summary. Letter case is ignored for Greek and Cyrillic as well. Results
  // come latest update first, so n3 stands before n1, and total counts all matches even when
  // limit=1 shows one. n4 appears only in the deleted view, where its delete record still has the
  // title.
  struct Case {
    const char* q;
    const char* extra;  // further query parameters
    std::vector<std::string> uuids;
    int total;
  } cases[] = {
      {"rust", "", {"n3", "n1"}, 2},
      {"RuSt", "", {"n3", "n1"}, 2},
      {"笔记", "", {"n1"}, 1},
      {"读书 rust", "", {"n1"}, 1},
      {"rust safety", "", {"n3"}, 1},           // one term in the summary
      {"  own  ", "", {"n3"}, 1},               // inside a word, spaces around
      {"milk BREAD", "", {"n2"}, 1},
      {"<b>bread", "", {"n2"}, 1},
      {"rust nothing", "", {}, 0},
      {"σοφία привет", "", {"n5"}, 1},
      {"rust", "&domain=x.example&limit=1", {"n3"}, 2},
      {"rust", "&limit=1&page=2", {"n1"}, 2},
      {"rust", "&limit=1&page=3", {}, 2},
      {"rust", "&domain=__local__", {}, 0},
      {"milk", "&domain=__local__", {"n2"}, 1},
      {"rust", "&show_deleted=true", {"n4"}, 1},
      {"rust", "&start_date=2026-02-25&end_date=2026-02-25", {"n3", "n1"}, 2},
      {"rust", "&end_date=2020-01-01", {}, 0},
  };
  for (const auto& c : cases) {
    // q is plain text and is encoded here; extra is already in query form and is appended as it
    // stands.
    const std::string path = "/api/entries?q=" + percent_encode(c.q) + c.extra;
    Json body = Json::parse(get_body(path));
    std::vector<std::string> got;
    for (const auto& item : body["data"]) got.push_back(item["uuid"]);
    EXPECT_EQ(got, c.uuids) << path;
    EXPECT_EQ(body["total"], c.total) << path;
  }
}

TEST_F(SearchE2eTest, BlankQueryAnswersLikeNoQuery) {
  // The filters and paging have to work the same beside a blank query, not just on the plain list.
  for (const char* extra : {"", "&show_deleted=true", "&limit=2&page=2", "&domain=x.example"}) {
    // page=1 is always present so that each extra can begin with an ampersand. The last-but-one
    // extra sends page a second time, and both requests carry it alike.
    const std::string plain = get_body(std::string("/api/entries?page=1") + extra);
    // Already encoded: nothing, two spaces, a tab and the ideographic space U+3000.
    for (const char* blank : {"", "%20%20", "%09", "%E3%80%80"}) {
      // Whole bodies are compared, so a difference in the HTML, the totals or the order would show
      // as well.
      EXPECT_EQ(get_body(std::string("/api/entries?page=1&q=") + blank + extra), plain) << blank << extra;
    }
  }
}

}  // namespace
}  // namespace mosslet
