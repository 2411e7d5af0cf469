/*
 * Turns the bytes of a JSON string, as they lie in the log, into text. decode_json_string and
 * json_string_is walk the input the same way: take a run without backslashes whole, then one
 * escape through decode_escape; the first builds the text, the second compares as it goes.
 * EntryBody uses the decoder only for bodies marked as holding escapes.
 */
#include "store/entry_body.h"

#include <cstring>

#include "base/text.h"

namespace mosslet {

namespace {

// Decodes the escape at raw[*at] (just past its backslash) into out, advancing *at past it.
// Returns the number of bytes written (1 to 3), or 0 for a malformed escape or a \u escape
// of a surrogate half. Clears *plain for an escape our writer never makes.
size_t decode_escape(std::string_view raw, size_t* at, char out[3], bool* plain) {
  if (*at >= raw.size()) return 0;
  const char kind = raw[(*at)++];
  switch (kind) {
    case '"': out[0] = '"'; return 1;
    case '\\': out[0] = '\\'; return 1;
    case '/':
      *plain = false;
      out[0] = '/';
      return 1;
    case 'b': out[0] = '\b'; return 1;
    case 'f': out[0] = '\f'; return 1;
    case 'n': out[0] = '\n'; return 1;
    case 'r': out[0] = '\r'; return 1;
    case 't': out[0] = '\t'; return 1;
    case 'u': {
      if (*at + 4 > raw.size()) return 0;
      uint32_t cp = 0;
      for (size_t i = 0; i < 4; ++i) {
        const int v = hex_digit(raw[*at + i]);
        if (v < 0) return 0;
        cp = (cp << 4) | static_cast<uint32_t>(v);
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
      *at += 4;
      if (cp >= 0x20) *plain = false;
      if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
      }
      if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
      }
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      return 3;
    }
    default:
      return 0;
  }
}

// Where the run of raw[at..] without a backslash ends.
size_t run_end(std::string_view raw, size_t at) {
  const void* slash = std::memchr(raw.data() + at, '\\', raw.size() - at);
  return slash ? static_cast<size_t>(static_cast<const char*>(slash) - raw.data()) : raw.size();
}

}  // namespace

bool decode_json_string(std::string_view raw, std::string* out, bool* plain) {
  bool only_plain = true;
  out->clear();
  // Enough for the whole result, since an escape is always longer than the bytes it stands for.
  out->reserve(raw.size());
  size_t at = 0;
  while (at < raw.size()) {
    const size_t end = run_end(raw, at);
    out->append(raw.data() + at, end - at);
    if (end == raw.size()) break;
    at = end + 1;
    char bytes[3];
    const size_t n = decode_escape(raw, &at, bytes, &only_plain);
    if (n == 0) return false;
    out->append(bytes, n);
  }
  if (plain != nullptr) *plain = only_plain;
  return true;
}

bool json_string_is(std::string_view raw, std::string_view want, bool* plain) {
  bool only_plain = true;
  size_t at = 0;
  size_t got = 0;  // bytes of `want` matched
  while (at < raw.size()) {
    const size_t end = run_end(raw, at);
    const size_t run = end - at;
    // got never exceeds want.size(), so the subtraction cannot wrap, and the length test comes
    // first to keep memcmp inside want.
    if (run > want.size() - got || std::memcmp(raw.data() + at, want.data() + got, run) != 0) return false;
    got += run;
    if (end == raw.size()) break;
    at = end + 1;
    char bytes[3];
    const size_t n = decode_escape(raw, &at, bytes, &only_plain);
    if (n == 0 || n > want.size() - got || std::memcmp(bytes, want.data() + got, n) != 0) return false;
    got += n;
  }
  // raw may have ended while only a prefix of want was matched.
  if (got != want.size()) return false;
  if (plain != nullptr) *plain = only_plain;
  return true;
}

std::string EntryBody::text() const {
  std::string scratch;
  const std::string_view v = view(&scratch);
  // Same address means view() decoded into scratch, which can be returned as it is; otherwise the
  // bytes belong to the mapping or to owned_ and are copied.
  if (v.data() == scratch.data()) return scratch;
  return std::string(v);
}

std::string_view EntryBody::read_unmapped(std::string* raw, std::string* scratch) const {
  if (!map_) return owned_;
  if (!map_->readable()) return view(scratch);
  if (!map_->read(offset_, length_, raw)) return {};
  if (escapes_ == Escapes::None) return *raw;
  // A failed decode leaves its output unspecified, so it is cleared and the body reads as empty.
  if (!decode_json_string(*raw, scratch)) scratch->clear();
  return *scratch;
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
    // Drops whatever was decoded from those zeros; the view returned is then empty.
    scratch->clear();
    return *scratch;
  }
  return out;
}

}  // namespace mosslet
