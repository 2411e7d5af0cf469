// Black-box tests of export and restore on the real binary: GET /api/export.zip,
// POST /mosslet/import-export and the `mosslet export` / `mosslet import` commands.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>

#include "base/text.h"
#include "support/test_support.h"
#include "support/zip_entries.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;

// A 1x1 PNG.
constexpr const char* PNG_BASE64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

struct Command {
  int status = -1;
  std::string out;
};

// Runs `mosslet ARGS` with HOME pointed at `home`; standard error goes with the output.
Command run_mosslet(const fs::path& home, const std::string& args) {
  const std::string command = "env HOME='" + home.string() + "' MOSSLET_BASE_DIR= '" + MOSSLET_BINARY + "' " +
                              args + " 2>&1";
  Command result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class ExportE2eTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  const fs::path home_ = tmp_.path() / "home";
  const fs::path base_a_ = tmp_.path() / "a";
  const fs::path base_b_ = tmp_.path() / "b";

  static Json post(ServerProcess& server, const std::string& path, const Json& body) {
    auto res = server.client()->Post(path.c_str(), body.dump(), "application/json");
    EXPECT_TRUE(res);
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return parse_json(res->body).value_or(Json());
  }

  // The listing as the preview asks for it, without the position numbers (a restored log
  // holds no tombstones, so its numbers differ).
  static Json listing(ServerProcess& server) {
    auto res = server.client()->Get("/api/entries?limit=100");
    EXPECT_TRUE(res && res->status == 200);
    Json body = parse_json(res ? res->body : "").value_or(Json());
    Json items = body.value("data", Json::array());
    for (auto& item : items) item.erase("id");
    return items;
  }

  // Notes of every kind on server a: a pasted picture, an import with every field, an
  // extension capture, an edited note and a deleted one.
  void fill(ServerProcess& a) {
    const Json upload = post(a, "/upload-image", {{"image_data", std::string("data:image/png;base64,") + PNG_BASE64}});
    post(a, "/mosslet/local", {{"content", "Picture: ![](" + upload.value("path", "") + ")"}});
    post(a, "/mosslet/import-markdown",
         {{"title", "Say \"hi\": 中文 🎉"},
          {"content", "---\nnot: front matter\n---\n# Body\r\nline"},
          {"source", Json::array({"b.example", "ChatGPT"})},
          {"origin_url", "https://example.com/p?a=1#x"},
          {"ai_summary", "line one\nline two"},
          {"content_type", "Import"}});
    post(a, "/mosslet", {{"content", "From the web"}, {"source_url", "https://news.example/item"}});
    const Json edited = post(a, "/mosslet/local", {{"content", "first"}});
    post(a, "/mosslet/update", {{"uuid", edited.value("id", "")}, {"body_markdown", "second"}, {"ai_summary", "s"}});
    const Json gone = post(a, "/mosslet/local", {{"content", "deleted later"}});
    post(a, "/mosslet/delete", {{"uuid", gone.value("id", "")}});
  }
};

TEST_F(ExportE2eTest, ExportThenRestoreIntoAnEmptyFolderListsTheSameNotes) {
  ServerProcess a(base_a_);
  fill(a);
  const Json before = listing(a);
  ASSERT_EQ(before.size(), 4u) << before.dump();

  auto res = a.client()->Get("/api/export.zip");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
  EXPECT_TRUE(std::regex_match(res->get_header_value("Content-Disposition"),
                               std::regex(R"(attachment; filename="mosslet-export-\d{8}-\d{6}\.zip")")))
      << res->get_header_value("Content-Disposition");
  const std::string zip = res->body;
  const auto entries = testing::zip_entries(zip);
  size_t notes = 0;
  std::string picture;
  for (const auto& [name, data] : entries) {
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
      ++notes;
      EXPECT_EQ(data.rfind("---\nid: \"", 0), 0u) << name;
      EXPECT_EQ(data.find("deleted later"), std::string::npos) << name;
    } else if (name.rfind("images/", 0) == 0 && name != "images/") {
      picture = name;
    }
  }
  EXPECT_EQ(notes, 4u);
  ASSERT_FALSE(picture.empty());
  EXPECT_EQ(entries.at(picture), testing::read_file(base_a_ / "data" / "mosslet" / picture.substr(7)));
  // The picture is referred to relative to the note file, where the archive holds it.
  bool referred = false;
  for (const auto& [name, data] : entries) referred = referred || data.find("![](" + picture + ")") != std::string::npos;
  EXPECT_TRUE(referred);

  // The command line writes the same archive content while the service runs.
  const fs::path cli_zip = tmp_.path() / "cli.zip";
  Command exported = run_mosslet(home_, "export --base-dir '" + base_a_.string() + "' '" + cli_zip.string() + "'");
  EXPECT_EQ(exported.status, 0) << exported.out;
  EXPECT_NE(exported.out.find("notes 4, pictures 1"), std::string::npos) << exported.out;
  EXPECT_EQ(testing::zip_entries(testing::read_file(cli_zip)), entries);

  // Restore into an empty base directory with the command line, then look at it served.
  const fs::path http_zip = tmp_.path() / "http.zip";
  testing::write_file(http_zip, zip);
  Command imported = run_mosslet(home_, "import --base-dir '" + base_b_.string() + "' '" + http_zip.string() + "'");
  EXPECT_EQ(imported.status, 0) << imported.out;
  EXPECT_NE(imported.out.find("notes 4 created, 0 skipped"), std::string::npos) << imported.out;
  EXPECT_NE(imported.out.find("pictures 1 copied"), std::string::npos) << imported.out;
  EXPECT_EQ(testing::read_file(base_b_ / "data" / "mosslet" / picture.substr(7)), entries.at(picture));

  ServerProcess b(base_b_);
  EXPECT_EQ(listing(b), before);

  // Again, through the service: everything is there already.
  auto again = b.client()->Post("/mosslet/import-export", zip, "application/zip");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(parse_json(again->body).value_or(Json()),
            Json::parse(R"({"ok": true, "created": 0, "skipped": 4, "images_copied": 0, "images_skipped": 1})"));
  EXPECT_EQ(listing(b), before);
}

TEST_F(ExportE2eTest, CommandLineMistakesExitWithTheirCodes) {
  testing::write_file(tmp_.path() / "junk.zip", "not a zip");
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"export", 2, "missing FILE.zip"},
      {"import --base-dir", 2, "missing value for --base-dir"},
      {"export --bogus x.zip", 2, "unknown argument --bogus"},
      {"export --base-dir '" + (tmp_.path() / "none").string() + "' x.zip", 1, "no note log"},
      {"import --base-dir '" + (tmp_.path() / "c").string() + "' '" + (tmp_.path() / "junk.zip").string() + "'", 1,
       "is not a readable export"},
      {"import --base-dir '" + base_b_.string() + "' '" + (tmp_.path() / "missing.zip").string() + "'", 1,
       "Cannot open"},
  };
  for (const auto& c : cases) {
    Command run = run_mosslet(home_, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
  }
  EXPECT_FALSE(fs::exists(home_ / "Documents"));
  EXPECT_FALSE(fs::exists(base_b_));  // a mistyped archive path makes no folder
}

}  // namespace
}  // namespace mosslet
