/*
 * Checks the log line of a note record byte for byte, along with the text rules that feed it.
 * Encoding cases build a record with _build_record and compare what encode_record returns, while
 * the normalisers, derive_title and the text helpers are called directly with input and expected
 * output side by side. The tests share no state and touch no file.
 */
#include "store/note_record.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace mosslet {
namespace {

// Comparing the whole line checks key order, compact form and the closing LF at once. The sources
// come out trimmed, sorted and unique, while the content keeps its outer spaces.
TEST(NoteRecordTest, BuildRecordKeepsKeyOrderAndNormalisesSources) {
  NoteRecord r = _build_record("create", "id-1", 10, 10, Json("Hello"),
                               Json::array({"b", " a ", "b", ""}), Json(" x "), false);
  EXPECT_EQ(encode_record(r),
            "{\"type\":\"create\",\"id\":\"id-1\",\"created_at\":10,\"updated_at\":10,"
            "\"title\":\"Hello\",\"source\":[\"a\",\"b\"],\"content\":\" x \",\"deleted\":false,"
            "\"ai_summary\":\"\",\"content_type\":\"\",\"origin_url\":\"\"}\n");
}

TEST(NoteRecordTest, EncodingEscapesOnlyWhatTheLogFormatAllows) {
  struct Case {
    std::string content;
    std::string encoded;
  };
  // In the second row "\be" is a backspace and the letter e, and "\ff" a form feed and the letter
  // f.
  const Case cases[] = {
      {"中文 😀", "中文 😀"},
      {"a\nb\tc\rd\be\ff", "a\\nb\\tc\\rd\\be\\ff"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"\"q\" \\", "\\\"q\\\" \\\\"},
      {"a/b\x7f\u2028\u2029", "a/b\x7f\u2028\u2029"},
  };
  for (const auto& c : cases) {
    NoteRecord r = _build_record("create", "x", 1, 1, Json(""), Json::array(), Json(c.content), false);
    std::string line = encode_record(r);
    EXPECT_NE(line.find("\"content\":\"" + c.encoded + "\""), std::string::npos) << line;
    // The first LF must be the last byte, so a raw one inside the content would fail here.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
  }
}

TEST(NoteRecordTest, InvalidUtf8IsRefusedBeforeAnythingIsWritten) {
  NoteRecord r = _build_record("create", "x", 1, 1, Json(""), Json::array(), Json(""), false);
  // Set after the build, so the bad bytes reach the encoder without passing through the
  // normalisers.
  r.content = std::string("bad \xff\xfe");
  EXPECT_THROW((void)encode_record(r), std::runtime_error);
}

TEST(NoteRecordTest, Normalisers) {
  EXPECT_EQ(_normalize_title_input(Json("  Hello\n\t world  ")), "Hello world");
  EXPECT_EQ(_normalize_title_input(Json(std::string(100, 'a'))), std::string(80, 'a'));
  // The cap of 4 applies after trimming, hence the space at the end.
  EXPECT_EQ(_normalize_title_input(Json("abc def"), 4), "abc ");
  EXPECT_EQ(_normalize_title_input(Json()), "");
  EXPECT_EQ(_normalize_title_input(Json(42)), "42");
  EXPECT_EQ(_normalize_ai_summary_input(Json("line1\r\nline2\rline3  ")), "line1\nline2\nline3");
  EXPECT_EQ(_normalize_content_type_input(Json(" Import ")), "Import");
  EXPECT_EQ(_normalize_content_type_input(Json(std::string(40, 'x'))), std::string(32, 'x'));
  EXPECT_EQ(_normalize_origin_url(Json("HTTPS://Host/Page")), "HTTPS://Host/Page");
  EXPECT_EQ(_normalize_origin_url(Json("ftp://host/x")), "");
  EXPECT_EQ(_normalize_origin_url(Json("javascript:alert(1)")), "");
  // The cap counts the scheme too: 7 + 3000 characters are cut to 2048.
  EXPECT_EQ(_normalize_origin_url(Json("http://" + std::string(3000, 'a'))).size(), 2048u);
  EXPECT_EQ(_normalize_source_list(Json("Web")), std::vector<std::string>{"Web"});
  EXPECT_EQ(_normalize_source_list(Json("")), std::vector<std::string>{});
  EXPECT_EQ(_normalize_source_list(Json::object({{"a", 1}})), std::vector<std::string>{});
  // Numbers become their digits, 0 included, and digits sort before letters in byte order.
  EXPECT_EQ(_normalize_source_list(Json::array({"b", "a", "b", 3, 0, " "})),
            (std::vector<std::string>{"0", "3", "a", "b"}));
}

TEST(NoteRecordTest, TextCoercion) {
  // A null pointer, standing for an absent key, reads as the empty text, as a JSON null does.
  EXPECT_EQ(coerce_text(nullptr), "");
  const std::pair<Json, std::string> cases[] = {
      {Json(), ""},           {Json(false), ""},         {Json(0), ""},
      {Json(""), ""},         {Json::array(), ""},       {Json::object(), ""},
      {Json("t"), "t"},       {Json(-12), "-12"},        {Json(7u), "7"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(coerce_text(value), text) << value.dump();
}

// The cases cover skipped blank and marker-only lines, markers stripped at the start only
// ("**Bold** text" keeps its second pair), and a full stop that ends the sentence even inside a
// number.
TEST(NoteRecordTest, DeriveTitle) {
  const std::pair<std::string, std::string> cases[] = {
      {"\n\n## Hello world. More text", "Hello world."},
      {"```diff\n- a\n+ b\n```", "diff"},
      {"version 1.2 released", "version 1."},
      {"> quoted words", "quoted words"},
      {"---\nText", "Text"},
      {"**Bold** text", "Bold** text"},
      {"# 标题。后面", "标题。"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {"", ""},
      {" # - * > \n\t\n", ""},
      {"first\r\nsecond", "first"},
      {"a   b\u3000c", "a b c"},
      {"\u2028## x! y", "x!"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(derive_title(std::string_view(in)), want) << in;
  EXPECT_EQ(derive_title(Json(0)), "");
}

TEST(NoteRecordTest, WhiteSpaceSetIncludesUnitSeparators) {
  EXPECT_EQ(trim("\x1c\x1d\x1e\x1f x \u00a0\u3000\u2029"), "x");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not white space
  // Lengths count code points, not bytes: these three characters take 1 + 3 + 4 = 8 bytes in
  // UTF-8.
  EXPECT_EQ(code_point_length("a中😀"), 3u);
  EXPECT_EQ(take_code_points("a中😀b", 3), "a中😀");
}

}  // namespace
}  // namespace mosslet
