// Replay notes.
//
// Each usable line is normalised; for each note id the record with the highest
// updated_at wins, and a later line wins a tie. Ids keep the place where they were first
// seen (a sequence number), and notes are ordered by (updated_at, first-seen sequence),
// which is exactly a stable sort by updated_at of the ids in first-seen order. Position
// numbers are indexes in that ascending order, active and deleted notes together.
//
// The replay state is kept between builds. When the note log has only grown since the
// last build (same file, larger size, and the bytes we compare at its head and just
// before the old end unchanged), a build reads only the new bytes and merges them. When
// it did not grow but its modification time moved (a writer's append is stamped before
// its size changes, so a reader can see the new time with the old size), the replayed
// part is read again and its hash compared with the one kept from the replay; equal, the
// build goes on from there as well. The same proof is asked of a grown file unless this
// process's own appends account for every change since the last build (the note log
// writer keeps a journal of the file states around its appends), since an edit in place
// between the windows changes neither the size nor the windows. In every other case it
// replays the whole file. A
// last line without a terminator is merged provisionally: the next build undoes it and
// reads it again from its first byte, so a line completed later, or never, counts
// exactly as a full replay would count it.
// Everything happens under the indexer lock, so no query sees a half-merged state.

#include "store/indexer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "store/clock.h"
#include "store/log.h"
#include "store/log_line_parser.h"
#include "store/note_log.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace mosslet {
namespace fs = std::filesystem;

namespace {

constexpr size_t WINDOW = 4096;      // bytes compared at the head and before the old end
constexpr size_t BATCH_RESORT = 64;  // more new records than this: re-sort instead of inserting
constexpr size_t PARALLEL_SEARCH_MIN = 4096;  // entries from which a search uses two threads

struct Item {
  int64_t updated_at;
  uint64_t seq;
  EntryPtr entry;
};

bool item_less(const Item& a, int64_t updated_at, uint64_t seq) {
  return a.updated_at < updated_at || (a.updated_at == updated_at && a.seq < seq);
}

}  // namespace

struct MossletIndexer::State {
  struct Slot {
    EntryPtr entry;
    uint64_t seq;
    std::vector<LineLoc> lines;  // every usable line of the note, in file order
  };
  // How to take back the provisional last line.
  struct Undo {
    enum class Kind { None, Added, Replaced } kind = Kind::None;
    std::string id;
    EntryPtr previous;
    bool line_added = false;
  };

  std::vector<Item> all;  // ascending by (updated_at, seq)
  std::unordered_map<std::string, Slot> by_id;
  uint64_t next_seq = 0;
  size_t active = 0;
  size_t deleted = 0;
  size_t skipped = 0;  // unusable complete lines

  // Where the replay stands in the file.
  bool have_file = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t consumed = 0;     // bytes through the last line terminator
  std::string head;         // the file's first bytes (up to WINDOW)
  std::string before_end;   // the bytes just before `consumed` (up to WINDOW)
  bool has_tail = false;    // a provisional last line was read
  bool tail_skipped = false;
  Undo tail_undo;
  XXH3_state_t hash{};      // of the bytes [0, consumed)

  size_t index_of(int64_t updated_at, uint64_t seq) const {
    auto it = std::lower_bound(all.begin(), all.end(), 0, [&](const Item& a, int) {
      return item_less(a, updated_at, seq);
    });
    return static_cast<size_t>(it - all.begin());
  }

  void count(const EntryPtr& e, int delta) {
    size_t& n = e->is_deleted() ? deleted : active;
    n = static_cast<size_t>(static_cast<int64_t>(n) + delta);
  }

  void erase_item(int64_t updated_at, uint64_t seq) {
    size_t i = index_of(updated_at, seq);
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void insert_item(const EntryPtr& e, uint64_t seq) {
    size_t i = index_of(e->record.updated_at, seq);
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(i), Item{e->record.updated_at, seq, e});
  }

  // Last-write-wins merge of one record into by_id; `ordered` keeps `all` in step.
  Undo merge(NoteRecord&& rec, bool ordered, const LineLoc& loc) {
    Undo undo;
    auto it = by_id.find(rec.id);
    undo.line_added = true;
    if (it != by_id.end() && rec.updated_at < it->second.entry->record.updated_at) {
      it->second.lines.push_back(loc);
      undo.id = rec.id;
      return undo;
    }
    auto entry = std::make_shared<IndexEntry>();
    entry->display_type = MossletIndexer::display_type_of(rec);
    entry->record = std::move(rec);
    EntryPtr e = std::move(entry);
    if (it == by_id.end()) {
      uint64_t seq = next_seq++;
      undo.kind = Undo::Kind::Added;
      undo.id = e->uuid();
      by_id.emplace(e->uuid(), Slot{e, seq, {loc}});
      if (ordered) insert_item(e, seq);
    } else {
      Slot& slot = it->second;
      undo.kind = Undo::Kind::Replaced;
      undo.id = e->uuid();
      undo.previous = slot.entry;
      slot.lines.push_back(loc);
      if (ordered) erase_item(slot.entry->record.updated_at, slot.seq);
      count(slot.entry, -1);
      slot.entry = e;
      if (ordered) insert_item(e, slot.seq);
    }
    count(e, +1);
    return undo;
  }

  void undo(const Undo& u) {
    if (u.line_added && u.kind == Undo::Kind::None) by_id.find(u.id)->second.lines.pop_back();
    if (u.kind == Undo::Kind::None) return;
    auto it = by_id.find(u.id);
    if (u.line_added) it->second.lines.pop_back();
    Slot& slot = it->second;
    erase_item(slot.entry->record.updated_at, slot.seq);
    count(slot.entry, -1);
    if (u.kind == Undo::Kind::Added) {
      by_id.erase(it);
      --next_seq;
    } else {
      slot.entry = u.previous;
      insert_item(slot.entry, slot.seq);
      count(slot.entry, +1);
    }
  }

  void resort() {
    all.clear();
    all.reserve(by_id.size());
    for (const auto& [id, slot] : by_id) all.push_back(Item{slot.entry->record.updated_at, slot.seq, slot.entry});
    std::sort(all.begin(), all.end(), [](const Item& a, const Item& b) {
      return item_less(a, b.updated_at, b.seq);
    });
  }
};

Json IndexEntry::to_json(int64_t position) const {
  Json j = Json::object();
  j["uuid"] = record.id;
  j["created_at"] = record.created_at;
  j["updated_at"] = record.updated_at;
  j["timestamp"] = record.updated_at;
  j["source"] = record.source;
  j["title"] = record.title;
  j["content"] = record.content;
  j["ai_summary"] = record.ai_summary;
  j["deleted"] = record.deleted;
  j["is_deleted"] = record.deleted;
  j["type"] = display_type;
  j["content_type"] = record.content_type;
  j["origin_url"] = record.origin_url;
  j["record"] = record.to_json();
  j["id"] = position;
  return j;
}

namespace {

// Whole-number conversion of the replay rules; nullopt when the value cannot convert.
std::optional<int64_t> whole_number(const Json* v) {
  if (v == nullptr) return 0;
  switch (v->type()) {
    case Json::value_t::null:
      return 0;
    case Json::value_t::boolean:
      return v->get<bool>() ? 1 : 0;
    case Json::value_t::string:
      if (trim(v->get_ref<const std::string&>()).empty()) {
        return v->get_ref<const std::string&>().empty() ? std::optional<int64_t>(0) : std::nullopt;
      }
      return timestamp_from_json(*v);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return timestamp_from_json(*v);
    default:
      return std::nullopt;
  }
}

bool truthy(const Json* v) {
  if (v == nullptr) return false;
  switch (v->type()) {
    case Json::value_t::boolean:
      return v->get<bool>();
    case Json::value_t::number_integer:
      return v->get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v->get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return v->get<double>() != 0.0;
    case Json::value_t::string:
      return !v->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v->empty();
    default:
      return false;
  }
}

// Text coercion, except that a whole number always gives its digits: an id of 0 is "0".
// false, "", [] and {} give the empty text, which rejects the line.
std::string id_text(const Json* v) {
  if (v != nullptr && v->is_number_integer()) return v->dump();
  return coerce_text(v);
}

MossletIndexer::FileStamp stamp_of(const struct stat& st) {
#ifdef __APPLE__
  int64_t ns = static_cast<int64_t>(st.st_mtimespec.tv_sec) * 1000000000LL + st.st_mtimespec.tv_nsec;
#else
  int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
  return {static_cast<int64_t>(st.st_size), ns};
}

bool entry_matches_domain(const IndexEntry& e, std::string_view domain) {
  if (domain.empty()) return true;
  if (domain == LOCAL_SOURCE_FILTER) return e.record.source.empty();
  if (domain == WEB_SOURCE_FILTER) return !e.record.source.empty();
  for (const auto& s : e.record.source) {
    if (s == domain) return true;
  }
  return false;
}

}  // namespace

namespace {

// Text coercion that takes a text out of the value instead of copying it.
std::string take_text(Json* v, bool may_move) {
  if (may_move && v != nullptr && v->is_string()) return std::move(v->get_ref<std::string&>());
  return coerce_text(v);
}

}  // namespace

std::optional<NoteRecord> MossletIndexer::_normalize_record(const Json& rec) {
  Json copy = rec;
  return _normalize_record(std::move(copy));
}

std::optional<NoteRecord> MossletIndexer::_normalize_record(Json&& rec) {
  if (!rec.is_object()) return std::nullopt;
  NoteRecord r;
  r.id = trim(id_text(find_key(rec, "id")));
  if (r.id.empty()) return std::nullopt;
  auto created = whole_number(find_key(rec, "created_at"));
  auto updated = whole_number(find_key(rec, "updated_at"));
  if (!created || !updated || *created <= 0) return std::nullopt;
  r.created_at = *created;
  r.updated_at = *updated < *created ? *created : *updated;
  const Json* source = find_key(rec, "source");
  r.source = source ? _normalize_source_list(*source) : std::vector<std::string>{};
  auto mutable_key = [&](const char* key) -> Json* {
    auto it = rec.find(key);
    return it == rec.end() ? nullptr : &*it;
  };
  r.content = take_text(mutable_key("content"), true);
  r.title = take_text(mutable_key("title"), true);
  r.ai_summary = take_text(mutable_key("ai_summary"), true);
  r.deleted = truthy(find_key(rec, "deleted"));
  std::string kind = coerce_text(find_key(rec, "type"));
  if (kind.empty()) kind = "create";
  r.type = ascii_lower(trim(kind));
  r.content_type = take_code_points(trim(coerce_text(find_key(rec, "content_type"))), CONTENT_TYPE_MAX);
  r.origin_url = take_code_points(trim(coerce_text(find_key(rec, "origin_url"))), ORIGIN_URL_MAX);
  return r;
}

std::string MossletIndexer::_infer_content_type(std::string_view content) {
  std::string_view text = trim_view(content);
  if (text.find("```") != std::string_view::npos) return "Code";
  if (text.find("$$") != std::string_view::npos || text.find("\\[") != std::string_view::npos ||
      text.find("\\begin{") != std::string_view::npos) {
    return "LaTeX";
  }
  if (!text.empty() && text[0] == '>') return "Quote";
  if (text.find("![") != std::string_view::npos) return "Image";
  return "Text";
}

std::string MossletIndexer::_normalize_content_type(const Json& content_type) {
  return take_code_points(trim(coerce_text(content_type)), CONTENT_TYPE_MAX);
}

std::string MossletIndexer::display_type_of(const NoteRecord& record) {
  if (!record.content_type.empty()) return record.content_type;
  return _infer_content_type(record.content);
}

std::optional<LocalDateTime> MossletIndexer::parse_filter_date(std::string_view text) {
  // YYYY-M(M)-D(D), nothing before or after.
  int parts[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  size_t field = 0;
  for (char c : text) {
    if (c == '-') {
      if (++field > 2) return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (++digits[field] > (field == 0 ? 4 : 2)) return std::nullopt;
    parts[field] = parts[field] * 10 + (c - '0');
  }
  if (field != 2 || digits[0] != 4 || digits[1] == 0 || digits[2] == 0) return std::nullopt;
  int y = parts[0], m = parts[1], d = parts[2];
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int max_day = DAYS[m - 1] + ((m == 2 && leap) ? 1 : 0);
  if (d > max_day) return std::nullopt;
  return LocalDateTime{y, m, d, 0, 0, 0};
}


// ---- Full-text query ----

namespace {

const unsigned char ASCII_LOWER[256] = {
#define R(b) b, b + 1, b + 2, b + 3, b + 4, b + 5, b + 6, b + 7
    R(0), R(8), R(16), R(24), R(32), R(40), R(48), R(56),
    64, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', 91, 92, 93, 94, 95,
    R(96), R(104), R(112), R(120), R(128), R(136), R(144), R(152), R(160), R(168), R(176),
    R(184), R(192), R(200), R(208), R(216), R(224), R(232), R(240), R(248)
#undef R
};

// One code point at p (p < end); invalid bytes decode to themselves above U+10FFFF so they
// only match the same byte. Advances p.
uint32_t next_point(const unsigned char*& p, const unsigned char* end) {
  unsigned char b = *p;
  if (b < 0x80) {
    ++p;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || end - p < len) {
    ++p;
    return 0x110000u + b;
  }
  uint32_t c = b & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      ++p;
      return 0x110000u + b;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  p += len;
  return c;
}

// True when some other code point may fold to one of c's: the blocks TextQuery folds.
bool in_cased_block(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xB5 && c <= 0x24F) ||
         (c >= 0x370 && c <= 0x52F);
}

bool is_space_point(uint32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x3000;
}

}  // namespace

uint32_t TextQuery::fold(uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 32 : c;
  if (c < 0x180) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x1CD && c <= 0x1DC) return (c % 2 == 1) ? c + 1 : c;
  if ((c >= 0x1DE && c <= 0x1EF) || (c >= 0x1F8 && c <= 0x21F) || (c >= 0x222 && c <= 0x233) ||
      (c >= 0x246 && c <= 0x24F)) {
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x370 && c < 0x400) {
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c == 0x3C2) return 0x3C3;  // final sigma
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x3D8 && c <= 0x3EF) return (c % 2 == 0) ? c + 1 : c;
    return c;
  }
  if (c >= 0x400 && c <= 0x52F) {
    if (c <= 0x40F) return c + 80;
    if (c <= 0x42F) return c + 32;
    if (c < 0x460) return c;
    if (c <= 0x481 || (c >= 0x48A && c <= 0x4BF) || c >= 0x4D0) return (c % 2 == 0) ? c + 1 : c;
    if (c == 0x4C0) return 0x4CF;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    return c;
  }
  return c;
}

TextQuery::TextQuery(std::string_view query) {
  const auto* p = reinterpret_cast<const unsigned char*>(query.data());
  const auto* end = p + query.size();
  std::vector<std::pair<size_t, size_t>> spans;
  size_t start = 0;
  bool in_term = false;
  while (p < end) {
    size_t at = static_cast<size_t>(p - reinterpret_cast<const unsigned char*>(query.data()));
    uint32_t c = next_point(p, end);
    if (is_space_point(c)) {
      if (in_term) spans.emplace_back(start, at - start);
      in_term = false;
    } else if (!in_term) {
      in_term = true;
      start = at;
    }
  }
  if (in_term) spans.emplace_back(start, query.size() - start);

  for (const auto& [from, len] : spans) {
    std::string_view raw = query.substr(from, len);
    Term t;
    const auto* q = reinterpret_cast<const unsigned char*>(raw.data());
    const auto* qend = q + raw.size();
    bool ascii = true;
    bool cased = false;
    while (q < qend) {
      uint32_t c = next_point(q, qend);
      if (c >= 0x80) ascii = false;
      if (c >= 0x80 && in_cased_block(c)) cased = true;
      t.points.push_back(fold(c));
    }
    t.ascii = ascii;
    t.bytewise = ascii || !cased;
    if (t.bytewise) {
      // ASCII terms fold byte by byte; a term without cased letters outside ASCII still
      // folds its ASCII letters, which never occur inside a multi-byte sequence.
      t.bytes.reserve(raw.size());
      for (char ch : raw) t.bytes.push_back(static_cast<char>(ASCII_LOWER[static_cast<unsigned char>(ch)]));
      t.points.clear();
    }
    terms_.push_back(std::move(t));
  }
}

namespace {

bool ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The ASCII-lowered needle at text, ASCII letters in either case.
inline bool term_at(const unsigned char* text, const unsigned char* needle, size_t m) {
  for (size_t j = 0; j < m; ++j) {
    if (ASCII_LOWER[text[j]] != needle[j]) return false;
  }
  return true;
}

// The searches below look at many start positions at once and compare in full only those
// where the needle's first and last bytes both match. A letter matches in either case
// because bit 0x20 is set on the text's byte before it is compared with the lower-case
// letter; other bytes are compared as they are. Each returns the first start position it
// did not look at, or SIZE_MAX once it found the needle.
struct Ends {
  unsigned char first, last, first_or, last_or;
  explicit Ends(const unsigned char* needle, size_t m)
      : first(needle[0]), last(needle[m - 1]), first_or(ascii_letter(first) ? 0x20 : 0),
        last_or(ascii_letter(last) ? 0x20 : 0) {}
};

#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t scan_avx2(const unsigned char* h, size_t n, const unsigned char* needle,
                                                 size_t m, const Ends& e) {
  const __m256i f = _mm256_set1_epi8(static_cast<char>(e.first));
  const __m256i l = _mm256_set1_epi8(static_cast<char>(e.last));
  const __m256i fo = _mm256_set1_epi8(static_cast<char>(e.first_or));
  const __m256i lo = _mm256_set1_epi8(static_cast<char>(e.last_or));
  size_t i = 0;
  for (; i + m - 1 + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_or_si256(a, fo), f), _mm256_cmpeq_epi8(_mm256_or_si256(b, lo), l))));
    for (; mask != 0; mask &= mask - 1) {
      if (term_at(h + i + static_cast<size_t>(__builtin_ctz(mask)), needle, m)) return SIZE_MAX;
    }
  }
  return i;
}

size_t scan_sse2(const unsigned char* h, size_t n, const unsigned char* needle, size_t m, const Ends& e) {
  const __m128i f = _mm_set1_epi8(static_cast<char>(e.first));
  const __m128i l = _mm_set1_epi8(static_cast<char>(e.last));
  const __m128i fo = _mm_set1_epi8(static_cast<char>(e.first_or));
  const __m128i lo = _mm_set1_epi8(static_cast<char>(e.last_or));
  size_t i = 0;
  for (; i + m - 1 + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fo), f), _mm_cmpeq_epi8(_mm_or_si128(b, lo), l))));
    for (; mask != 0; mask &= mask - 1) {
      if (term_at(h + i + static_cast<size_t>(__builtin_ctz(mask)), needle, m)) return SIZE_MAX;
    }
  }
  return i;
}

const bool HAVE_AVX2 = __builtin_cpu_supports("avx2");

size_t scan_wide(const unsigned char* h, size_t n, const unsigned char* needle, size_t m, const Ends& e) {
  return HAVE_AVX2 ? scan_avx2(h, n, needle, m, e) : scan_sse2(h, n, needle, m, e);
}
#else
// Sixteen lanes of the compiler's portable vectors (NEON on ARM).
size_t scan_wide(const unsigned char* h, size_t n, const unsigned char* needle, size_t m, const Ends& e) {
  using Block = unsigned char __attribute__((vector_size(16)));
  auto splat = [](unsigned char c) {
    Block b;
    for (int k = 0; k < 16; ++k) b[k] = c;
    return b;
  };
  const Block f = splat(e.first), l = splat(e.last), fo = splat(e.first_or), lo = splat(e.last_or);
  size_t i = 0;
  for (; i + m - 1 + 16 <= n; i += 16) {
    Block a, b;
    std::memcpy(&a, h + i, 16);
    std::memcpy(&b, h + i + m - 1, 16);
    const auto hit = ((a | fo) == f) & ((b | lo) == l);
    uint64_t words[2];
    std::memcpy(words, &hit, sizeof words);
    if ((words[0] | words[1]) == 0) continue;
    for (size_t k = 0; k < 16; ++k) {
      if (hit[k] != 0 && term_at(h + i + k, needle, m)) return SIZE_MAX;
    }
  }
  return i;
}
#endif

// True when the ASCII-lowered needle (m >= 1) occurs in h[0, n), ASCII letters in either case.
bool find_folded(const unsigned char* h, size_t n, const unsigned char* needle, size_t m) {
  if (m > n) return false;
  size_t i = scan_wide(h, n, needle, m, Ends(needle, m));
  if (i == SIZE_MAX) return true;
  for (; i + m <= n; ++i) {
    if (term_at(h + i, needle, m)) return true;
  }
  return false;
}

}  // namespace

bool TextQuery::contains(const Term& t, std::string_view text) {
  const auto* h = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (t.bytewise) {
    const size_t m = t.bytes.size();
    if (m == 0) return true;
    return find_folded(h, n, reinterpret_cast<const unsigned char*>(t.bytes.data()), m);
  }
  // Code point by code point, folding both sides.
  const auto* end = h + n;
  const uint32_t first = t.points[0];
  for (const auto* p = h; p < end;) {
    if (fold(next_point(p, end)) != first) continue;
    const auto* q = p;
    size_t k = 1;
    while (k < t.points.size() && q < end && fold(next_point(q, end)) == t.points[k]) ++k;
    if (k == t.points.size()) return true;
  }
  return false;
}

bool TextQuery::matches(std::initializer_list<std::string_view> texts) const {
  for (const Term& t : terms_) {
    bool found = false;
    for (std::string_view text : texts) {
      if (contains(t, text)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

namespace {

constexpr size_t PADDING = 64;  // readable bytes after a line for the fast reader

// Reads [offset, offset + len) followed by `padding` zero bytes; short when the file is.
std::string read_range(int fd, int64_t offset, size_t len, size_t padding, const fs::path& path) {
  std::string buf(len + padding, '\0');
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, buf.data() + done, len - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  buf.resize(done + padding);
  return buf;
}

// Reads [offset, offset + len) into dst; returns the bytes read, short when the file is.
size_t read_into(int fd, int64_t offset, size_t len, char* dst, const fs::path& path) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, dst + done, len - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// True when the hash of the file's bytes [0, len) equals `digest`.
bool prefix_hash_is(int fd, int64_t len, XXH64_hash_t digest, const fs::path& path) {
  constexpr size_t CHUNK = size_t{1} << 20;
  std::vector<char> buf(CHUNK);
  XXH3_state_t h;
  XXH3_64bits_reset(&h);
  for (int64_t at = 0; at < len;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(CHUNK, len - at));
    const size_t got = read_into(fd, at, want, buf.data(), path);
    if (got < want) return false;
    XXH3_64bits_update(&h, buf.data(), got);
    at += static_cast<int64_t>(got);
  }
  return XXH3_64bits_digest(&h) == digest;
}

}  // namespace

MossletIndexer::MossletIndexer(fs::path file_path)
    : file_path_(std::move(file_path)), state_(std::make_unique<State>()) {
  const char* full = std::getenv("MOSSLET_FULL_REPLAY");
  if (full != nullptr && std::string(full) == "1") incremental_ = false;
}

MossletIndexer::~MossletIndexer() = default;

void MossletIndexer::set_read_block(size_t bytes) {
  MutexLock lock(&mu_);
  read_block_ = std::max<size_t>(bytes, 1);
}

void MossletIndexer::set_incremental(bool on) {
  MutexLock lock(&mu_);
  incremental_ = on;
}

bool MossletIndexer::last_build_was_incremental() {
  MutexLock lock(&mu_);
  return last_incremental_;
}

void MossletIndexer::_build_index() {
  MutexLock lock(&mu_);
  build_locked();
}

void MossletIndexer::_refresh_index_if_needed() {
  MutexLock lock(&mu_);
  refresh_locked();
}

void MossletIndexer::build_locked() {
  int fd = ::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      state_ = std::make_unique<State>();
      last_ = FileStamp{};
      last_incremental_ = false;
      filters_cache_.reset();
      log_line("[Indexer]", "LWW built. Active: 0, Deleted: 0");
      return;
    }
    throw std::system_error(errno, std::generic_category(), "cannot open " + file_path_.string());
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot stat " + file_path_.string());
  }
  if (S_ISDIR(st.st_mode)) {
    throw std::system_error(EISDIR, std::generic_category(), "cannot read " + file_path_.string());
  }
  const FileStamp stamp = stamp_of(st);

  // May we go on from where the last build stopped?
  State* old = state_.get();
  // A log that did not change at all (same size and modification time) counts as grown by
  // nothing: a writer's rebuild right after a query's refresh must not replay everything.
  const bool unchanged = stamp.size == last_.size && stamp.mtime_ns == last_.mtime_ns;
  bool grow = incremental_ && old->have_file && old->dev == st.st_dev && old->ino == st.st_ino &&
              old->consumed <= stamp.size;
  if (grow) {
    std::string head = read_range(fd, 0, old->head.size(), 0, file_path_);
    int64_t from = old->consumed - static_cast<int64_t>(old->before_end.size());
    std::string before = read_range(fd, from, old->before_end.size(), 0, file_path_);
    grow = head == old->head && before == old->before_end;
  }
  // Not grown, yet touched: only the whole replayed part can tell whether it changed.
  // Grown: the windows see only their own bytes; growth by this process's appends alone
  // (each of which found the file as the one before it left it) keeps everything before
  // the old end, but anything else, a line edited in place in the middle say, must be
  // ruled out by the same hash.
  if (grow && !unchanged &&
      (stamp.size <= last_.size ||
       !_grown_only_by_our_appends(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                   FileState{last_.size, last_.mtime_ns}, FileState{stamp.size, stamp.mtime_ns}))) {
    grow = prefix_hash_is(fd, old->consumed, XXH3_64bits_digest(&old->hash), file_path_);
  }

  // Read and parse what this build needs before touching the state, so a failed read
  // changes nothing. The bytes go through a buffer of a few MiB at a time (a line that
  // does not fit grows it): only the parsed records are held at once, not the whole log.
  const int64_t start = grow ? old->consumed : 0;
  LogLineParser parser;
  std::vector<std::pair<NoteRecord, LineLoc>> complete;
  std::optional<NoteRecord> tail;
  LineLoc tail_loc{0, 0};
  bool tail_present = false;
  bool tail_skipped = false;
  size_t skipped = 0;
  int64_t consumed = start;   // file offset just after the last line terminator
  int64_t buf_at = start;     // file offset of buf[0]
  int64_t next_read = start;  // file offset of the next byte to read
  std::vector<char> buf;
  size_t have = 0;            // bytes in buf, a carried unterminated line first
  XXH3_state_t hash;          // of the bytes [0, consumed)
  if (grow) {
    XXH3_copyState(&hash, &old->hash);
  } else {
    XXH3_64bits_reset(&hash);
  }
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(read_block_), stamp.size - next_read));
    // As large as this round needs: a small growth must not pay for a whole block.
    if (buf.size() < have + want + PADDING) buf.resize(have + want + PADDING);
    const size_t got = read_into(fd, next_read, want, buf.data() + have, file_path_);
    have += got;
    next_read += static_cast<int64_t>(got);
    std::memset(buf.data() + have, 0, PADDING);
    const bool at_end = got < want || next_read >= stamp.size;

    // Split into lines: LF, CR LF and a lone CR end a line. (A CR LF cut by the end of the
    // buffer reads as a CR and then an empty line, which counts for nothing.)
    const char* base = buf.data();
    size_t pos = 0;
    while (pos < have) {
      const void* lf = std::memchr(base + pos, '\n', have - pos);
      size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - base) : have;
      const void* cr = std::memchr(base + pos, '\r', end - pos);
      if (cr) end = static_cast<size_t>(static_cast<const char*>(cr) - base);
      const bool terminated = end < have;
      if (!terminated && !at_end) break;  // carried into the next round
      std::string_view raw(base + pos, end - pos);
      const LineLoc loc{buf_at + static_cast<int64_t>(pos), raw.size()};
      pos = end;
      if (terminated) {
        pos = end + 1;
        if (base[end] == '\r' && pos < have && base[pos] == '\n') ++pos;
        consumed = buf_at + static_cast<int64_t>(pos);
      }
      auto rec = parser.parse(raw, /*padded=*/true);
      const bool blank = !rec && trim(raw).empty();
      if (terminated) {
        if (rec) {
          complete.emplace_back(std::move(*rec), loc);
        } else if (!blank) {
          ++skipped;
        }
      } else {
        tail_present = true;
        if (rec) {
          tail = std::move(rec);
          tail_loc = loc;
        } else if (!blank) {
          tail_skipped = true;
        }
      }
    }
    // buf[0] sits at the old `consumed`; hash up to the new one.
    XXH3_64bits_update(&hash, base, static_cast<size_t>(consumed - buf_at));
    if (at_end) break;
    std::memmove(buf.data(), base + pos, have - pos);
    buf_at += static_cast<int64_t>(pos);
    have -= pos;
  }
  buf = std::vector<char>();

  // What the bytes at the head and just before the end of the consumed part look like.
  std::string head;
  if (!grow || old->head.size() < WINDOW) {
    head = read_range(fd, 0, static_cast<size_t>(std::min<int64_t>(WINDOW, consumed)), 0, file_path_);
  }
  const size_t before_len = static_cast<size_t>(std::min<int64_t>(WINDOW, consumed));
  std::string before_end = read_range(fd, consumed - static_cast<int64_t>(before_len), before_len, 0, file_path_);

  std::unique_ptr<State> fresh;
  State* s = old;
  if (grow) {
    if (s->has_tail) s->undo(s->tail_undo);
    s->tail_undo = State::Undo{};
  } else {
    fresh = std::make_unique<State>();
    s = fresh.get();
  }
  const bool bulk = !grow || complete.size() > BATCH_RESORT;
  for (auto& [rec, loc] : complete) s->merge(std::move(rec), /*ordered=*/!bulk, loc);
  if (bulk) s->resort();
  s->skipped += skipped;
  if (tail) s->tail_undo = s->merge(std::move(*tail), /*ordered=*/true, tail_loc);
  s->has_tail = tail_present;
  s->tail_skipped = tail_skipped;

  // Remember where we are and what the bytes around that place look like.
  s->have_file = true;
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->consumed = consumed;
  XXH3_copyState(&s->hash, &hash);
  if (!grow || s->head.size() < WINDOW) s->head = std::move(head);
  s->before_end = std::move(before_end);

  if (fresh) state_ = std::move(fresh);
  last_ = stamp;
  last_incremental_ = grow;
  filters_cache_.reset();
  log_line("[Indexer]", "LWW built. Active: " + std::to_string(state_->active) +
                            ", Deleted: " + std::to_string(state_->deleted));
}

void MossletIndexer::refresh_locked() {
  struct stat st{};
  if (::stat(file_path_.c_str(), &st) != 0) return;
  FileStamp now = stamp_of(st);
  if (now.size != last_.size || now.mtime_ns != last_.mtime_ns) build_locked();
}

EntryRef MossletIndexer::ref_at(size_t index) const {
  return EntryRef{state_->all[index].entry, static_cast<int64_t>(index)};
}

EntryPage MossletIndexer::get_entries(int64_t page, int64_t limit, std::string_view domain,
                                      std::string_view msg_type, std::string_view start_date,
                                      std::string_view end_date, bool show_deleted,
                                      std::string_view query) {
  MutexLock lock(&mu_);
  refresh_locked();
  const State& s = *state_;

  std::optional<int64_t> start_ts;
  std::optional<int64_t> end_ts;
  if (auto d = parse_filter_date(start_date)) {
    start_ts = local_to_unix(d->year, d->month, d->day, 0, 0, 0);
  }
  if (auto d = parse_filter_date(end_date)) {
    // Midnight of the next day minus one second, in local wall-clock time.
    if (auto next = local_to_unix(d->year, d->month, d->day + 1, 0, 0, 0)) end_ts = *next - 1;
  }
  const TextQuery text_query(query);
  const bool filtered = !domain.empty() || !msg_type.empty() || start_ts || end_ts || !text_query.blank();

  EntryPage out;
  const size_t lim = static_cast<size_t>(std::max<int64_t>(limit, 0));
  // (page - 1) * limit, saturated: a page beyond every entry skips them all.
  const uint64_t pages_before = static_cast<uint64_t>(std::max<int64_t>(page - 1, 0));
  const size_t skip = (lim != 0 && pages_before > s.all.size() / lim)
                          ? s.all.size() + 1
                          : std::min(static_cast<size_t>(pages_before * lim), s.all.size() + 1);
  const bool searching = !text_query.blank();
  auto passes = [&](const IndexEntry& e) {
    if (e.is_deleted() != show_deleted) return false;
    if (!filtered) return true;
    if (!entry_matches_domain(e, domain)) return false;
    if (!msg_type.empty() && e.display_type != msg_type) return false;
    if (start_ts && e.record.updated_at < *start_ts) return false;
    if (end_ts && e.record.updated_at > *end_ts) return false;
    return !searching || text_query.matches({e.record.title, e.record.content, e.record.ai_summary});
  };
  // A search reads every text of every entry, and waits on memory more than it computes:
  // for a large index the older half is judged on a second thread meanwhile, and the
  // processor is asked early for the entries and texts a few steps ahead.
  std::vector<unsigned char> verdict;
  auto judge = [&](size_t from, size_t to) {
    for (size_t i = to; i-- > from;) {
      if (i >= from + 16) __builtin_prefetch(s.all[i - 16].entry.get());
      if (i >= from + 4) {
        const NoteRecord& ahead = s.all[i - 4].entry->record;
        for (const std::string* text : {&ahead.title, &ahead.content, &ahead.ai_summary}) {
          for (size_t at = 0; at < text->size(); at += 64) __builtin_prefetch(text->data() + at);
        }
      }
      verdict[i] = passes(*s.all[i].entry) ? 1 : 0;
    }
  };
  if (searching) {
    verdict.resize(s.all.size());
    const size_t half = s.all.size() >= PARALLEL_SEARCH_MIN ? s.all.size() / 2 : 0;
    std::optional<std::thread> older;
    if (half > 0) {
      try {
        older.emplace(judge, 0, half);
      } catch (const std::system_error&) {
        judge(0, half);  // no thread to be had: judge it here
      }
    }
    judge(half, s.all.size());
    if (older) older->join();
  }

  size_t matched = 0;
  for (size_t i = s.all.size(); i-- > 0;) {
    if (searching ? verdict[i] == 0 : !passes(*s.all[i].entry)) continue;
    if (matched >= skip && out.entries.size() < lim) out.entries.push_back(ref_at(i));
    ++matched;
    // Without filters the total is known: stop once the page is full.
    if (!filtered && matched >= skip + lim) break;
  }
  out.total = filtered ? matched : (show_deleted ? s.deleted : s.active);
  return out;
}

Json MossletIndexer::get_filters() {
  MutexLock lock(&mu_);
  refresh_locked();
  if (filters_cache_) return *filters_cache_;
  std::vector<std::pair<std::string, int64_t>> domains;
  std::vector<std::pair<std::string, int64_t>> types;
  std::unordered_map<std::string, size_t> domain_at;
  std::unordered_map<std::string, size_t> type_at;
  int64_t local = 0;
  int64_t web = 0;
  auto count = [](auto& list, auto& at, const std::string& name) {
    auto it = at.find(name);
    if (it == at.end()) {
      at.emplace(name, list.size());
      list.emplace_back(name, 1);
    } else {
      ++list[it->second].second;
    }
  };
  for (const auto& item : state_->all) {
    const IndexEntry& e = *item.entry;
    if (e.is_deleted()) continue;
    if (e.record.source.empty()) {
      ++local;
    } else {
      ++web;
    }
    for (const auto& src : e.record.source) count(domains, domain_at, src);
    count(types, type_at, e.display_type);
  }
  auto by_count = [](const auto& a, const auto& b) { return a.second > b.second; };
  std::stable_sort(domains.begin(), domains.end(), by_count);
  std::stable_sort(types.begin(), types.end(), by_count);
  auto to_array = [](const auto& list) {
    Json arr = Json::array();
    for (const auto& [name, n] : list) {
      Json item = Json::object();
      item["name"] = name;
      item["count"] = n;
      arr.push_back(std::move(item));
    }
    return arr;
  };
  Json out = Json::object();
  out["domains"] = to_array(domains);
  out["types"] = to_array(types);
  Json local_group = Json::object();
  local_group["name"] = "Local";
  local_group["value"] = LOCAL_SOURCE_FILTER;
  local_group["count"] = local;
  Json web_group = Json::object();
  web_group["name"] = "Web sources";
  web_group["value"] = WEB_SOURCE_FILTER;
  web_group["count"] = web;
  web_group["domains"] = out["domains"];
  out["source_groups"] = Json::object();
  out["source_groups"]["local"] = std::move(local_group);
  out["source_groups"]["web"] = std::move(web_group);
  filters_cache_ = std::make_shared<const Json>(out);
  return out;
}

std::optional<EntryRef> MossletIndexer::get_entry_by_uuid(std::string_view uuid) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto it = state_->by_id.find(std::string(uuid));
  if (it == state_->by_id.end()) return std::nullopt;
  const auto& slot = it->second;
  return ref_at(state_->index_of(slot.entry->record.updated_at, slot.seq));
}

std::optional<std::vector<MossletIndexer::LineLoc>> MossletIndexer::lines_of(std::string_view uuid) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto it = state_->by_id.find(std::string(uuid));
  if (it == state_->by_id.end()) return std::nullopt;
  return it->second.lines;
}

std::optional<NoteVersion> MossletIndexer::read_version(int fd, const LineLoc& loc, std::string_view uuid,
                                                        LogLineParser& parser) const {
  std::string line = read_range(fd, loc.offset, loc.length, PADDING, file_path_);
  if (line.size() != loc.length + PADDING) return std::nullopt;
  auto rec = parser.parse(std::string_view(line.data(), loc.length), /*padded=*/true);
  // The log only grows, but a replaced file may hold something else at that place.
  if (!rec || rec->id != uuid) return std::nullopt;
  return NoteVersion{loc.offset, std::move(*rec)};
}

namespace {

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::vector<NoteVersion>> MossletIndexer::get_history(std::string_view uuid) {
  auto lines = lines_of(uuid);
  if (!lines) return std::nullopt;
  std::vector<NoteVersion> out;
  FileCloser file{::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return out;
  out.reserve(lines->size());
  LogLineParser parser;
  for (const LineLoc& loc : *lines) {
    if (auto v = read_version(file.fd, loc, uuid, parser)) out.push_back(std::move(*v));
  }
  std::stable_sort(out.begin(), out.end(), [](const NoteVersion& a, const NoteVersion& b) {
    if (a.record.updated_at != b.record.updated_at) return a.record.updated_at > b.record.updated_at;
    return a.offset > b.offset;
  });
  return out;
}

std::optional<NoteVersion> MossletIndexer::get_version(std::string_view uuid, int64_t offset) {
  auto lines = lines_of(uuid);
  if (!lines) return std::nullopt;
  auto it = std::lower_bound(lines->begin(), lines->end(), offset,
                             [](const LineLoc& l, int64_t off) { return l.offset < off; });
  if (it == lines->end() || it->offset != offset) return std::nullopt;
  FileCloser file{::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  LogLineParser parser;
  return read_version(file.fd, *it, uuid, parser);
}

std::vector<EntryRef> MossletIndexer::get_entries_in_range(const LocalDateTime& start_date,
                                                           const LocalDateTime& end_date) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto start = local_to_unix(start_date.year, start_date.month, start_date.day, start_date.hour,
                             start_date.minute, start_date.second);
  auto end = local_to_unix(end_date.year, end_date.month, end_date.day, end_date.hour,
                           end_date.minute, end_date.second);
  std::vector<EntryRef> out;
  if (!start || !end) return out;
  for (size_t i = 0; i < state_->all.size(); ++i) {
    const IndexEntry& e = *state_->all[i].entry;
    if (e.is_deleted()) continue;
    if (e.record.updated_at >= *start && e.record.updated_at <= *end) out.push_back(ref_at(i));
  }
  return out;
}

size_t MossletIndexer::skipped_lines() {
  MutexLock lock(&mu_);
  return state_->skipped + (state_->tail_skipped ? 1 : 0);
}

}  // namespace mosslet
