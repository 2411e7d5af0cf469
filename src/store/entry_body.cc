#include "store/entry_body.h"

#include <cstring>

#include "base/text.h"

namespace mosslet {

namespace {

void append_utf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool decode_json_string(std::string_view raw, std::string* out, bool* plain) {
  bool only_plain = true;
  out->clear();
  out->reserve(raw.size());
  size_t at = 0;
  while (at < raw.size()) {
    const void* slash = std::memchr(raw.data() + at, '\\', raw.size() - at);
    const size_t run_end = slash ? static_cast<size_t>(static_cast<const char*>(slash) - raw.data()) : raw.size();
    out->append(raw.data() + at, run_end - at);
    if (run_end == raw.size()) break;
    if (run_end + 1 >= raw.size()) return false;
    const char kind = raw[run_end + 1];
    at = run_end + 2;
    switch (kind) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/':
        out->push_back('/');
        only_plain = false;
        break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        if (at + 4 > raw.size()) return false;
        uint32_t cp = 0;
        for (size_t i = 0; i < 4; ++i) {
          const int v = hex_digit(raw[at + i]);
          if (v < 0) return false;
          cp = (cp << 4) | static_cast<uint32_t>(v);
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        if (cp >= 0x20) only_plain = false;
        append_utf8(cp, out);
        at += 4;
        break;
      }
      default:
        return false;
    }
  }
  if (plain != nullptr) *plain = only_plain;
  return true;
}

std::string EntryBody::text() const {
  std::string scratch;
  const std::string_view v = view(&scratch);
  if (v.data() == scratch.data()) return scratch;
  return std::string(v);
}

std::string_view EntryBody::view(std::string* scratch) const {
  if (!map_) return owned_;
  const std::string_view raw = map_->view(offset_, length_);
  std::string_view out = raw;
  if (escapes_ != Escapes::None) {
    if (!decode_json_string(raw, scratch)) scratch->clear();
    out = *scratch;
  }
  // Read first, then asked: a read that met a cut-short file saw zeros.
  if (map_->damaged()) {
    scratch->clear();
    return *scratch;
  }
  return out;
}

}  // namespace mosslet
