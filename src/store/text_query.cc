#include "store/text_query.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mosslet {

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

uint32_t next_point(const unsigned char*& p, const unsigned char* end) { return next_code_point(p, end); }

}  // namespace

// Invalid bytes decode to themselves above U+10FFFF so they only match the same byte.
uint32_t next_code_point(const unsigned char*& p, const unsigned char* end) {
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

namespace {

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
    bool describable = true;
    while (q < qend) {
      uint32_t c = next_point(q, qend);
      if (c >= 0x80) ascii = false;
      if (c >= 0x80 && in_cased_block(c)) cased = true;
      if (c > LAST_CODE_POINT) describable = false;
      t.points.push_back(fold(c));
    }
    folded_.push_back(describable ? t.points : std::vector<uint32_t>{});
    for (const unsigned char b : raw) {
      if (b < 0x20 || b == '"' || b == '\\') escaped_text_ok_ = false;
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

// True when h[pos] (pos > 0 inside a JSON string's escaped text) belongs to an escape
// sequence that began before it: the 'n' of "\n", the digits of "\u00e9". The nearest
// backslash before pos decides: it starts an escape when it ends an odd run of them.
inline bool inside_escape(const unsigned char* h, size_t pos) {
  for (size_t back = 1; back <= 5 && back <= pos; ++back) {
    const size_t q = pos - back;
    if (h[q] != '\\') continue;
    size_t run_start = q;
    while (run_start > 0 && h[run_start - 1] == '\\') --run_start;
    if ((q - run_start) % 2 == 1) return false;  // the second half of an escaped backslash
    return pos < q + (h[q + 1] == 'u' ? 6 : 2);
  }
  return false;
}

// The needle at h + at, and, in escaped text, not starting inside an escape sequence.
inline bool hit_at(const unsigned char* h, size_t at, const unsigned char* needle, size_t m, bool escaped) {
  return term_at(h + at, needle, m) && (!escaped || !inside_escape(h, at));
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
                                                 size_t m, const Ends& e, bool escaped) {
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
      if (hit_at(h, i + static_cast<size_t>(__builtin_ctz(mask)), needle, m, escaped)) return SIZE_MAX;
    }
  }
  return i;
}

size_t scan_sse2(const unsigned char* h, size_t n, const unsigned char* needle, size_t m, const Ends& e,
                 bool escaped) {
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
      if (hit_at(h, i + static_cast<size_t>(__builtin_ctz(mask)), needle, m, escaped)) return SIZE_MAX;
    }
  }
  return i;
}

const bool HAVE_AVX2 = __builtin_cpu_supports("avx2");

size_t scan_wide(const unsigned char* h, size_t n, const unsigned char* needle, size_t m, const Ends& e,
                 bool escaped) {
  return HAVE_AVX2 ? scan_avx2(h, n, needle, m, e, escaped) : scan_sse2(h, n, needle, m, e, escaped);
}
#else
// Sixteen lanes of the compiler's portable vectors (NEON on ARM).
size_t scan_wide(const unsigned char* h, size_t n, const unsigned char* needle, size_t m, const Ends& e,
                 bool escaped) {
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
      if (hit[k] != 0 && hit_at(h, i + k, needle, m, escaped)) return SIZE_MAX;
    }
  }
  return i;
}
#endif

// True when the ASCII-lowered needle (m >= 1) occurs in h[0, n), ASCII letters in either case
// (in escaped text: outside escape sequences).
bool find_folded(const unsigned char* h, size_t n, const unsigned char* needle, size_t m, bool escaped) {
  if (m > n) return false;
  size_t i = scan_wide(h, n, needle, m, Ends(needle, m), escaped);
  if (i == SIZE_MAX) return true;
  for (; i + m <= n; ++i) {
    if (hit_at(h, i, needle, m, escaped)) return true;
  }
  return false;
}

}  // namespace

bool TextQuery::contains(const Term& t, std::string_view text, bool escaped) {
  const auto* h = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (t.bytewise) {
    const size_t m = t.bytes.size();
    if (m == 0) return true;
    return find_folded(h, n, reinterpret_cast<const unsigned char*>(t.bytes.data()), m, escaped);
  }
  // Code point by code point, folding both sides.
  const auto* end = h + n;
  const uint32_t first = t.points[0];
  for (const auto* p = h; p < end;) {
    const auto* at = p;
    if (fold(next_point(p, end)) != first) continue;
    if (escaped && inside_escape(h, static_cast<size_t>(at - h))) continue;
    const auto* q = p;
    size_t k = 1;
    while (k < t.points.size() && q < end && fold(next_point(q, end)) == t.points[k]) ++k;
    if (k == t.points.size()) return true;
  }
  return false;
}

bool TextQuery::matches(std::initializer_list<std::string_view> texts, std::string_view escaped) const {
  for (const Term& t : terms_) {
    bool found = false;
    for (std::string_view text : texts) {
      if (contains(t, text, false)) {
        found = true;
        break;
      }
    }
    if (!found && !contains(t, escaped, true)) return false;
  }
  return true;
}

}  // namespace mosslet
