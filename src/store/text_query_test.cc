// Full-text query terms: splitting, case folding per script, exact CJK substrings.

#include <gtest/gtest.h>

#include "store/indexer.h"

namespace mosslet {
namespace {

TEST(TextQueryTest, MatchesEveryTermInSomeText) {
  struct Case {
    const char* query;
    const char* title;
    const char* body;
    bool match;
  } cases[] = {
      {"alpha", "Alpha", "", true},
      {"ALPHA", "", "an alphabet", true},         // inside a word, any case
      {"pha BET", "", "alphabet", true},
      {"alpha gamma", "alpha", "beta", false},     // every term must occur
      {"alpha beta", "alpha", "beta", true},       // in different texts
      {"lpha\tbe", "", "alpha beta", true},        // tab separates terms
      {"笔记", "读书笔记", "", true},              // CJK inside a word
      {"读书　笔记", "", "笔记 and 读书", true},   // ideographic space separates
      {"筆記", "读书笔记", "", false},             // CJK matched exactly
      {"ÉCOLE", "", "l'école", true},              // Latin-1
      {"Łódź", "", "ŁÓDŹ", true},                  // Latin Extended-A
      {"ΣΟΦΊΑ", "", "σοφία", true},                // Greek with tonos
      {"λόγος", "ΛΌΓΟΣ", "", true},
      {"ПРИВЕТ", "", "всем привет", true},         // Cyrillic
      {"ёж", "ЁЖ", "", true},
      {"c++", "", "C++ notes", true},              // punctuation exactly
      {"<b>", "", "x &lt;b&gt;", false},
      {"<b>", "", "raw <B> tag", true},
      {"abc", "", "ab", false},                    // longer than the text
      {"aaab", "", "aaaaab", true},                // Horspool shift after partial match
      {"é", "", "e", false},                        // no accent stripping
  };
  for (const auto& c : cases) {
    TextQuery q(c.query);
    EXPECT_FALSE(q.blank()) << c.query;
    EXPECT_EQ(q.matches({c.title, c.body}), c.match) << c.query << " / " << c.title << " / " << c.body;
  }
}

TEST(TextQueryTest, BlankQueries) {
  for (const char* blank : {"", " ", " \t\r\n", "　"}) {
    EXPECT_TRUE(TextQuery(blank).blank()) << blank;
  }
}

TEST(TextQueryTest, FoldingPairs) {
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {'Q', 'q'}, {0xC9, 0xE9}, {0x178, 0xFF}, {0x141, 0x142}, {0x100, 0x101},
      {0x3A3, 0x3C3}, {0x3C2, 0x3C3}, {0x401, 0x451}, {0x416, 0x436}, {0x4C1, 0x4C2}};
  for (auto [upper, lower] : pairs) {
    EXPECT_EQ(TextQuery::fold(upper), lower) << upper;
    EXPECT_EQ(TextQuery::fold(lower), lower) << lower;
  }
  for (uint32_t same : {0x7B0Du, 0xD7u, 0x131u, 0x1F600u}) EXPECT_EQ(TextQuery::fold(same), same);
}

}  // namespace
}  // namespace mosslet
