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
  // True when every term occurs in at least one of the texts. `escaped` is one more text,
  // given as the inside of a JSON string whose only escapes are \" \\ \b \f \n \r \t and
  // \u00XX for characters below U+0020; it is searched without being decoded. Only when
  // escaped_text_ok().
  [[nodiscard]] bool matches(std::initializer_list<std::string_view> texts, std::string_view escaped = {}) const;

  // True when no term holds a '"', a backslash or a character below U+0020, the only ones
  // such escaped text writes otherwise: an occurrence of a term in the decoded text is then
  // an occurrence in the escaped text outside every escape sequence, and the other way round.
  [[nodiscard]] bool escaped_text_ok() const { return escaped_text_ok_; }

  // The folded code point (exposed for tests).
  [[nodiscard]] static uint32_t fold(uint32_t c);

  // Each term's folded code points, for the search's prefilter: a text the term occurs in
  // holds these points in this order. Empty for a term that holds bytes which do not
  // decode to a code point (such a term asks the prefilter for nothing).
  [[nodiscard]] const std::vector<std::vector<uint32_t>>& folded_terms() const { return folded_; }

 private:
  struct Term {
    std::string bytes;              // folded; ASCII-lowered for byte-wise terms
    std::vector<uint32_t> points;   // folded code points (slow path only)
    bool bytewise = true;           // ASCII-only or caseless: compare bytes through a table
    bool ascii = true;              // bytewise with ASCII case folding
  };
  [[nodiscard]] static bool contains(const Term& t, std::string_view text, bool escaped);
  std::vector<Term> terms_;
  std::vector<std::vector<uint32_t>> folded_;
  bool escaped_text_ok_ = true;
};

// Code points above this are no characters: bytes that begin no whole UTF-8 sequence
// decode one by one to 0x110000 + byte.
inline constexpr uint32_t LAST_CODE_POINT = 0x10FFFF;

// One code point at *p (p < end), as the search reads texts; advances p.
uint32_t next_code_point(const unsigned char*& p, const unsigned char* end);

}  // namespace mosslet
