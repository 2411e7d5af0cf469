// Naming, front matter and picture references of exported notes.

#include "service/export/export_format.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace mosslet {
namespace {

// The creation time is 2026-02-25T06:30:05Z, and the update comes 65 seconds later. Tests that
// need another id change the returned record.
NoteRecord note_with(std::string title, std::string content = "body") {
  return _build_record("update", "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1", 1772001005, 1772001070, Json(title),
                       Json::array({"example.com"}), Json(content), false);
}

TEST(ExportFormatTest, SlugKeepsLettersOfEveryScriptAndDropsTheRest) {
  struct Case {
    const char* title;
    const char* slug;
  } cases[] = {
      {"Hello World", "hello-world"},
      {"  Hello,   World!  ", "hello-world"},
      {"标题：中文 笔记。", "标题-中文-笔记"},
      {"日本語のテキスト", "日本語のテキスト"},
      {"🎉 Party 🎉 time", "party-time"},
      {"Say \"hi\": a/b\\c*?<>|", "say-hi-a-b-c"},
      {"line1\nline2\ttab", "line1-line2-tab"},
      {"../../etc/passwd", "etc-passwd"},
      {".hidden", "hidden"},
      {"Déjà vu, Ärger", "déjà-vu-Ärger"},  // only ASCII letters change case
      {"a\u00a0b\u3000c", "a-b-c"},
      {"", ""},
      {"!!! 🙂 ???", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_title_slug(c.title), c.slug) << c.title;
  // At most 60 characters, and never ending in "-" where the cut falls.
  EXPECT_EQ(_title_slug(std::string(70, 'a')), std::string(60, 'a'));
  // The letters fill 59 places and the dash would take the last one. It is stripped, so the slug
  // is 59 long and "bc" is lost.
  EXPECT_EQ(_title_slug(std::string(59, 'a') + " bc"), std::string(59, 'a'));
  EXPECT_EQ(_title_slug(std::string(70, 'A')).size(), 60u);
  std::string cjk;
  // This character takes three bytes in UTF-8, so 60 of them are 180 bytes: the limit counts
  // characters.
  for (int i = 0; i < 70; ++i) cjk += "字";
  EXPECT_EQ(code_point_length(_title_slug(cjk)), 60u);
}

TEST(ExportFormatTest, FileNameIsDateSlugAndIdHead) {
  // The date is local, so it comes from the same helper as the name; a fixed date would fail in
  // some time zones.
  const std::string date = unix_to_date_prefix(1772001005);
  EXPECT_EQ(_export_file_name(note_with("Hello: World")), date + "-hello-world-019c9542.md");
  // An empty title names the file by the title the note is shown with.
  EXPECT_EQ(_export_file_name(note_with("", "## Heading. More")), date + "-heading-019c9542.md");
  // The title is not empty, so no derived title steps in; its slug is, and the name goes straight
  // from the date to the id.
  EXPECT_EQ(_export_file_name(note_with("🎉")), date + "-019c9542.md");
  // An id from an imported log that holds what a file name must not.
  NoteRecord odd = note_with("x");
  odd.id = "../a/b";
  EXPECT_EQ(_export_file_name(odd), date + "-x-a-b.md");
}

TEST(ExportFormatTest, NotesMadeWithinAMinuteWithOneTitleGetTwoNames) {
  std::set<std::string> taken;
  // The two titles differ only in case and give the same slug.
  NoteRecord a = note_with("Same");
  NoteRecord b = note_with("same");
  b.id = "019c9542-ffff-7a41-9c2e-5b7d3f60a8e2";  // same first 8 digits: made moments later
  const std::string first = _unique_export_file_name(a, &taken);
  const std::string second = _unique_export_file_name(b, &taken);
  // Names are handed out per call, not per id: the same note passed again is treated as one more
  // clash.
  const std::string third = _unique_export_file_name(a, &taken);
  EXPECT_NE(first, second);
  EXPECT_EQ(second, first.substr(0, first.size() - 3) + "-2.md");
  EXPECT_EQ(third, first.substr(0, first.size() - 3) + "-3.md");
}

TEST(ExportFormatTest, PictureReferencesBecomeRelativeAndAreListed) {
  // names lists what the call must report. For the rows left unchanged it is empty, which tells a
  // refused target apart from one that was already in relative form.
  struct Case {
    const char* body;
    const char* out;
    std::set<std::string> names;
  } cases[] = {
      {"![](images/a.png)", "![](images/a.png)", {"a.png"}},
      {"x ![p](/images/b.png) y", "x ![p](images/b.png) y", {"b.png"}},
      {"![](./images/c.png \"t\")", "![](images/c.png \"t\")", {"c.png"}},
      {"![](<images/d.png>)", "![](<images/d.png>)", {"d.png"}},
      {"[file](images/e.pdf) and ![](images/a.png)", "[file](images/e.pdf) and ![](images/a.png)", {"e.pdf", "a.png"}},
      // Not a picture of the images folder: left as it is, not listed.
      {"![](https://h/images/f.png)", "![](https://h/images/f.png)", {}},
      {"![](images/../g.png)", "![](images/../g.png)", {}},
      {"![](images/sub/h.png)", "![](images/sub/h.png)", {}},
      {"![](images/i.png?x=1)", "![](images/i.png?x=1)", {}},
      {"images/j.png in text", "images/j.png in text", {}},
      {"![](images/", "![](images/", {}},
  };
  for (const auto& c : cases) {
    // A new set for each row, since the function only adds names and never clears the set.
    std::set<std::string> names;
    EXPECT_EQ(_relative_image_refs(c.body, &names), c.out) << c.body;
    EXPECT_EQ(names, c.names) << c.body;
  }
}

TEST(ExportFormatTest, IsoTimesCarryTheOffsetAndReadBack) {
  // The values cover the first positive second, a date in February and one in July, so that a zone
  // with summer time shows both of its offsets, and 2100-01-01, which lies beyond a signed 32-bit
  // time.
  for (int64_t ts : {int64_t{1}, int64_t{1772001005}, int64_t{1751328000}, int64_t{4102444800}}) {
    const std::string text = _iso_local_time(ts);
    // Nineteen characters of date and time and six of offset, such as "+08:00". A "Z" in place of
    // a zero offset would give 20.
    EXPECT_EQ(text.size(), 25u) << text;
    EXPECT_EQ(_parse_iso_time(text), ts) << text;
  }
  // In the row with -05:30 the offset is added: 14:30:05 becomes 20:00:05 UTC, 48600 seconds after
  // the 06:30:05 of the rows above it.
  struct Case {
    const char* text;
    std::optional<int64_t> ts;
  } cases[] = {
      {"2026-02-25T14:30:05+08:00", 1772001005},
      {"2026-02-25T06:30:05Z", 1772001005},
      {"2026-02-25 06:30:05.250Z", 1772001005},
      {"2026-02-25T14:30:05+0800", 1772001005},
      {"2026-02-25T14:30:05-05:30", 1772049605},
      {"1772001005", 1772001005},
      {"2026-02-25T14:30:05", std::nullopt},  // no offset: no moment
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-02-25T24:00:00Z", std::nullopt},
      {"2026-02-25", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_parse_iso_time(c.text), c.ts) << c.text;
}

TEST(ExportFormatTest, EveryFieldSurvivesTheNoteFile) {
  // The texts are std::string because one body holds a NUL, where a C string would end; its length
  // of 11 is given explicitly for the same reason.
  struct Case {
    const char* name;
    std::string title;
    std::string summary;
    std::string body;
  } cases[] = {
      {"plain", "Hello", "", "Hello world."},
      {"quotes and colons", "Say \"hi\": now # not a comment", "key: value", "a: b"},
      {"backslashes", "C:\\path\\n", "\\u0041", "\\"},
      {"CJK and emoji", "中文标题 🎉", "总结。\n第二行", "# 标题\n正文"},
      {"breaks in a title", "line1\nline2\r\n\tx", "a\u2028b\u2029c\u0085d", "x"},
      {"controls", std::string("a\x01\x7f") + "\u0080b", "", std::string("nul\0in body", 11)},
      {"front matter fences in the body", "t", "s", "---\nid: \"other\"\n---\n\nbody\n\n"},
      {"CR LF body", "t", "", "one\r\ntwo\r\n"},
      {"empty", "", "", ""},
      {"leading blank", " x ", "", "  \n"},
  };
  for (const auto& c : cases) {
    NoteRecord note = _build_record("update", "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1", 1772001005, 1772001070,
                                    Json(c.title), Json::array({"b.example", "ChatGPT"}), Json(c.body), false,
                                    Json(c.summary), Json("Import"), Json("https://example.com/p?a=1&b=\"2\"#x"));
    const std::string text = _export_note_text(note);
    // The front matter is ten lines whatever the values hold.
    size_t at = 0;
    // Each step moves past one line end, so after ten steps at is where the body starts: two
    // fences and eight keys. A raw line break in a value would shift it.
    for (int i = 0; i < 10; ++i) at = text.find('\n', at) + 1;
    EXPECT_EQ(text.substr(at, c.body.size()), c.body) << c.name;
    // Together with the comparison above, this shows that nothing follows the body, not even a
    // line end. It holds because no body here has a picture reference that would be shortened.
    EXPECT_EQ(text.size(), at + c.body.size()) << c.name;

    std::string reason;
    auto back = _parse_export_note(text, &reason);
    ASSERT_TRUE(back) << c.name << ": " << reason;
    // The note went in as an "update" record; reading a file gives a "create" one.
    EXPECT_EQ(back->type, "create") << c.name;
    EXPECT_EQ(back->id, note.id) << c.name;
    EXPECT_EQ(back->created_at, note.created_at) << c.name;
    EXPECT_EQ(back->updated_at, note.updated_at) << c.name;
    // Fields are compared with the built record, not with the row, because _build_record may
    // normalise what it is given.
    EXPECT_EQ(back->title, note.title) << c.name;
    EXPECT_EQ(back->source, note.source) << c.name;
    EXPECT_EQ(back->content, note.content) << c.name;
    EXPECT_EQ(back->ai_summary, note.ai_summary) << c.name;
    EXPECT_EQ(back->content_type, note.content_type) << c.name;
    EXPECT_EQ(back->origin_url, note.origin_url) << c.name;
    EXPECT_FALSE(back->deleted) << c.name;
  }
}

TEST(ExportFormatTest, FrontMatterAsAnEditorMayRewriteItReads) {
  // Differs from what the export writes in its CR LF line ends, an unquoted id, a single-quoted
  // title, an unknown key, a block list for source, a comment after a value and ~ for an empty
  // one.
  const std::string text =
      "---\r\n"
      "id: 019c9542-bde3-7a41-9c2e-5b7d3f60a8e1\r\n"
      "title: 'It''s: here'\r\n"
      "tags: [a, b]\r\n"
      "created: 2026-02-25T06:30:05Z\r\n"
      "source:\r\n"
      "  - example.com\r\n"
      "  - \"ChatGPT\"\r\n"
      "summary: plain words # a comment\r\n"
      "origin_url: ~\r\n"
      "---\r\n"
      "Body\r\n";
  std::string reason;
  auto note = _parse_export_note(text, &reason);
  ASSERT_TRUE(note) << reason;
  EXPECT_EQ(note->id, "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1");
  EXPECT_EQ(note->title, "It's: here");
  EXPECT_EQ(note->created_at, 1772001005);
  EXPECT_EQ(note->updated_at, 1772001005);  // no updated: the creation time
  // The file lists example.com first; the record holds the sources in its own order.
  EXPECT_EQ(note->source, (std::vector<std::string>{"ChatGPT", "example.com"}));
  EXPECT_EQ(note->ai_summary, "plain words");
  EXPECT_EQ(note->origin_url, "");
  // The carriage return is dropped from front matter lines only, and the body keeps its own.
  EXPECT_EQ(note->content, "Body\r\n");
}

TEST(ExportFormatTest, NoteFilesThatDoNotReadAreRefusedWithTheReason) {
  // Holds the two required keys without any fence, so each row that uses it fails for the one
  // thing it adds or leaves out.
  const std::string good_head = "id: \"x\"\ncreated: 2026-02-25T06:30:05Z\n";
  // In the last row the front matter is good and only the body has bad bytes; the UTF-8 check
  // covers the whole text before anything is parsed. The 1970 row does parse, but to 0, which is
  // refused.
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {"just a Markdown file\n", "no front matter"},
      {"", "no front matter"},
      {"---\n" + good_head, "the front matter is not closed by a line ---"},
      {"---\ncreated: 2026-02-25T06:30:05Z\n---\n", "no id in the front matter"},
      {"---\nid: \"  \"\ncreated: 2026-02-25T06:30:05Z\n---\n", "no id in the front matter"},
      {"---\nid: x\n---\n", "no created time in the front matter"},
      {"---\nid: x\ncreated: last week\n---\n", "created is not a time: last week"},
      {"---\nid: x\ncreated: 1970-01-01T00:00:00Z\n---\n", "created is not a time: 1970-01-01T00:00:00Z"},
      {"---\n" + good_head + "updated: soon\n---\n", "updated is not a time: soon"},
      {"---\n" + good_head + "title: \"bad \\q escape\"\n---\n", "the value of title does not read"},
      {"---\n" + good_head + "title: \"unclosed\n---\n", "the value of title does not read"},
      {"---\n" + good_head + "title: |\n---\n", "the value of title does not read"},
      {"---\n" + good_head + "source: [a, \"b\"\n---\n", "the value of source does not read"},
      {"---\n" + good_head + "title: \"\\ud800\"\n---\n", "the value of title does not read"},
      {"---\n" + good_head + "no colon here\n---\n", "front matter line does not read: no colon here"},
      {"---\n" + good_head + "---\n\xff\xfe", "not UTF-8 text"},
  };
  for (const auto& c : cases) {
    // Starts empty for each row, so a reason left over from the row before cannot make the
    // comparison pass.
    std::string reason;
    EXPECT_FALSE(_parse_export_note(c.text, &reason)) << c.text;
    EXPECT_EQ(reason, c.reason) << c.text;
  }
}

}  // namespace
}  // namespace mosslet
