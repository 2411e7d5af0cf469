// Full-text query terms: splitting, case folding per script, exact CJK substrings.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/text_query.h"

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
      {"aaab", "", "aaaaab", true},                // a partial match just before
      {"é", "", "e", false},                        // no accent stripping
  };
  for (const auto& c : cases) {
    TextQuery q(c.query);
    EXPECT_FALSE(q.blank()) << c.query;
    EXPECT_EQ(q.matches({c.title, c.body}), c.match) << c.query << " / " << c.title << " / " << c.body;
  }
}

// Long texts are searched sixteen positions at a time; every place of a match (at the start,
// across a block edge, in the last bytes) and near misses must answer as a plain search.
TEST(TextQueryTest, BlockSearchAgreesWithAPlainSearch) {
  auto lower = [](std::string v) {
    for (char& c : v) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return v;
  };
  const char* const PIECES[] = {"a", "A", "b", "B", "@", "`", "z", "Z", "{", "中", "é", "\xff", "-x"};
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> used;
    for (size_t i = pick(60); i > 0; --i) used.push_back(PIECES[pick(std::size(PIECES))]);
    std::string text;
    for (const auto& piece : used) text += piece;
    // Whole pieces, so the term stays valid UTF-8 like every query that arrives.
    std::string term;
    if (!used.empty() && pick(4) != 0) {
      const size_t from = pick(used.size());
      const size_t to = from + 1 + pick(std::min<size_t>(used.size() - from, 12));
      for (size_t i = from; i < to; ++i) term += used[i];
      for (char& c : term) {
        if (pick(2) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = static_cast<char>(c ^ 0x20);
      }
      if (pick(5) == 0) {  // a near miss
        const size_t at = pick(term.size());
        if (static_cast<unsigned char>(term[at]) < 0x80) term[at] = 'q';
      }
    } else {
      for (size_t i = 1 + pick(4); i > 0; --i) term += PIECES[pick(std::size(PIECES))];
    }
    const bool want = lower(text).find(lower(term)) != std::string::npos;
    EXPECT_EQ(TextQuery(term).matches({text}), want) << "term [" << term << "] text [" << text << "]";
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
