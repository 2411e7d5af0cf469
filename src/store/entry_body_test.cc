#include "store/entry_body.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "store/indexer.h"
#include "store/log_line_parser.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;

TEST(EntryBodyTest, DecodesJsonStringInsides) {
  struct Case {
    std::string raw;
    std::optional<std::string> text;  // nullopt: refused
  };
  const Case cases[] = {
      {"", ""},
      {"plain 中文 😀", "plain 中文 😀"},
      {R"(a\"b\\c\/d)", "a\"b\\c/d"},
      {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
      {R"(\u0001\u00e9\u4E2D\u20ac)", "\x01\xC3\xA9\xE4\xB8\xAD\xE2\x82\xAC"},
      {R"(\u0000)", std::string(1, '\0')},
      {R"(ends in \\)", "ends in \\"},
      {R"(\)", std::nullopt},
      {R"(\x)", std::nullopt},
      {R"(\u12)", std::nullopt},
      {R"(\u12g4)", std::nullopt},
      {R"(\ud83d\ude00)", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    const bool ok = decode_json_string(c.raw, &out);
    EXPECT_EQ(ok, c.text.has_value()) << c.raw;
    if (ok && c.text) {
      EXPECT_EQ(out, *c.text) << c.raw;
    }
  }
}

TEST(EntryBodyTest, ParserPlacesTheBodyItsLineHolds) {
  struct Case {
    std::string line;
    std::string content;  // what the record's content is
    bool placed;          // left in the line
  };
  const std::string head = R"({"type":"create","id":"A","created_at":100,"updated_at":100,"title":"t")";
  const Case cases[] = {
      {head + R"(,"content":"plain"})", "plain", true},
      {head + R"(,"content":"say \"hi\"\nbye \\"})", "say \"hi\"\nbye \\", true},
      {head + R"(,"content":""})", "", true},
      // The key as text inside another value, or in an object of an unknown key.
      {R"({"id":"A","created_at":100,"title":"\"content\":\"x\"","content":"real"})", "real", true},
      {R"({"id":"A","created_at":100,"extra":{"content":"not this"},"content":"real"})", "real", true},
      // A repeated key: the last one counts, as for every reader.
      {head + R"(,"content":"first","content":"second"})", "second", true},
      // Not a string, or a line only the general reader takes: the record carries it.
      {head + R"(,"content":12})", "12", false},
      {" " + head + R"(,"content":"spaced"} )", "spaced", false},
  };
  LogLineParser parser;
  for (const Case& c : cases) {
    BodySpan span;
    auto rec = parser.parse(c.line, /*padded=*/false, &span);
    ASSERT_TRUE(rec) << c.line;
    EXPECT_EQ(span.found, c.placed) << c.line;
    if (span.found) {
      EXPECT_TRUE(rec->content.empty()) << c.line;
      std::string text;
      ASSERT_TRUE(decode_json_string(std::string_view(c.line).substr(span.at, span.length), &text)) << c.line;
      EXPECT_EQ(text, c.content) << c.line;
      EXPECT_EQ(span.display_type, "Text");
    } else {
      EXPECT_EQ(rec->content, c.content) << c.line;
    }
    // Without a place to fill, the record always carries its content.
    auto whole = parser.parse(c.line, /*padded=*/false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->content, c.content) << c.line;
  }
}

// A log cut short under the index: a body read afterwards finds zeros where its pages were
// (never a fault), reads as empty, and the next query replays the whole file.
TEST(EntryBodyTest, LogCutShortUnderTheIndexReadsAsEmptyAndIsReplayed) {
  TempDir dir;
  const auto file = dir.path() / "mosslet.jsonl";
  const std::string long_body(3 * 4096, 'x');
  testing::write_file(file, R"({"id":"A","created_at":100,"content":")" + long_body + "\"}\n" +
                                R"({"id":"B","created_at":101,"content":"tail\n"})" + "\n");
  MossletIndexer indexer(file);
  indexer._build_index();
  const auto a = indexer.get_entry_by_uuid("A");
  const auto b = indexer.get_entry_by_uuid("B");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->entry->content(), long_body);
  ASSERT_TRUE(a->entry->body.in_log());
  // Read from the file instead of the mapping, as the signing thread reads new notes.
  std::string raw;
  std::string scratch;
  EXPECT_EQ(a->entry->body.read_unmapped(&raw, &scratch), long_body);
  EXPECT_EQ(b->entry->body.read_unmapped(&raw, &scratch), "tail\n");

  ASSERT_EQ(::truncate(file.c_str(), 0), 0);
  EXPECT_EQ(b->entry->body.read_unmapped(&raw, &scratch), "");
  EXPECT_EQ(b->entry->content(), "");
  EXPECT_EQ(a->entry->content(), "");

  // The file written anew (shorter than before): the next query sees only it.
  testing::write_file(file, R"({"id":"C","created_at":102,"content":"fresh"})" "\n");
  const EntryPage page = indexer.get_entries(1, 10);
  ASSERT_EQ(page.total, 1u);
  EXPECT_EQ(page.entries[0].entry->content(), "fresh");
}

}  // namespace
}  // namespace mosslet
