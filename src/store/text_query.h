#pragma once
// The list's full-text search: which notes a query matches.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace mosslet {

// A full-text query: terms separated by whitespace (ASCII whitespace and U+3000), each of
// which must occur somewhere in one of the searched texts. Letters of the Basic Latin,
// Latin-1, Latin Extended-A/B, Greek and Cyrillic blocks match regardless of case (simple
// one-to-one folding); every other character, CJK included, matches exactly. Matching
// allocates nothing.
class TextQuery {
 public:
  explicit TextQuery(std::string_view query);

  [[nodiscard]] bool blank() const { return terms_.empty(); }
  // True when every term occurs in at least one of the texts.
  [[nodiscard]] bool matches(std::initializer_list<std::string_view> texts) const;

  // The folded code point (exposed for tests).
  [[nodiscard]] static uint32_t fold(uint32_t c);

 private:
  struct Term {
    std::string bytes;              // folded; ASCII-lowered for byte-wise terms
    std::vector<uint32_t> points;   // folded code points (slow path only)
    bool bytewise = true;           // ASCII-only or caseless: compare bytes through a table
    bool ascii = true;              // bytewise with ASCII case folding
  };
  [[nodiscard]] static bool contains(const Term& t, std::string_view text);
  std::vector<Term> terms_;
};

}  // namespace mosslet
