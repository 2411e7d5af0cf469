#pragma once
// The search's word index: which notes hold which words, so that a search for a common word
// need not read the texts of every note that holds it.
//
// Each text of a note (title, body, summary) is read as the search reads it: decoded, and
// folded character by character (TextQuery::fold). It is cut into runs of three kinds of
// character:
//   - separators: ASCII characters other than letters and digits, the ideographic space,
//     and bytes that are no character; they belong to no run;
//   - Han characters (U+3400-U+4DBF, U+4E00-U+9FFF): each pair of adjacent ones in a run is
//     a token, and a run of one is a token of its own;
//   - every other character (letters, digits, kana, punctuation outside ASCII ...): a
//     whole run is a token.
// A term made only of characters of the second kind, or only of the third, occurs in a text
// exactly when it occurs inside one run there: so a term of the third kind occurs exactly in
// the notes with a token that holds it, and one of the second kind of one or two
// characters, likewise. A longer Han term occurs only in notes that hold every pair of
// adjacent characters in it, but a note may hold all its pairs apart and not the term: the
// notes with every pair are candidates, and their texts are compared. A term of mixed
// kinds, or with a separator, is not looked up at all.
//
// The index is made from a list of notes at one moment and never changed: a note counts as
// indexed only while its latest state is the very entry it was made from (`ordinal`).
// Any thread may read it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/index_entry.h"

namespace mosslet {

class LogMapping;
class TextQuery;

class TermIndex {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;

  struct Note {
    uint64_t seq;
    EntryPtr entry;
  };
  // The content of an entry as the search reads it (decoded), in *raw or *scratch.
  using BodyReader = std::function<std::string_view(const IndexEntry&, std::string* raw, std::string* scratch)>;

  // Makes the index of `notes` (distinct seqs). Notes whose body lies in a damaged mapping
  // are left out. Returns nullptr when `stop` was set meanwhile, or when the postings would
  // take more than max_bytes. `pause` is called between notes (it may wait).
  static std::shared_ptr<const TermIndex> build(std::vector<Note> notes, const BodyReader& read_body,
                                                size_t max_bytes, const std::atomic<bool>* stop = nullptr,
                                                const std::function<void()>& pause = {});

  // The ordinal of note `seq` when the index was made from exactly `entry`, else NONE.
  [[nodiscard]] uint32_t ordinal(uint64_t seq, const IndexEntry* entry) const {
    if (seq >= ordinal_of_seq_.size()) return NONE;
    const uint32_t o = ordinal_of_seq_[static_cast<size_t>(seq)];
    return (o != NONE && notes_[o].entry.get() == entry) ? o : NONE;
  }
  [[nodiscard]] bool deleted(uint32_t ordinal) const { return deleted_[ordinal] != 0; }
  [[nodiscard]] size_t notes() const { return notes_.size(); }

  // What the index says of a query.
  struct Found {
    bool usable = false;  // false: the index cannot narrow the query; scan as without it
    bool exact = false;   // the set is exactly the indexed notes that match
    std::vector<uint64_t> bits;  // by ordinal: may match (or, when exact, does)
    [[nodiscard]] bool has(uint32_t ordinal) const { return ((bits[ordinal / 64] >> (ordinal % 64)) & 1) != 0; }
  };
  // A blank query, a term the index cannot look up, or one whose tokens hold more postings
  // than it is worth merging, give usable = false.
  [[nodiscard]] Found lookup(const TextQuery& query) const;

  // True when a mapping of an indexed body was damaged since (a search then scans).
  [[nodiscard]] bool damaged() const;

  [[nodiscard]] size_t bytes() const;

 private:
  // One kind of token: their texts one after another, each followed by '\n' (in no token),
  // where each starts, and the notes holding each: a sorted list of ordinals, or, for a
  // token in many notes, a bitmap.
  struct Vocabulary {
    std::string text;
    std::vector<uint32_t> starts;
    std::vector<std::vector<uint32_t>> lists;
    std::vector<std::vector<uint64_t>> maps;
  };
  // ORs into bits the notes of every token of v holding piece; false when that would merge
  // more than `budget` postings (budget is lowered by what was merged).
  bool add_holders(const Vocabulary& v, std::string_view piece, std::vector<uint64_t>* bits, size_t* budget) const;

  std::vector<Note> notes_;               // by ordinal
  std::vector<unsigned char> deleted_;    // by ordinal
  std::vector<uint32_t> ordinal_of_seq_;  // by seq; NONE for notes not indexed
  std::vector<const LogMapping*> mappings_;  // those the bodies lie in (kept by notes_)
  Vocabulary words_;
  Vocabulary han_;
};

}  // namespace mosslet
