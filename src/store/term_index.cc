/*
 * Builds a term index over notes and answers queries from it. Building cuts each note's title,
 * body and summary into folded tokens, runs of word characters and pairs of adjacent Han
 * characters, and records which notes hold each token, by the note's position in the list (its
 * ordinal). Tokens of a kind lie in one newline-separated text, so a lookup finds a piece inside
 * longer tokens by plain substring search, merges the holders into a bitmap and ANDs the bitmaps
 * of the query's pieces. A lookup that meets a term it cannot describe, or that costs too much,
 * returns before marking its result usable.
 */
#include "store/term_index.h"

#include <string.h>

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "store/log_mapping.h"
#include "store/text_query.h"

namespace mosslet {

namespace {

enum class Kind { Separator, Han, Word };

// The subtractions are unsigned, so a character below the range wraps to a huge value and fails
// the test. A newline is a Separator, so no token holds one. Non-ASCII characters outside the two
// Han ranges count as Word, except U+3000.
inline Kind kind_of(uint32_t c) {
  if (c < 0x80) return ((c | 0x20u) - 'a' < 26u || c - '0' < 10u) ? Kind::Word : Kind::Separator;
  if (c > LAST_CODE_POINT || c == 0x3000) return Kind::Separator;
  if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF)) return Kind::Han;
  return Kind::Word;
}

struct TextHash {
  using is_transparent = void;
  // With is_transparent, find() takes a string_view without building a std::string for each token
  // seen.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Collects the tokens of one kind and the notes holding each.
class TermIndexVocabularyBuilder {
 public:
  // Keeps pointers into the vocabulary and to the byte count, so both must outlive the builder;
  // two builders may share one count.
  template <typename Vocabulary>
  TermIndexVocabularyBuilder(Vocabulary* v, size_t notes, size_t* bytes)
      : text_(&v->text), starts_(&v->starts), lists_(&v->lists), maps_(&v->maps), notes_(notes), bytes_(bytes) {}

  // A token's id is its index in starts, lists and maps alike, so the three grow together. Its
  // holders are in the list or in the map, never both.
  void add(std::string_view token, uint32_t ordinal) {
    auto it = ids_.find(token);
    size_t id;
    if (it == ids_.end()) {
      id = starts_->size();
      ids_.emplace(std::string(token), static_cast<uint32_t>(id));
      starts_->push_back(static_cast<uint32_t>(text_->size()));
      text_->append(token);
      text_->push_back('\n');
      lists_->emplace_back();
      maps_->emplace_back();
      *bytes_ += 2 * token.size() + 96;  // the text, the table's copy and the bookkeeping
    } else {
      id = it->second;
    }
    std::vector<uint64_t>& map = (*maps_)[id];
    if (!map.empty()) {
      map[ordinal / 64] |= uint64_t{1} << (ordinal % 64);
      return;
    }
    std::vector<uint32_t>& list = (*lists_)[id];
    // Checking the last entry is enough to drop repeats, because build() finishes one note before
    // it starts the next.
    if (!list.empty() && list.back() == ordinal) return;
    list.push_back(ordinal);
    *bytes_ += sizeof(uint32_t);
    // A list longer than a bitmap of every note becomes one.
    if (list.size() * 32 > notes_) {
      // With 6400 notes the 201st holder triggers this: 804 bytes of list become 100 words, 800
      // bytes.
      map.assign((notes_ + 63) / 64, 0);
      for (const uint32_t o : list) map[o / 64] |= uint64_t{1} << (o % 64);
      *bytes_ += map.size() * sizeof(uint64_t);
      *bytes_ -= list.size() * sizeof(uint32_t);
      std::vector<uint32_t>().swap(list);
    }
  }

 private:
  std::string* text_;
  std::vector<uint32_t>* starts_;
  std::vector<std::vector<uint32_t>>* lists_;
  std::vector<std::vector<uint64_t>>* maps_;
  size_t notes_;
  size_t* bytes_;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> ids_;
};

namespace {

// The tokens of one text (see the header), folded as the search folds it.
template <typename AddWord, typename AddHan>
void tokens_of(std::string_view text, std::string* word, std::string* pair, const AddWord& add_word,
               const AddHan& add_han) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  word->clear();
  uint32_t prev_han = 0;
  size_t han_run = 0;
  auto end_word = [&] {
    if (!word->empty()) {
      add_word(*word);
      word->clear();
    }
  };
  // A lone Han character becomes a token of its own, since no pair would record it; in longer runs
  // the pairs already hold every character. A run XYZ gives XY and YZ.
  auto end_han = [&] {
    if (han_run == 1) {
      pair->clear();
      append_code_point(pair, prev_han);
      add_han(*pair);
    }
    han_run = 0;
  };
  while (p < end) {
    uint32_t c = *p;
    if (c < 0x80) {
      ++p;
      if (c - 'A' < 26u) c += 32;
    } else {
      c = next_code_point(p, end);
      // Bytes that are no character stay above LAST_CODE_POINT, and kind_of() makes them
      // separators.
      if (c <= LAST_CODE_POINT) c = TextQuery::fold(c);
    }
    switch (kind_of(c)) {
      case Kind::Separator:
        end_word();
        end_han();
        break;
      case Kind::Word:
        end_han();
        append_code_point(word, c);
        break;
      case Kind::Han:
        end_word();
        if (han_run > 0) {
          pair->clear();
          append_code_point(pair, prev_han);
          append_code_point(pair, c);
          add_han(*pair);
        }
        prev_han = c;
        ++han_run;
        break;
    }
  }
  end_word();
  end_han();
}

}  // namespace

std::shared_ptr<const TermIndex> TermIndex::build(std::vector<Note> notes, const BodyReader& read_body,
                                                  size_t max_bytes, const std::atomic<bool>* stop,
                                                  const std::function<void()>& pause) {
  auto index = std::shared_ptr<TermIndex>(new TermIndex());
  TermIndex& ix = *index;
  // Notes in a damaged mapping are left out: the search scans them as it always did.
  notes.erase(std::remove_if(notes.begin(), notes.end(), [](const Note& n) { return !n.entry || n.entry->body.damaged(); }),
              notes.end());
  ix.notes_ = std::move(notes);
  const size_t n = ix.notes_.size();
  size_t bytes = n * (sizeof(Note) + 1);
  TermIndexVocabularyBuilder words(&ix.words_, n, &bytes);
  TermIndexVocabularyBuilder han(&ix.han_, n, &bytes);
  ix.deleted_.resize(n);
  uint64_t last_seq = 0;
  std::string raw;
  std::string scratch;
  std::string word;
  std::string pair;
  for (size_t o = 0; o < n; ++o) {
    if (stop && stop->load(std::memory_order_relaxed)) return nullptr;
    if (pause) pause();
    const Note& note = ix.notes_[o];
    const IndexEntry& e = *note.entry;
    last_seq = std::max(last_seq, note.seq);
    // Deleted notes are indexed too, and lookup() does not consult this flag, so its bits can
    // include them.
    ix.deleted_[o] = e.is_deleted() ? 1 : 0;
    const LogMapping* map = e.body.mapping();
    if (map && std::find(ix.mappings_.begin(), ix.mappings_.end(), map) == ix.mappings_.end()) ix.mappings_.push_back(map);
    const auto ordinal = static_cast<uint32_t>(o);
    auto add_word = [&](std::string_view t) { words.add(t, ordinal); };
    auto add_han = [&](std::string_view t) { han.add(t, ordinal); };
    // The texts are cut separately, so no token runs from the end of one into the next.
    for (const std::string_view text : {std::string_view(e.record.title), read_body(e, &raw, &scratch),
                                        std::string_view(e.record.ai_summary)}) {
      tokens_of(text, &word, &pair, add_word, add_han);
    }
    // Checked after each note, so the count can pass the limit by one note's tokens before the
    // build is given up.
    if (bytes > max_bytes) return nullptr;
  }
  // Indexed directly by sequence number: notes 3 and 5 give six slots, with 0 and 1 in slots 3 and
  // 5 and NONE elsewhere.
  ix.ordinal_of_seq_.assign(n == 0 ? 0 : static_cast<size_t>(last_seq) + 1, NONE);
  for (size_t o = 0; o < n; ++o) ix.ordinal_of_seq_[static_cast<size_t>(ix.notes_[o].seq)] = static_cast<uint32_t>(o);
  return index;
}

bool TermIndex::add_holders(const Vocabulary& v, std::string_view piece, std::vector<uint64_t>* bits,
                            size_t* budget) const {
  const char* base = v.text.data();
  const size_t len = v.text.size();
  size_t pos = 0;
  while (pos < len) {
    // The piece holds no newline, so a hit lies within a single token.
    const void* hit = memmem(base + pos, len - pos, piece.data(), piece.size());
    if (hit == nullptr) break;
    const auto at = static_cast<uint32_t>(static_cast<const char*>(hit) - base);
    // The last token starting at or before the hit: with starts 0, 4, 9 a hit at 5 gives id 1.
    const size_t id = static_cast<size_t>(std::upper_bound(v.starts.begin(), v.starts.end(), at) - v.starts.begin()) - 1;
    const std::vector<uint64_t>& map = v.maps[id];
    const std::vector<uint32_t>& list = v.lists[id];
    const size_t cost = map.empty() ? list.size() : map.size();
    if (cost > *budget) return false;
    *budget -= cost;
    if (!map.empty()) {
      for (size_t w = 0; w < map.size(); ++w) (*bits)[w] |= map[w];
    } else {
      for (const uint32_t o : list) (*bits)[o / 64] |= uint64_t{1} << (o % 64);
    }
    // Going on at the next token merges a token's holders once, however often the piece occurs in
    // it.
    pos = id + 1 < v.starts.size() ? v.starts[id + 1] : len;
  }
  return true;
}

TermIndex::Found TermIndex::lookup(const TextQuery& query) const {
  Found found;
  if (query.blank()) return found;
  const size_t words64 = (notes_.size() + 63) / 64;
  // Merging costs about one step per listed note or bitmap word; past a few per note the
  // scan is as quick (a term found in almost every word, such as one letter).
  size_t budget = 4 * notes_.size() + 4096;
  bool exact = true;
  bool first = true;
  std::vector<uint64_t> bits;
  std::string piece;
  for (const std::vector<uint32_t>& points : query.folded_terms()) {
    if (points.empty()) return found;
    const Kind kind = kind_of(points[0]);
    if (kind == Kind::Separator) return found;
    for (const uint32_t c : points) {
      // A term mixing Han and word characters spans several tokens, so no single token could hold
      // it.
      if (kind_of(c) != kind) return found;
    }
    // The pieces to look up: the term, or each pair of a long Han term.
    std::vector<std::pair<size_t, size_t>> spans;
    if (kind == Kind::Word || points.size() <= 2) {
      spans.emplace_back(0, points.size());
    } else {
      // A note can hold XY and YZ in different places without holding XYZ, so its bit marks only a
      // possible match.
      exact = false;
      for (size_t i = 0; i + 1 < points.size(); ++i) spans.emplace_back(i, 2);
    }
    for (const auto& [from, count] : spans) {
      piece.clear();
      for (size_t i = from; i < from + count; ++i) append_code_point(&piece, points[i]);
      bits.assign(words64, 0);
      // One budget serves all pieces of the query. When it runs out, found.bits may already be
      // filled from earlier pieces, so it means nothing unless usable is set.
      if (!add_holders(kind == Kind::Word ? words_ : han_, piece, &bits, &budget)) return found;
      if (first) {
        found.bits = bits;
        first = false;
      } else {
        for (size_t w = 0; w < words64; ++w) found.bits[w] &= bits[w];
      }
    }
  }
  found.usable = true;
  found.exact = exact;
  return found;
}

// Asks the mappings anew on each call, so damage that appears after the build is noticed.
bool TermIndex::damaged() const {
  return std::any_of(mappings_.begin(), mappings_.end(), [](const LogMapping* m) { return m->damaged(); });
}

// Counts what the finished index holds; build()'s running figure also covers the builders' own
// token tables, which are gone by then.
size_t TermIndex::bytes() const {
  size_t total = notes_.size() * (sizeof(Note) + 1) + ordinal_of_seq_.size() * sizeof(uint32_t);
  for (const Vocabulary* v : {&words_, &han_}) {
    total += v->text.size() + v->starts.size() * sizeof(uint32_t);
    for (const auto& l : v->lists) total += l.size() * sizeof(uint32_t) + sizeof(l);
    for (const auto& m : v->maps) total += m.size() * sizeof(uint64_t) + sizeof(m);
  }
  return total;
}

}  // namespace mosslet
