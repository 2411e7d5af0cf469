/*
 * Checks the three page rewriters as plain string functions: each test runs a table of small pages
 * and compares the whole output with the expected text, so a change to any other byte fails too.
 * No served file is read. The two rewriters that need a lookup get a lambda over a small map,
 * which answers nullopt for a path it does not list; the JSON one takes its id and text directly.
 */
#include "service/pages/asset_links.h"

#include <gtest/gtest.h>

#include <map>

namespace mosslet {
namespace {

TEST(AssetLinksTest, VersionsAreStampedOnKnownLocalFilesOnly) {
  const std::map<std::string, std::string> VERSIONS = {
      {"/static/js/app.js", "1a-2b"},
      {"/static/css/app.css", "3c-4d"},
      {"/app-icons/icon.svg", "5e-6f"},
  };
  // The map is keyed by std::string with the default ordering, so find needs an owned string made
  // from the view. A path that is not listed, such as "/preview", gives nullopt and its link must
  // come out unchanged.
  auto version_of = [&VERSIONS](std::string_view path) -> std::optional<std::string> {
    auto it = VERSIONS.find(std::string(path));
    if (it == VERSIONS.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* html;
    const char* expected;
  };
  // Both paths in the data-src and xhref row have versions, so only the check of the attribute
  // name keeps them unstamped. A bare src= at the very start of the text, or right after a ">", is
  // still stamped: the match does not depend on being inside a tag.
  const Case CASES[] = {
      {R"(<script src="/static/js/app.js"></script>)", R"(<script src="/static/js/app.js?v=1a-2b"></script>)"},
      {R"(<link rel="stylesheet" href="/static/css/app.css">)",
       R"(<link rel="stylesheet" href="/static/css/app.css?v=3c-4d">)"},
      {R"(<img src="/app-icons/icon.svg" alt=""><a href="/preview">x</a>)",
       R"(<img src="/app-icons/icon.svg?v=5e-6f" alt=""><a href="/preview">x</a>)"},
      // A file the site does not serve, or an address that already says more, stays.
      {R"(<script src="/static/js/gone.js"></script>)", R"(<script src="/static/js/gone.js"></script>)"},
      {R"(<script src="/static/js/app.js?x=1"></script>)", R"(<script src="/static/js/app.js?x=1"></script>)"},
      {R"(<a href="/static/js/app.js#top">)", R"(<a href="/static/js/app.js#top">)"},
      {R"(<script src="//static/js/app.js"></script>)", R"(<script src="//static/js/app.js"></script>)"},
      {R"(<script src="static/js/app.js"></script>)", R"(<script src="static/js/app.js"></script>)"},
      // Only whole attribute names count.
      {R"(<div data-src="/static/js/app.js" xhref="/static/css/app.css">)",
       R"(<div data-src="/static/js/app.js" xhref="/static/css/app.css">)"},
      {R"(src="/static/js/app.js")", R"(src="/static/js/app.js?v=1a-2b")"},
      // An unterminated value ends the scan; nothing is lost.
      {R"(<p>src="/static/js/app.js"</p><script src="/static/js/app.js)",
       R"(<p>src="/static/js/app.js?v=1a-2b"</p><script src="/static/js/app.js)"},
      {"", ""},
  };
  for (const auto& c : CASES) {
    // EXPECT lets the remaining rows run after a failure, and the streamed input tells which row
    // it was.
    EXPECT_EQ(with_asset_versions(c.html, version_of), c.expected) << c.html;
  }
}

TEST(AssetLinksTest, ScriptsMarkedInlineAreWrittenIntoThePage) {
  // The closing tag is in upper case here, so a search for lower-case "</script" alone would miss
  // it and inline the text.
  const std::map<std::string, std::string> TEXTS = {
      {"/head.js", "start();\n"},
      {"/closing.js", "const s = '</SCRIPT>';\n"},
  };
  auto text_of = [&TEXTS](std::string_view path) -> std::optional<std::string> {
    auto it = TEXTS.find(std::string(path));
    if (it == TEXTS.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* html;
    const char* expected;
  };
  // The line break after the opening tag is added by the rewriter; the one before the closing tag
  // is the text's own last byte. A refused element loses data-inline, while one with defer is not
  // the exact form and so keeps it.
  const Case CASES[] = {
      {R"(<head><script src="/head.js" data-inline></script><link>)", "<head><script>\nstart();\n</script><link>"},
      {R"(<script src="/head.js" data-inline></script><script src="/head.js" data-inline></script>)",
       "<script>\nstart();\n</script><script>\nstart();\n</script>"},
      // A text that would end the element early, or a file that is not there, stays a reference.
      {R"(<script src="/closing.js" data-inline></script>)", R"(<script src="/closing.js"></script>)"},
      {R"(<script src="/gone.js" data-inline></script>x)", R"(<script src="/gone.js"></script>x)"},
      // Only the exact form is inlined.
      {R"(<script src="/head.js"></script>)", R"(<script src="/head.js"></script>)"},
      {R"(<script src="/head.js" defer data-inline></script>)", R"(<script src="/head.js" defer data-inline></script>)"},
      {R"(<script src="/head.js)", R"(<script src="/head.js)"},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(with_inline_scripts(c.html, text_of), c.expected) << c.html;
  }
}

TEST(AssetLinksTest, JsonDataFillsTheNamedEmptyElementSoItCannotEndIt) {
  const std::string json = R"({"html":"<div>x</div><!-- y --></script>"})";
  const std::string written = R"({"html":"\u003cdiv>x\u003c/div>\u003c!-- y -->\u003c/script>"})";
  struct Case {
    const char* html;
    // A std::string, unlike in the tables above, because some rows are joined with written at run
    // time and the row must own the result.
    std::string expected;
  };
  // With two elements of the same id only the first is filled. The "page-2" row makes sure that an
  // id merely starting with the wanted one does not match.
  const Case CASES[] = {
      {R"(<head><script type="application/json" id="page" data-path="/p"></script><script>)",
       R"(<head><script type="application/json" id="page" data-path="/p">)" + written + "</script><script>"},
      {R"(<script type="application/json" id="page"></script><script type="application/json" id="page"></script>)",
       R"(<script type="application/json" id="page">)" + written +
           R"(</script><script type="application/json" id="page"></script>)"},
      // Another id, an element that already holds text, or none at all: nothing changes.
      {R"(<script type="application/json" id="page-2"></script>)", R"(<script type="application/json" id="page-2"></script>)"},
      {R"(<script type="application/json" id="page">{}</script>)", R"(<script type="application/json" id="page">{}</script>)"},
      {R"(<script type="application/json" id="page")", R"(<script type="application/json" id="page")"},
      {"<p>no data</p>", "<p>no data</p>"},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(with_json_data(c.html, "page", json), c.expected) << c.html;
  }
}

}  // namespace
}  // namespace mosslet
