#pragma once
// The search's prefilter: per note, a small signature of the folded characters and pairs of
// adjacent folded characters of its title, body and summary, so that a search compares
// bytes only in the notes that may hold every term.
//
// A note whose texts contain a term contain each of the term's folded characters and each
// pair of adjacent ones, in the same text, so every bit the term asks for is set in the
// note's signature: the prefilter never drops a note the scan would match (a term it cannot
// describe, one with bytes that are not UTF-8, asks for nothing). It only lets through
// notes that then fail the scan.
//
// Layout: signatures are stored bit-sliced, in blocks of BLOCK notes: for each of the BITS
// bit numbers a row of BLOCK bits, one per note. A query ANDs the few rows its terms ask
// for, BLOCK notes at a time. Notes are numbered by their first-seen sequence number,
// which the replay keeps for a note's whole life, so a note's column is rewritten in place
// when its latest state changes.
//
// Not thread-safe: the indexer calls it under its lock; `candidates()` results are plain
// values.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/index_entry.h"

namespace mosslet {

class TextQuery;

// Which note numbers may match a query. Everything may match when the query asks for
// nothing.
class SearchCandidates {
 public:
  [[nodiscard]] bool may_match(uint64_t seq) const {
    if (all_) return true;
    const size_t word = static_cast<size_t>(seq / 64);
    return word < words_.size() && ((words_[word] >> (seq % 64)) & 1) != 0;
  }
  [[nodiscard]] bool all() const { return all_; }

 private:
  friend class SearchSignatures;
  bool all_ = true;
  std::vector<uint64_t> words_;
};

class SearchSignatures {
 public:
  static constexpr size_t BITS = 2048;   // bits per note
  static constexpr size_t BLOCK = 512;   // notes per block

  // True when the column of note `seq` stands for exactly `entry`. The entry a column was
  // made from is kept, so another one is never mistaken for it.
  [[nodiscard]] bool is_current(uint64_t seq, const EntryPtr& entry) const {
    return seq < built_.size() && built_[static_cast<size_t>(seq)] == entry;
  }

  // One note's signature, made apart from the table.
  struct Note {
    uint64_t words[BITS / 64];
  };
  // The signature of `entry` (title, summary) with its content `body`. Touches no table:
  // any thread, no lock.
  static void make(const IndexEntry& entry, std::string_view body, Note* out);
  // Sets the column of note `seq` to `signature`, made from `entry`.
  void store(uint64_t seq, const EntryPtr& entry, const Note& signature);

  // Brings the column of note `seq` to `entry`: make() and store().
  void update(uint64_t seq, const EntryPtr& entry);

  // The notes that may match every term of `query`, judged by their columns as they stand:
  // the caller must let through every note whose column is not current.
  [[nodiscard]] SearchCandidates candidates(const TextQuery& query) const;

  // Bytes held (for the memory figures).
  [[nodiscard]] size_t bytes() const;

 private:
  struct Block {
    uint64_t words[BITS * BLOCK / 64];  // row r, note n: words[r * BLOCK / 64 + n / 64]
  };
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<EntryPtr> built_;  // by seq: the entry each column stands for
  std::string scratch_;          // a body decoded from the log
};

// The bit numbers (< SearchSignatures::BITS) that a note holding the folded code points
// `points` (one text) sets, added to *bits (for tests and the query side).
void signature_bits_of(const std::vector<uint32_t>& points, std::vector<uint16_t>* bits);

}  // namespace mosslet
