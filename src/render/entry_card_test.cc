/*
 * Checks entry cards byte for byte, going in by two routes: records rendered through
 * MarkdownRenderer, and hand-made meta parts given straight to _build_entry_html. make_record
 * supplies a plain record that a test then alters, and ACTIONS holds the action markup expected on
 * cards with an id. Times in the expected text come from unix_to_display, so these tests do not
 * fix its format. The escaping test searches for pieces instead of comparing the whole card.
 */
#include "render/entry_card.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "render/markdown_renderer.h"

namespace mosslet {
namespace {

// Spelled out rather than taken from the renderer's constants, so a changed blank or attribute
// there fails the comparison. The indents are 16 spaces for the span and 20 for the links, and the
// last indent comes before the head's closing tag.
const std::string ACTIONS =
    "\n                <span class=\"entry-actions\">"
    "\n                    <a href=\"#\" data-action=\"edit-body\" title=\"Edit body\">Edit</a>"
    "\n                    <a href=\"#\" data-action=\"edit-title\" title=\"Edit title\">Title</a>"
    "\n                    <a href=\"#\" data-action=\"generate-ai-summary\" title=\"Generate AI summary\">Generate Summary</a>"
    "\n                    <a href=\"#\" data-action=\"delete\" title=\"Delete entry\" class=\"entry-action-danger\">Delete</a>"
    "\n                </span>"
    "\n                ";

// Both times are equal, so a record has no "Updated" part unless a test moves updated_at forward.
NoteRecord make_record(std::string id, std::string title, std::string content) {
  NoteRecord r;
  r.type = "create";
  r.id = std::move(id);
  r.created_at = 1772030705;
  r.updated_at = 1772030705;
  r.title = std::move(title);
  r.content = std::move(content);
  return r;
}

// For checks on one piece of a card, where the rest of the markup does not matter.
bool has(const std::string& html, const std::string& piece) {
  return html.find(piece) != std::string::npos;
}

TEST(EntryCardTest, ServiceCardIsExactMarkup) {
  // The title is left empty so that it must come from the body: the heading mark goes, and the
  // text ends after the first sentence, giving "Hello world."
  NoteRecord r = make_record("019c9542-bde3-7a41-9c2e-5b7d3f60a8e1", "", "# Hello world. more");
  r.updated_at = r.created_at + 60;
  // Given out of order; the card must show them sorted, as "a.example, b.example".
  r.source = {"b.example", "a.example"};
  // The outer blanks must go and the CRLF must become a single LF.
  r.ai_summary = "  Short\r\nsummary  ";
  r.origin_url = " https://chat.example/c/1 ";
  const std::string html = MarkdownRenderer()._record_to_entry_html(r);
  EXPECT_EQ(html,
            "<div class=\"entry\" data-id=\"019c9542-bde3-7a41-9c2e-5b7d3f60a8e1\">\n"
            "<div class=\"entry-head\"><button class=\"entry-title\" type=\"button\" "
            "data-editable=\"1\" data-id=\"019c9542-bde3-7a41-9c2e-5b7d3f60a8e1\" "
            "title=\"Edit title\">Hello world.</button>" +
                ACTIONS +
                "</div>\n"
                "<div class=\"entry-meta\">\U0001F4C5 " +
                unix_to_display(r.created_at) + " &nbsp; \U0001F552 Updated: " +
                unix_to_display(r.updated_at) +
                " &nbsp; \U0001F517 a.example, b.example &nbsp; \U0001F4DD Text</div>\n"
                "<div class=\"entry-meta entry-meta-origin\">\u2197 <a href=\"https://chat.example/c/1\" "
                "target=\"_blank\" rel=\"noopener noreferrer\">Open original conversation</a></div>\n"
                "<div class=\"entry-ai-summary\"><div class=\"entry-ai-summary-label\">Summary</div>"
                "<div class=\"entry-ai-summary-body\">Short\nsummary</div></div>\n"
                "<div class=\"entry-content\" data-md=\"IyBIZWxsbyB3b3JsZC4gbW9yZQ==\"></div>\n"
                "</div>");
}

TEST(EntryCardTest, BuilderCasesFromMetaParts) {
  // The origin is not part of a case; the builder's default, empty, applies to each of them.
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    std::string body;
    std::string summary;
    std::string expected;
  };
  // Expected cards are written in full, so they also show which items are left out. "---" yields
  // no title, hence "Untitled" when there is an id. Three blanks yield no title either, and
  // without an id the head goes as well, but the body is still sent: 0x202020 splits into groups
  // 8, 2, 0 and 32, which is "ICAg". The title prefix needs U+FE0F after U+1F3F7; without it the
  // part is shown in the meta line.
  const std::vector<Case> cases = {
      {"no id, no title, empty body: no head", {}, "", "", "<div class=\"entry\">\n</div>"},
      {"no id but a title: static title, no actions",
       {"\U0001F3F7\uFE0F  Static  "},
       "",
       "",
       "<div class=\"entry\">\n<div class=\"entry-head\"><div class=\"entry-title "
       "entry-title-static\">Static</div></div>\n</div>"},
      {"title from the body when no title part",
       {},
       "> quoted words\nrest",
       "",
       "<div class=\"entry\">\n<div class=\"entry-head\"><div class=\"entry-title "
       "entry-title-static\">quoted words</div></div>\n<div class=\"entry-content\" "
       "data-md=\"PiBxdW90ZWQgd29yZHMKcmVzdA==\"></div>\n</div>"},
      {"id with no usable title: Untitled button",
       {"UUID:n1"},
       "---",
       "",
       "<div class=\"entry\" data-id=\"n1\">\n<div class=\"entry-head\"><button class=\"entry-title\" "
       "type=\"button\" data-editable=\"1\" data-id=\"n1\" title=\"Edit title\">Untitled</button>" +
           ACTIONS + "</div>\n<div class=\"entry-content\" data-md=\"LS0t\"></div>\n</div>"},
      {"blank body still a body item, blank summary none",
       {},
       "   ",
       "   ",
       "<div class=\"entry\">\n<div class=\"entry-content\" data-md=\"ICAg\"></div>\n</div>"},
      {"last id and title parts win, U+1F3F7 alone is a display part",
       {"UUID:first", "\U0001F3F7\uFE0F one", "UUID:second", "\U0001F3F7\uFE0F two", "\U0001F3F7 shown"},
       "",
       "",
       "<div class=\"entry\" data-id=\"second\">\n<div class=\"entry-head\"><button class=\"entry-title\" "
       "type=\"button\" data-editable=\"1\" data-id=\"second\" title=\"Edit title\">two</button>" +
           ACTIONS + "</div>\n<div class=\"entry-meta\">\U0001F3F7 shown</div>\n</div>"},
      {"id part keeps its blanks",
       {"UUID: x "},
       "",
       "",
       "<div class=\"entry\" data-id=\" x \">\n<div class=\"entry-head\"><button class=\"entry-title\" "
       "type=\"button\" data-editable=\"1\" data-id=\" x \" title=\"Edit title\">Untitled</button>" +
           ACTIONS + "</div>\n</div>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_build_entry_html(c.parts, c.body, c.summary), c.expected) << c.name;
  }
}

TEST(EntryCardTest, NoteTextIsEscapedEverywhere) {
  // Holds each of the four characters that are replaced, and the single quote, which must come
  // through unchanged.
  const std::string evil = "<b>\"Tom\" & 'Jerry'</b>";
  const std::string escaped = "&lt;b&gt;&quot;Tom&quot; &amp; 'Jerry'&lt;/b&gt;";
  EXPECT_EQ(_escape_html(evil), escaped);
  // Text that already looks like an entity is escaped again, so the reader sees it as it was
  // typed.
  EXPECT_EQ(_escape_html("&amp;"), "&amp;amp;");

  // Sends markup in through each input at once: id, title, a shown part, body, summary and origin.
  const std::string html =
      _build_entry_html({"UUID:a\"b<c>", "\U0001F3F7\uFE0F " + evil, "\U0001F4DD " + evil},
                        "<script>alert(1)</script>", evil, "https://x.example/?q=\"><script>");
  EXPECT_TRUE(has(html, "<div class=\"entry\" data-id=\"a&quot;b&lt;c&gt;\">"));
  EXPECT_TRUE(has(html, "data-id=\"a&quot;b&lt;c&gt;\" title=\"Edit title\">" + escaped + "</button>"));
  EXPECT_TRUE(has(html, "<div class=\"entry-meta\">\U0001F4DD " + escaped + "</div>"));
  EXPECT_TRUE(has(html, "<div class=\"entry-ai-summary-body\">" + escaped + "</div>"));
  EXPECT_TRUE(has(html, "href=\"https://x.example/?q=&quot;&gt;&lt;script&gt;\""));
  // The body holds a script tag too, so this also fails if the body ever reaches the card other
  // than as base64.
  EXPECT_FALSE(has(html, "<script>")) << html;
  EXPECT_FALSE(has(html, "<b>")) << html;
}

TEST(EntryCardTest, SourceLinksAreRewrittenAfterEscaping) {
  struct Case {
    std::string part;
    std::string meta;
  };
  const std::vector<Case> cases = {
      {"\U0001F517 https://a.example/p?x=1&y=2",
       "\U0001F517 <a href=\"https://a.example/p?x=1\" target=\"_blank\" "
       "rel=\"noopener noreferrer\">https://a.example/p?x=1</a>&amp;y=2"},
      {"\U0001F517 http://h.example/\"q\"",
       "\U0001F517 <a href=\"http://h.example/\" target=\"_blank\" "
       "rel=\"noopener noreferrer\">http://h.example/</a>&quot;q&quot;"},
      {"\U0001F517 HTTPS://A.example/x", "\U0001F517 HTTPS://A.example/x"},
      {"\U0001F517 https://", "\U0001F517 https://"},
      {"\U0001F517 a.example, b.example", "\U0001F517 a.example, b.example"},
      {"\U0001F517 https://a.example/\u3000rest",
       "\U0001F517 <a href=\"https://a.example/\" target=\"_blank\" "
       "rel=\"noopener noreferrer\">https://a.example/</a>\u3000rest"},
  };
  for (const auto& c : cases) {
    // With an empty body and neither title nor id, the card is the meta line alone.
    EXPECT_EQ(_build_entry_html({c.part}, ""),
              "<div class=\"entry\">\n<div class=\"entry-meta\">" + c.meta + "</div>\n</div>")
        << c.part;
  }
  // The link ends at the separator between two parts; the next part is plain text.
  EXPECT_EQ(_build_entry_html({"\U0001F517 https://a.example", "\U0001F4DD Text"}, ""),
            "<div class=\"entry\">\n<div class=\"entry-meta\">\U0001F517 <a href=\"https://a.example\" "
            "target=\"_blank\" rel=\"noopener noreferrer\">https://a.example</a> &nbsp; "
            "\U0001F4DD Text</div>\n</div>");
}

TEST(EntryCardTest, RecordMetaParts) {
  NoteRecord same = make_record("n1", "  Title  ", "body");
  // Trimming comes before the duplicate check, so " b " and "b" count as one source; the empty one
  // is dropped.
  same.source = {" b ", "a", "b", ""};
  EXPECT_EQ(record_meta_parts(same),
            (std::vector<std::string>{"\U0001F4C5 " + unix_to_display(same.created_at),
                                      "\U0001F517 a, b", "\U0001F3F7\uFE0F Title",
                                      "\U0001F4DD Text", "UUID:n1"}));

  // With no title there is no title part, but the empty id still gives a bare "UUID:". The given
  // type, trimmed, wins over the code fence in the content.
  NoteRecord typed = make_record("", "", "```code```");
  typed.content_type = "  Import  ";
  EXPECT_EQ(record_meta_parts(typed),
            (std::vector<std::string>{"\U0001F4C5 " + unix_to_display(typed.created_at),
                                      "\U0001F4DD Import", "UUID:"}));
}

TEST(EntryCardTest, DisplayTypeFollowsTheIndexRule) {
  struct Case {
    std::string content_type;
    std::string content;
    std::string expected;
  };
  // The mixed contents fix the precedence: a code fence wins over "$$", and "$$" over an image. A
  // quote may follow leading blanks, but ">" later in the line does not count. A content type of
  // blanks falls back to the content, and one of 40 characters is cut to 32.
  const std::vector<Case> cases = {
      {"", "```\ncode\n``` $$", "Code"},
      {"", "$$x$$ ![](images/a.png)", "LaTeX"},
      {"", "  > quoted", "Quote"},
      {"", "see > there", "Text"},
      {"", "![](images/a.png)", "Image"},
      {"Import", "```x```", "Import"},
      {"   ", "![](a)", "Image"},
      {std::string(40, 'k'), "", std::string(32, 'k')},
  };
  for (const auto& c : cases) {
    NoteRecord r = make_record("n", "", c.content);
    r.content_type = c.content_type;
    EXPECT_EQ(_resolve_record_display_type(r), c.expected) << c.content;
  }
}

// Building a card reads neither type nor deleted, so a deleted note is drawn like any other with
// no title or content: "Untitled", actions included, and no body element. The inferred type for
// empty content is "Text".
TEST(EntryCardTest, TombstoneCard) {
  NoteRecord t = make_record("dead-1", "", "");
  t.type = "delete";
  t.deleted = true;
  t.updated_at = t.created_at;
  t.origin_url = "https://chat.example/c/9";
  const std::string html = MarkdownRenderer()._record_to_entry_html(t);
  EXPECT_EQ(html,
            "<div class=\"entry\" data-id=\"dead-1\">\n"
            "<div class=\"entry-head\"><button class=\"entry-title\" type=\"button\" "
            "data-editable=\"1\" data-id=\"dead-1\" title=\"Edit title\">Untitled</button>" +
                ACTIONS +
                "</div>\n<div class=\"entry-meta\">\U0001F4C5 " + unix_to_display(t.created_at) +
                " &nbsp; \U0001F4DD Text</div>\n"
                "<div class=\"entry-meta entry-meta-origin\">\u2197 <a href=\"https://chat.example/c/9\" "
                "target=\"_blank\" rel=\"noopener noreferrer\">Open original conversation</a></div>\n"
                "</div>");

  // An origin that the normaliser refuses gives no origin item.
  t.origin_url = "javascript:alert(1)";
  // The class name occurs only in the origin item, so its absence shows that the whole item is
  // gone, not just the address.
  EXPECT_FALSE(has(MarkdownRenderer()._record_to_entry_html(t), "entry-meta-origin"));
}

TEST(EntryCardTest, Base64OfUtf8Body) {
  // Lengths 1, 2 and 3 cover both kinds of fill and none. The last input needs its explicit
  // length, since the zero byte would otherwise end the string. Its high bytes would show a
  // sign-extension mistake: 0xff00fe splits into 63, 48, 3 and 62, which is "/wD+" and also uses
  // both non-alphanumeric characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"Hello 世界\n```x```", "SGVsbG8g5LiW55WMCmBgYHhgYGA="},
      {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
}

}  // namespace
}  // namespace mosslet
