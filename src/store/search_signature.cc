// Notes: one bit stands for a folded character (hashed with a mark no code point has) or
// for a pair of adjacent folded characters, so a term of k characters asks for up to
// 2k - 1 bits. With the benchmark's notes (a few hundred distinct pairs each) about a fifth
// of a signature's bits are set, so a term of four characters lets through well under one
// note in a hundred that does not hold it. Texts are decoded and folded exactly as the scan
// reads them (TextQuery); a text with bytes that are no character sets every bit, since
// the scan compares such bytes one by one.

#include "store/search_signature.h"

#include <algorithm>
#include <cstring>

#include "store/text_query.h"

namespace mosslet {

namespace {

constexpr uint32_t ALONE = 0x1FFFFF;  // the partner of a character counted on its own
constexpr size_t ROW_WORDS = SearchSignatures::BLOCK / 64;

inline uint16_t bit_of(uint32_t a, uint32_t b) {
  const uint64_t x = ((static_cast<uint64_t>(a) << 21) | b) * 0x9E3779B97F4A7C15ULL;
  return static_cast<uint16_t>(x >> 53);  // 11 bits: BITS == 2048
}
static_assert(SearchSignatures::BITS == 2048, "bit_of gives 11 bits");

using Local = uint64_t[SearchSignatures::BITS / 64];

inline void set_local(Local& local, uint16_t bit) { local[bit / 64] |= uint64_t{1} << (bit % 64); }

// Adds the bits of one text; false when the text holds bytes that are no character.
bool add_text(std::string_view text, Local& local) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  uint32_t prev = ALONE;
  while (p < end) {
    uint32_t c = *p;
    if (c < 0x80) {
      ++p;
      c |= (c - 'A' < 26u) ? 0x20u : 0u;
    } else {
      c = next_code_point(p, end);
      if (c > LAST_CODE_POINT) return false;
      c = TextQuery::fold(c);
    }
    set_local(local, bit_of(c, ALONE));
    if (prev != ALONE) set_local(local, bit_of(prev, c));
    prev = c;
  }
  return true;
}

}  // namespace

void signature_bits_of(const std::vector<uint32_t>& points, std::vector<uint16_t>* bits) {
  for (size_t i = 0; i < points.size(); ++i) {
    bits->push_back(bit_of(points[i], ALONE));
    if (i + 1 < points.size()) bits->push_back(bit_of(points[i], points[i + 1]));
  }
}

void SearchSignatures::make(const IndexEntry& entry, std::string_view body, Note* out) {
  Local& local = out->words;
  std::memset(local, 0, sizeof local);
  const EntryRecord& r = entry.record;
  if (!add_text(r.title, local) || !add_text(body, local) || !add_text(r.ai_summary, local)) {
    std::memset(local, 0xFF, sizeof local);
  }
}

void SearchSignatures::update(uint64_t seq, const EntryPtr& entry) {
  Note note;
  make(*entry, entry->body.view(&scratch_), &note);
  store(seq, entry, note);
}

void SearchSignatures::store(uint64_t seq, const EntryPtr& entry, const Note& signature) {
  const size_t at = static_cast<size_t>(seq);
  const Local& local = signature.words;
  const bool fresh = at >= built_.size() || built_[at] == nullptr;
  if (at >= built_.size()) built_.resize(at + 1);
  while (blocks_.size() <= at / BLOCK) blocks_.push_back(std::make_unique<Block>());  // zeroed
  uint64_t* words = blocks_[at / BLOCK]->words;
  const size_t word = (at % BLOCK) / 64;
  const uint64_t mask = uint64_t{1} << (at % 64);
  for (size_t w = 0; w < BITS / 64; ++w) {
    uint64_t bits = local[w];
    if (!fresh) {
      // Every row of the column: clear what the old state set, set what the new one does.
      for (size_t b = 0; b < 64; ++b) {
        uint64_t& cell = words[(w * 64 + b) * ROW_WORDS + word];
        cell = ((bits >> b) & 1) != 0 ? (cell | mask) : (cell & ~mask);
      }
    } else {
      for (; bits != 0; bits &= bits - 1) {
        const size_t row = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        words[row * ROW_WORDS + word] |= mask;
      }
    }
  }
  built_[at] = entry;
}

SearchCandidates SearchSignatures::candidates(const TextQuery& query) const {
  SearchCandidates out;
  std::vector<uint16_t> rows;
  for (const auto& points : query.folded_terms()) signature_bits_of(points, &rows);
  if (rows.empty()) return out;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  out.all_ = false;
  out.words_.assign(blocks_.size() * ROW_WORDS, 0);
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const uint64_t* words = blocks_[b]->words;
    uint64_t* dst = &out.words_[b * ROW_WORDS];
    for (size_t w = 0; w < ROW_WORDS; ++w) dst[w] = ~uint64_t{0};
    for (uint16_t row : rows) {
      for (size_t w = 0; w < ROW_WORDS; ++w) dst[w] &= words[row * ROW_WORDS + w];
    }
  }
  return out;
}

size_t SearchSignatures::bytes() const {
  return blocks_.size() * sizeof(Block) + built_.capacity() * sizeof(EntryPtr);
}

}  // namespace mosslet
