// In-process tests of the import endpoints and their shared record builder.

#include "service/capture/document_imports.h"

#include <gtest/gtest.h>

#include "service/http/api_error.h"
#include "service/capture/document_imports.h"
#include "service/http/routes.h"
#include "support/dispatch.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;

// Sends requests through testing::post to a context of its own and compares the answers with the
// text in the log file. gtest builds a new fixture for each test, so each one starts with a fresh
// base directory and an empty log.
class ImportsTest : public ::testing::Test {
 protected:
  // The forced append failure is set by a free function, outside the fixture, so it would outlive
  // the test that set it and make later appends fail.
  void TearDown() override { set_append_failure_for_tests(""); }

  using Answer = testing::Answer;

  Answer call(const char* path, const std::string& body) { return testing::post(ctx_, path, body); }


  std::string log_text() const { return testing::read_file(ctx_.paths.MOSSLET_FILE); }

  // Declared before ctx_ because members are initialised in this order and ctx_ takes its path
  // from dir_; on destruction ctx_ goes first.
  TempDir dir_;
  ServiceContext ctx_{dir_.path() / "base"};
};

// Each row is one request and the fields its stored record must have. With no source,
// import-markdown stores an empty array and import-jsonl stores ChatGPT, yet an explicit null or
// empty source on import-jsonl stores an empty array. In the file-name row the body yields no
// title, so " notes/2024/My Notes.md " is trimmed, cut to "My Notes.md" and loses its extension.
TEST_F(ImportsTest, FieldsBecomeTheNewNote) {
  struct Case {
    const char* name;
    const char* path;
    Json request;
    const char* title;
    const char* content;
    Json source;
    const char* content_type;
    const char* origin_url;
  };
  const Json none = Json::array();
  const Case cases[] = {
      {"line ends become LF, blank lines kept", "/mosslet/import-markdown",
       {{"content", "\r\n\r\nline1\r\nline2\rline3\r\n\r\n"}}, "line1", "\n\nline1\nline2\nline3\n\n", none,
       "Import", ""},
      {"leading byte-order marks go", "/mosslet/import-markdown", {{"content", "\xEF\xBB\xBF\xEF\xBB\xBFtext"}}, "text",
       "text", none, "Import", ""},
      {"a later byte-order mark stays", "/mosslet/import-markdown", {{"content", " \xEF\xBB\xBF"}}, "\xEF\xBB\xBF",
       " \xEF\xBB\xBF", none, "Import", ""},
      {"heading gives the title", "/mosslet/import-markdown", {{"content", "## Heading text\nbody"}}, "Heading text",
       "## Heading text\nbody", none, "Import", ""},
      {"request title wins", "/mosslet/import-markdown", {{"content", "# H"}, {"title", "  My \n\t title "}}, "My title",
       "# H", none, "Import", ""},
      {"file name stem when the body has no title", "/mosslet/import-markdown",
       {{"content", "---\n***\n"}, {"filename", " notes/2024/My Notes.md "}}, "My Notes", "---\n***\n", none,
       "Import", ""},
      {"no file name, no title", "/mosslet/import-markdown", {{"content", "---"}}, "", "---", none, "Import", ""},
      {"markdown without source stores none", "/mosslet/import-markdown", {{"content", "x"}}, "x", "x", none, "Import",
       ""},
      {"jsonl without source is ChatGPT", "/mosslet/import-jsonl", {{"content", "x"}}, "x", "x",
       Json::array({"ChatGPT"}), "Import", ""},
      {"jsonl with null source stores none", "/mosslet/import-jsonl", {{"content", "x"}, {"source", nullptr}}, "x",
       "x", none, "Import", ""},
      {"jsonl with empty source stores none", "/mosslet/import-jsonl", {{"content", "x"}, {"source", none}}, "x",
       "x", none, "Import", ""},
      {"jsonl reads markdown when content is empty", "/mosslet/import-jsonl",
       {{"content", ""}, {"markdown", "From markdown"}, {"source", Json::array({"b", "a", "b"})}},
       "From markdown", "From markdown", Json::array({"a", "b"}), "Import", ""},
      {"markdown endpoint ignores markdown", "/mosslet/import-markdown", {{"content", "c"}, {"markdown", "m"}}, "c", "c",
       none, "Import", ""},
      {"blank content type is Import", "/mosslet/import-markdown", {{"content", "x"}, {"content_type", " \t "}}, "x", "x",
       none, "Import", ""},
      {"content type is cut to 32", "/mosslet/import-markdown", {{"content", "x"}, {"content_type", std::string(40, 'T')}},
       "x", "x", none, "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT", ""},
      {"ftp origin is dropped", "/mosslet/import-markdown", {{"content", "x"}, {"origin_url", "ftp://x"}}, "x", "x", none,
       "Import", ""},
      {"https origin in capitals is kept", "/mosslet/import-jsonl",
       {{"content", "x"}, {"origin_url", " HTTPS://chat.example/c/1 "}, {"source", "Claude"}}, "x", "x",
       Json::array({"Claude"}), "Import", "HTTPS://chat.example/c/1"},
      {"temporary image references stay", "/mosslet/import-markdown",
       {{"content", "![](images/tmp_20260225_143005_3fa9c1.png)"}}, "!", "![](images/tmp_20260225_143005_3fa9c1.png)",
       none, "Import", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows append to one log, so the old size marks where this call's text begins. Parsing
    // from there fails if nothing or more than one record was added, which makes the parse a check
    // of its own.
    const size_t before = log_text().size();
    Answer a = call(c.path, c.request.dump());
    ASSERT_EQ(a.status, 200) << a.body;
    Json r = Json::parse(log_text().substr(before));
    EXPECT_EQ(r["type"], "create");
    EXPECT_EQ(r["id"], a.body["id"]);
    EXPECT_EQ(r["created_at"], a.body["created_at"]);
    EXPECT_EQ(r["updated_at"], a.body["created_at"]);
    EXPECT_EQ(r["title"], c.title);
    EXPECT_EQ(r["content"], c.content);
    EXPECT_EQ(r["source"], c.source);
    EXPECT_EQ(r["content_type"], c.content_type);
    EXPECT_EQ(r["origin_url"], c.origin_url);
  }
}

// The answer keeps the directory part: "  dir/a.tar.gz " is only trimmed, unlike a title derived
// from it, which would use the last component's stem.
TEST_F(ImportsTest, SuccessBodyHasTheTrimmedFileName) {
  Answer a = call("/mosslet/import-markdown", R"({"filename":"  dir/a.tar.gz ","content":"x","ai_summary":" s\r\n"})");
  ASSERT_EQ(a.status, 200);
  std::string id = a.body["id"];
  // Comparing the dumped text fixes the order of the keys as well as their values. The id and time
  // are new for each call, so they are copied from the answer itself.
  EXPECT_EQ(a.body.dump(), R"({"ok":true,"id":")" + id + R"(","created_at":)" + a.body["created_at"].dump() +
                               R"(,"filename":"dir/a.tar.gz"})");
  EXPECT_EQ(Json::parse(log_text())["ai_summary"], "s");
  auto entry = ctx_.indexer.get_entry_by_uuid(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->entry->display_type, "Import");
}

// "a.tar.gz" loses only ".gz"; "name." and ".." end in their last dot and stay whole; "dir/sub/./"
// falls back to "sub"; a backslash is an ordinary character. " spaced .md" shows that trimming
// comes after the extension is cut: " spaced " becomes "spaced".
TEST_F(ImportsTest, FileNameTitleIsTheStemOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"notes.md", "notes"},
      {"a.tar.gz", "a.tar"},
      {".bashrc", ".bashrc"},
      {"name.", "name."},
      {"..", ".."},
      {"dir/sub/./", "sub"},
      {"dir//file.txt", "file"},
      {"/", ""},
      {"a\\b.md", "a\\b"},
      {" spaced .md", "spaced"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(_file_name_title(name), want) << name;
}

// Covers text that does not parse, JSON that is not an object, and a blank body. Three spaces in
// content are refused even with text in markdown, because spaces are not an empty value and so
// markdown is not consulted; with content "" it would be. U+3000 and U+2028 count as blank, and
// leading U+FEFF is removed before the check.
TEST_F(ImportsTest, RefusalsWriteNothing) {
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* error;  // nullptr: the plain-text unhandled-failure answer
    const char* message;
  };
  const Case cases[] = {
      {"/mosslet/import-markdown", "", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/import-jsonl", "{\"content\":", 400, "invalid_json", "Invalid JSON."},
      {"/mosslet/import-markdown", "[\"content\"]", 500, nullptr, ""},
      {"/mosslet/import-jsonl", "\"text\"", 500, nullptr, ""},
      {"/mosslet/import-markdown", "{}", 400, "import_empty_content", "Markdown file is empty"},
      {"/mosslet/import-markdown", R"({"content":"\ufeff\ufeff  \r\n\t\n"})", 400, "import_empty_content",
       "Markdown file is empty"},
      {"/mosslet/import-markdown", R"({"content":"\u3000\u2028"})", 400, "import_empty_content", "Markdown file is empty"},
      {"/mosslet/import-jsonl", R"({"content":"   ","markdown":"text"})", 400, "import_empty_content",
       "Markdown file is empty"},
      {"/mosslet/import-jsonl", R"({"content":0,"markdown":[]})", 400, "import_empty_content",
       "Markdown file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = call(c.path, c.body);
    EXPECT_EQ(a.status, c.status);
    if (c.error == nullptr) {
      // The helper leaves body null for that plain-text answer, so only the status and the absence
      // of JSON are checked.
      EXPECT_TRUE(a.body.is_null());
    } else {
      EXPECT_EQ(a.body.dump(), Json({{"ok", false}, {"error", c.error}, {"message", c.message}}).dump());
    }
  }
  // The rows share one log, so a write by one of them would show here.
  EXPECT_EQ(log_text(), "");
}

// The failure stays set for both calls. The answers are identical, and only the printed tag tells
// the endpoints apart.
TEST_F(ImportsTest, WriteFailureIsLoggedWithTheEndpointsTag) {
  set_append_failure_for_tests("disk full");
  ::testing::internal::CaptureStdout();
  Answer md = call("/mosslet/import-markdown", R"({"content":"x"})");
  Answer jsonl = call("/mosslet/import-jsonl", R"({"content":"x"})");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[IMPORT-MARKDOWN-ERROR] disk full\n[IMPORT-JSONL-ERROR] disk full\n");
  for (const Answer& a : {md, jsonl}) {
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body.dump(), R"({"ok":false,"error":"write_error","message":"disk full"})");
  }
}

}  // namespace
}  // namespace mosslet
