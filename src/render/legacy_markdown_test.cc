/*
 * Tests reading, rendering and writing of legacy logs. Tables of small inputs pin down how a log
 * is split and how one entry is separated into parts and body, and a shared log with all three
 * formats then goes through the whole page. Written blocks are read back with the same parser,
 * which ties the writer to the reader. The fixture at the end runs the command-line entry point on
 * real files in a temporary directory and checks status and both streams.
 */
#include "render/legacy_markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/test_support.h"

namespace mosslet {
namespace {

using Parts = std::vector<std::string>;

// One legacy log holding each format once, plus text before the first marker.
constexpr std::string_view THREE_FORMATS =
    "Loose notes before any marker\n"
    "\n"
    "## 2024-03-01 09:15\n"
    "Source: example text\n"
    "Type: Code\n"
    "\n"
    "first body\n"
    "  indented line\n"
    "\n"
    "---\n"
    "📅 2024-03-01 09:15 Friday\n"
    "Source: web\n"
    "\n"
    "second body\n"
    "---\n"
    "uuid: 0193a1b2-0000-7000-8000-000000000001\n"
    "created_at: 2024-03-03 11:00:00\n"
    "meta: {\"source\": \"chat.example\", \"type\": \"Quote\"}\n"
    "\n"
    "> third body\n";

// A missing needle is reported but does not stop the test; the returned npos is the largest
// size_t, so order checks after it may fail as well.
size_t position_of(const std::string& page, const std::string& needle) {
  size_t at = page.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return at;
}

// Each entry goes straight to _extract_entry, without parse_entries, so the rows can hold text
// that a split would not produce in that form.
TEST(LegacyMarkdownTest, ExtractsMetaPartsAndBodyOfEachFormat) {
  struct Case {
    const char* name;
    const char* entry;
    Parts parts;
    const char* body;
  };
  // The rows pair near misses with the normal forms. Seconds in a format 1 heading make the whole
  // entry body, and because that ends the header stage, the "Source:" line after it is body as
  // well. In format 3 the same kind of line is body once the empty line has passed.
  const Case cases[] = {
      {"format 1", "## 2024-03-01 09:15\nSource: example text\nType: Code\n\nbody\n  indented\n",
       {"📅 2024-03-01 09:15", "🔗 example text", "📝 Code"}, "body\n  indented"},
      {"format 1 with seconds is no heading", "## 2024-03-01 09:15:30\nSource: s\n", {},
       "## 2024-03-01 09:15:30\nSource: s"},
      {"format 2 keeps its whole date line", "---\n📅 2024-03-01 09:15 Friday\nSource: s\nType: t\n\nbody",
       {"📅 2024-03-01 09:15 Friday", "🔗 s", "📝 t"}, "body"},
      {"format 3", "---\nuuid: ab-1\ncreated_at: 2024-03-03 11:00:00\nmeta: {\"source\": \"x.com\", \"type\": \"Code\"}\n\nbody",
       {"📅 2024-03-03 11:00:00", "🔗 x.com", "📝 Code", "UUID:ab-1"}, "body"},
      {"format 3 tombstone shows no type",
       "---\nuuid: ab-1\ncreated_at: t\nmeta: {\"source\": \"x.com\", \"type\": \"Tombstone\"}\n\n",
       {"📅 t", "🔗 x.com", "UUID:ab-1"}, ""},
      {"format 3 meta that is not JSON", "---\nuuid: ab-1\ncreated_at: t\nmeta: {source: x}\n\nbody",
       {"📅 t", "UUID:ab-1"}, "body"},
      {"format 3 meta that is an array", "---\nuuid: ab-1\ncreated_at: t\nmeta: [\"x.com\"]\n\nbody",
       {"📅 t", "UUID:ab-1"}, "body"},
      {"format 3 header lines after the header are body",
       "---\nuuid: ab-1\ncreated_at: t\nmeta: {}\n\nSource: kept\n📅 kept", {"📅 t", "UUID:ab-1"},
       "Source: kept\n📅 kept"},
      {"format 3 header without its empty line has no body",
       "---\nuuid: ab-1\ncreated_at: t\nmeta: {\"source\": \"s\"}\nbody?", {"📅 t", "🔗 s", "UUID:ab-1"}, ""},
      {"later header lines replace earlier ones", "---\nuuid: a\nuuid: b\ncreated_at: t\n\nx",
       {"📅 t", "UUID:b"}, "x"},
      {"text without metadata", "\n---\n\n  just text  \n\n", {}, "just text"},
  };
  for (const Case& c : cases) {
    // Puts the row's name into any failure message, as the loop's line number is the same for all
    // rows.
    SCOPED_TRACE(c.name);
    LegacyEntry e = MarkdownRenderer::_extract_entry(c.entry);
    EXPECT_EQ(e.meta_parts, c.parts);
    EXPECT_EQ(e.body, c.body);
  }
}

TEST(LegacyMarkdownTest, SplitsAtEntryMarkers) {
  struct Case {
    const char* name;
    std::string text;
    Parts entries;
  };
  // Entries keep their line structure exactly. The format 1 entry ends with an LF because an empty
  // line stands before the next "---"; "second body" has none, since the marker follows it
  // directly and the LF between them only separates the two entries.
  const Case cases[] = {
      {"empty text is one empty entry", "", {""}},
      {"a trailing LF leaves an empty last line", "a\n", {"a\n"}},
      {"three formats and a preamble", std::string(THREE_FORMATS),
       {"Loose notes before any marker\n",
        "## 2024-03-01 09:15\nSource: example text\nType: Code\n\nfirst body\n  indented line\n",
        "---\n📅 2024-03-01 09:15 Friday\nSource: web\n\nsecond body",
        "---\nuuid: 0193a1b2-0000-7000-8000-000000000001\ncreated_at: 2024-03-03 11:00:00\n"
        "meta: {\"source\": \"chat.example\", \"type\": \"Quote\"}\n\n> third body\n"}},
      {"an id that is not hexadecimal starts nothing", "a\n---\nuuid: xyz\n", {"a\n---\nuuid: xyz\n"}},
      {"a rule without a marker after it starts nothing", "a\n---\nb\n---", {"a\n---\nb\n---"}},
      {"markers are compared trimmed", "a\n  ---  \n\t📅 2024-03-01 09:15\n  ## 2024-03-02 10:00 ",
       {"a", "  ---  \n\t📅 2024-03-01 09:15", "  ## 2024-03-02 10:00 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MarkdownRenderer::parse_entries(c.text), c.entries);
  }
}

// The same log is tried with all three line ends and must give the same page.
TEST(LegacyMarkdownTest, CrLfLogParsesLikeLf) {
  std::string crlf;
  for (char ch : THREE_FORMATS) {
    if (ch == '\n') crlf += "\r\n";
    else crlf.push_back(ch);
  }
  MarkdownRenderer renderer;
  EXPECT_EQ(MarkdownRenderer::parse_entries(crlf), MarkdownRenderer::parse_entries(THREE_FORMATS));
  EXPECT_EQ(renderer.render_preview(crlf), renderer.render_preview(THREE_FORMATS));
  std::string lone_cr = crlf;
  // Removing every LF from the CR LF text leaves lone CRs as the only line ends.
  lone_cr.erase(std::remove(lone_cr.begin(), lone_cr.end(), '\n'), lone_cr.end());
  EXPECT_EQ(renderer.render_preview(lone_cr), renderer.render_preview(THREE_FORMATS));
}

// The log's order is loose text, format 1, format 2, format 3, so the positions in the page must
// rise in the opposite order.
TEST(LegacyMarkdownTest, PreviewShowsTheNewestEntryFirst) {
  MarkdownRenderer renderer;
  const std::string page = renderer.render_preview(THREE_FORMATS);
  const size_t third = position_of(page, "<div class=\"entry\" data-id=\"0193a1b2-0000-7000-8000-000000000001\">");
  const size_t second = position_of(page, "📅 2024-03-01 09:15 Friday &nbsp; 🔗 web");
  // Cannot match the format 2 card by mistake: both have the same date and minute, but there
  // "Friday" follows.
  const size_t first = position_of(page, "📅 2024-03-01 09:15 &nbsp; 🔗 example text &nbsp; 📝 Code");
  const size_t loose = position_of(page, "<div class=\"entry-title entry-title-static\">Loose notes before any marker</div>");
  EXPECT_LT(third, second);
  EXPECT_LT(second, first);
  EXPECT_LT(first, loose);
  // The quote and bracket belong to the needle because the style sheet on every page contains the
  // bare class name.
  EXPECT_EQ(page.find("empty-state\">"), std::string::npos);
}

// The third text mixes a space, a CR LF and a tab, so white space other than LF counts as blank
// too.
TEST(LegacyMarkdownTest, BlankLogGivesTheEmptyState) {
  MarkdownRenderer renderer;
  for (const char* text : {"", "\n\n", " \r\n\t\n"}) {
    const std::string page = renderer.render_preview(text);
    EXPECT_NE(page.find("<div id=\"preview-root\">\n<div class=\"empty-state\">📝 mosslet.md 为空，开始记录吧</div>"),
              std::string::npos);
    EXPECT_EQ(page.find("class=\"entry\""), std::string::npos);
  }
}

TEST(LegacyMarkdownTest, PageHeadAndScriptsComeInOrder) {
  const std::string page = MarkdownRenderer::_wrap_template("<div class=\"entry\">CARD</div>");
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"zh-CN\">", 0), 0u);
  const std::vector<std::string> in_order = {
      "<meta charset=\"UTF-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">",
      "<title>Mosslet.md · Preview</title>",
      "<link rel=\"icon\" href=\"/app-icons/icon_16x16.svg\" type=\"image/svg+xml\">",
      "<link rel=\"icon\" href=\"/app-icons/icon_32x32.png\" type=\"image/png\" sizes=\"32x32\">",
      "href=\"/static/css/entry-outline.css\"",
      "href=\"/static/css/entry-virtualizer.css\"",
      "highlightjs/cdn-release@11.9.0/build/styles/github.min.css\"",
      "<style>",
      "</head>",
      "<div id=\"preview-root\">\n<div class=\"entry\">CARD</div>",
      "markdown-it@13.0.2/dist/markdown-it.min.js\"",
      "cdn-release@11.9.0/build/highlight.min.js\"",
      "src=\"/static/bundle/static-preview.js\"",
      "</html>",
  };
  size_t last = 0;
  // Each search starts where the previous match ended, so a string that is present but too early
  // fails as well.
  for (const auto& needle : in_order) {
    size_t at = page.find(needle, last);
    // Must be an ASSERT: going on with npos would make the sum below wrap round to a small offset
    // and spoil the later searches.
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << needle;
    last = at + needle.size();
  }
}

TEST(LegacyMarkdownTest, FormatBlockRoundTrips) {
  Json meta = {{"source", "网页 example.com"}, {"type", "Code"}};
  // The body's leading LF and indentation survive in the block, where they are inside the text, so
  // three LFs follow the meta line. The trailing ones are trimmed off.
  const std::string block =
      format_block("0193a1b2-0000-7000-8000-0000000000ff", "2024-03-01 09:15:00", meta, "\n  body line\n\n");
  EXPECT_EQ(block,
            "---\nuuid: 0193a1b2-0000-7000-8000-0000000000ff\ncreated_at: 2024-03-01 09:15:00\n"
            "meta: {\"source\": \"网页 example.com\", \"type\": \"Code\"}\n\n\n  body line");
  // An older entry stands in front, so the block's own "---" and "uuid:" lines have to start the
  // second entry.
  const std::string log = "## 2024-01-01 08:00\nold\n" + block + "\n";
  auto entries = MarkdownRenderer::parse_entries(log);
  ASSERT_EQ(entries.size(), 2u);
  LegacyEntry e = MarkdownRenderer::_extract_entry(entries[1]);
  EXPECT_EQ(e.meta_parts, (Parts{"📅 2024-03-01 09:15:00", "🔗 网页 example.com", "📝 Code",
                                 "UUID:0193a1b2-0000-7000-8000-0000000000ff"}));
  // Reading trims the body on its own, so the indentation still present in the block is gone here.
  EXPECT_EQ(e.body, "body line");
}

TEST(LegacyMarkdownTest, FormatBlockWithEmptyBodyEndsAtTheMetaLine) {
  // The blank body and the two LFs before it are all trimmed away. The nested array shows the
  // spaced separators below the top level, and the LF in its string stays escaped.
  EXPECT_EQ(format_block("-1", "t", Json::object({{"n", Json::array({1, "a\n"})}}), " \n"),
            "---\nuuid: -1\ncreated_at: t\nmeta: {\"n\": [1, \"a\\n\"]}");
}

TEST(LegacyMarkdownTest, NormalizeTimestampCompletesMinutes) {
  EXPECT_EQ(normalize_timestamp(" 2024-03-01 09:15 "), "2024-03-01 09:15:00");
  EXPECT_EQ(normalize_timestamp("2024-03-01 09:15:30"), "2024-03-01 09:15:30");
  // The four full-width digits take three bytes each, so the text has 24 bytes but 16 characters;
  // counting bytes would leave it without seconds.
  EXPECT_EQ(normalize_timestamp("２０２４-03-01 09:15"), "２０２４-03-01 09:15:00");  // 16 characters
  EXPECT_EQ(normalize_timestamp("2024-03-01"), "2024-03-01");
}

class StaticPreviewTest : public ::testing::Test {
 protected:
  // Empties both streams first, so each check sees the output of one call only.
  int run(const std::string& path) {
    out_.str("");
    err_.str("");
    return run_static_preview(path, out_, err_);
  }
  testing::TempDir dir_;
  std::ostringstream out_, err_;
};

TEST_F(StaticPreviewTest, PrintsThePageOrRefusesUnreadableFiles) {
  const auto good = dir_.path() / "mosslet.md";
  testing::write_file(good, std::string(THREE_FORMATS));
  EXPECT_EQ(run(good.string()), 0);
  MarkdownRenderer renderer;
  // The tool adds one LF after the page, which itself ends without one.
  EXPECT_EQ(out_.str(), renderer.render_preview(THREE_FORMATS) + "\n");
  EXPECT_EQ(err_.str(), "");

  const std::string missing = (dir_.path() / "nope.md").string();
  EXPECT_EQ(run(missing), 1);
  // The message for a missing file goes to out, unlike the other two failures below.
  EXPECT_EQ(out_.str(), "文件不存在: " + missing + "\n");

  const auto latin1 = dir_.path() / "latin1.md";
  // The byte E9 opens a three-byte UTF-8 sequence, but an LF follows, so the text is not valid
  // UTF-8.
  testing::write_file(latin1, "## 2024-03-01 09:15\ncaf\xe9\n");
  // The second path is the directory itself: it exists, so it is not reported as missing, but it
  // cannot be read as a file.
  for (const std::string& path : {latin1.string(), dir_.path().string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(run(path), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_NE(err_.str(), "");
  }
}

}  // namespace
}  // namespace mosslet
