// Notes. Alphabet characters are gathered four at a time. A "=" matters only while the
// open group holds two or three of them: the group then needs 4 - n pad characters, and
// once they have arrived (with no alphabet character between) the group closes, gives its
// one or two bytes and the rest of the text is ignored. An alphabet character that comes
// before the pad is complete simply continues the group, so "QU=JD" is "QUJD".

#include "service/capture/base64.h"

#include <array>
#include <cstdint>

namespace mosslet {
namespace {

constexpr std::array<int8_t, 128> make_table() {
  std::array<int8_t, 128> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<int8_t>(i);
    t['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  return t;
}

constexpr std::array<int8_t, 128> DECODE = make_table();

void emit(uint32_t bits, int chars, std::string* out) {
  // bits holds `chars` sextets, most significant first.
  if (chars == 4) {
    out->push_back(static_cast<char>((bits >> 16) & 0xFF));
    out->push_back(static_cast<char>((bits >> 8) & 0xFF));
    out->push_back(static_cast<char>(bits & 0xFF));
  } else if (chars == 3) {
    out->push_back(static_cast<char>((bits >> 10) & 0xFF));
    out->push_back(static_cast<char>((bits >> 2) & 0xFF));
  } else if (chars == 2) {
    out->push_back(static_cast<char>((bits >> 4) & 0xFF));
  }
}

}  // namespace

bool _decode_base64_lenient(std::string_view text, std::string* out, std::string* err) {
  out->clear();
  out->reserve(text.size() / 4 * 3 + 3);
  for (unsigned char c : text) {
    if (c >= 0x80) {
      *err = "string argument should contain only ASCII characters";
      return false;
    }
  }
  uint32_t bits = 0;
  int chars = 0;  // alphabet characters in the open group
  int pads = 0;   // "=" read since the last alphabet character, while they count
  for (unsigned char c : text) {
    if (c == '=') {
      if (chars >= 2) {
        ++pads;
        if (chars + pads >= 4) {
          emit(bits, chars, out);
          return true;
        }
      }
      continue;
    }
    int v = DECODE[c];
    if (v < 0) continue;
    pads = 0;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++chars == 4) {
      emit(bits, 4, out);
      bits = 0;
      chars = 0;
    }
  }
  if (chars == 1) {
    *err = "Invalid base64-encoded string: number of data characters (" +
           std::to_string(out->size() / 3 * 4 + 1) +
           ") cannot be 1 more than a multiple of 4";
    return false;
  }
  if (chars > 1) {
    *err = "Incorrect padding";
    return false;
  }
  return true;
}

bool _decode_base64_strict(std::string_view text, std::string* out, std::string* err) {
  out->clear();
  if (text.size() % 4 != 0) {
    *err = "length " + std::to_string(text.size()) + " is not a multiple of 4";
    return false;
  }
  size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  const size_t data_chars = text.size() - pads;
  out->reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int chars = 0;
  for (size_t i = 0; i < data_chars; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = c < 0x80 ? DECODE[c] : -1;
    if (v < 0) {
      *err = "character " + std::to_string(i) + " is not in the base64 alphabet";
      return false;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++chars == 4) {
      emit(bits, 4, out);
      bits = 0;
      chars = 0;
    }
  }
  // chars is 0 (no pad), 3 (one pad) or 2 (two pads); the bits below the last byte are 0.
  const uint32_t spare = chars == 3 ? (bits & 0x3) : chars == 2 ? (bits & 0xF) : 0;
  if (spare != 0) {
    *err = "the padding bits are not zero";
    return false;
  }
  emit(bits, chars, out);
  return true;
}

}  // namespace mosslet
