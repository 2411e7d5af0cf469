// Full-text query terms: splitting, case folding per script, exact CJK substrings.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The fold table shared with the page's search marks (static/js/search-highlight.js, whose
// test reads the same file): both sides must fold every pair alike.
std::vector<std::pair<std::string, std::string>> shared_fold_pairs() {
  std::ifstream in(std::string(MOSSLET_TEST_DATA_DIR) + "/fold-pairs.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json table = nlohmann::json::parse(text.str());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& pair : table.at("pairs")) {
    pairs.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  }
  return pairs;
}

// Well-formed UTF-8 -> code points -> folded -> UTF-8.
std::string fold_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t c = len == 1 ? lead : lead & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    c = TextQuery::fold(c);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(TextQueryTest, FoldsTheSharedTableAlike) {
  const auto pairs = shared_fold_pairs();
  ASSERT_FALSE(pairs.empty());
  for (const auto& [input, folded] : pairs) {
    EXPECT_EQ(fold_text(input), folded) << input;
    EXPECT_EQ(fold_text(folded), folded) << folded;
    // The search itself, byte-wise fast path included, finds each side from the other.
    EXPECT_TRUE(TextQuery(input).matches({folded})) << input;
    EXPECT_TRUE(TextQuery(folded).matches({input})) << folded;
  }
}

}  // namespace
}  // namespace mosslet
