/*
 * Treats strings as UTF-8 bytes and decodes them where a rule depends on the character.
 * next_code_point is the shared cursor: trimming, cutting, collapsing and line splitting move a
 * byte position through it and then copy slices of the original bytes, so nothing is re-encoded.
 * On the JSON side, parse_json repairs lone surrogate escapes before parsing and limits nesting,
 * while coerce_text and dump_json turn values back into text. Unreadable JSON comes back as
 * nullopt, but a value that cannot be encoded throws.
 */
#include "base/text.h"

#include <cstdio>
#include <stdexcept>

namespace mosslet {

bool is_white_space(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  if (cp >= 0x1C && cp <= 0x20) return true;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII; leads above F4
    // would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The shortest-form and range checks need the decoded value: E0 80 80 gives 0, below 0x800,
    // and F4 90 80 80 gives 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

// Needs *pos < s.size(), which is not checked. The lead byte sets the length and each following
// byte adds six bits: C3 A9 gives 3 * 64 + 0x29 = 0xE9 and moves *pos by 2. Every path moves *pos
// by at least one, so loops built on it end.
char32_t next_code_point(std::string_view s, size_t* pos) {
  const auto c = static_cast<unsigned char>(s[*pos]);
  size_t len = 1;
  char32_t cp = c;
  if (c >= 0xC0 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF7) {
    len = 4;
    cp = c & 0x07;
  }
  if (len > 1) {
    if (*pos + len > s.size()) {
      ++*pos;
      return c;
    }
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[*pos + k]);
      if ((cc & 0xC0) != 0x80) {
        ++*pos;
        return c;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
  }
  *pos += len;
  return cp;
}

std::string_view trim_view(std::string_view s) {
  size_t begin = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    if (!is_white_space(next_code_point(s, &pos))) {
      begin = at;
      break;
    }
    // If the loop runs out, begin equals the size, which marks a text of white space alone.
    begin = pos;
  }
  if (begin >= s.size()) return std::string_view();
  // Scan back from the end over white space.
  size_t end = s.size();
  while (end > begin) {
    size_t k = end - 1;
    while (k > begin && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t p = k;
    if (!is_white_space(next_code_point(s, &p))) break;
    end = k;
  }
  return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

size_t code_point_length(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so C3 A9 counts as one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string take_code_points(std::string_view s, size_t max_chars) {
  size_t pos = 0;
  size_t count = 0;
  while (pos < s.size() && count < max_chars) {
    next_code_point(s, &pos);
    ++count;
  }
  return std::string(s.substr(0, pos));
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  bool in_space = false;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t cp = next_code_point(s, &pos);
    if (is_white_space(cp)) {
      // The first character of a run writes the space and the rest write nothing, so a tab and two
      // spaces become one space.
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.append(s.substr(at, pos - at));
      in_space = false;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::string unify_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a pair already written as one; CR CR LF therefore gives two line ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_line_break(char32_t cp) {
  switch (cp) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t cp = next_code_point(text, &pos);
    if (!is_line_break(cp)) {
      current.append(text.substr(at, pos - at));
      continue;
    }
    // The LF belongs to the break just read; left in place, it would add an empty line.
    if (cp == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    lines.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    current.clear();
  }
  // A text ending in a break adds no extra line: "a\n" gives one line, and "\n\n" gives two empty
  // ones.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::optional<bool> parse_bool_word(std::string_view text) {
  static const char* const TRUE_WORDS[] = {"true", "1", "yes", "on", "t", "y"};
  static const char* const FALSE_WORDS[] = {"false", "0", "no", "off", "f", "n"};
  // The whole text must match, as nothing is trimmed: "YES" is true, but " yes" gives nullopt.
  const std::string word = ascii_lower(text);
  for (const char* w : TRUE_WORDS) {
    if (word == w) return true;
  }
  for (const char* w : FALSE_WORDS) {
    if (word == w) return false;
  }
  return std::nullopt;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere without advancing, so the loop below would not end.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on in the original text, so inserted text is not scanned again: replacing
    // "a" by "aa" in "aa" gives "aaaa".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string coerce_text(const Json* value) {
  if (value == nullptr) return std::string();
  switch (value->type()) {
    case Json::value_t::null:
      return std::string();
    case Json::value_t::string:
      return value->get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value->get<bool>() ? "true" : std::string();
    case Json::value_t::number_integer:
      return value->get<int64_t>() == 0 ? std::string() : std::to_string(value->get<int64_t>());
    case Json::value_t::number_unsigned:
      return value->get<uint64_t>() == 0 ? std::string() : std::to_string(value->get<uint64_t>());
    case Json::value_t::number_float:
      return value->get<double>() == 0.0 ? std::string() : value->dump();
    case Json::value_t::array:
    case Json::value_t::object:
      // Encoding throws std::runtime_error on invalid UTF-8 inside the container, whereas a plain
      // string is returned unchecked.
      return value->empty() ? std::string() : dump_json(*value);
    default:
      return std::string();
  }
}

const Json* find_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  // Points into object, so it must not be used after the object is destroyed or gains or loses
  // members.
  return &*it;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// The code unit of the \uXXXX escape at text[pos], or -1 when no such escape starts there.
int escaped_unit(std::string_view text, size_t pos) {
  // The length check also covers a pos past the end, so the caller may probe directly behind an
  // escape.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int h = hex_digit(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  size_t i = text.find('\\');
  while (i != std::string_view::npos) {
    const int unit = escaped_unit(text, i);
    if (!is_high_surrogate(unit) && !is_low_surrogate(unit)) {
      // Any other escape, \\ included: its second character can't start another one.
      i = text.find('\\', i + 2);
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
      i = text.find('\\', i + 12);
      continue;
    }
    if (!changed) {
      out.reserve(text.size() + 4);
      changed = true;
    }
    out.append(text.substr(copied, i - copied));
    out.append("\\uFFFD");
    // Moves past the lone half alone, so an escape right behind it is still judged by itself.
    copied = i + 6;
    i = text.find('\\', copied);
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<Json> parse_json(std::string_view text, int max_depth) {
  const std::optional<std::string> repaired = replace_lone_surrogate_escapes(text);
  // text now views the string held by repaired, which must outlive the parse.
  if (repaired) text = *repaired;
  int depth = 0;
  bool too_deep = false;
  Json::parser_callback_t guard = [&](int d, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      depth = d;
      // The outermost container has d = 0, so with max_depth 2 [[1]] passes and [[[1]]] is
      // refused.
      if (d >= max_depth) too_deep = true;
    }
    return !too_deep;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/true);
    // A false result from the guard discards values without raising an error, so the flag decides
    // here.
    if (too_deep) return std::nullopt;
    return value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::string dump_json(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("cannot encode JSON: ") + e.what());
  }
}

std::string megabytes_one_decimal(uint64_t bytes) {
  char buf[64];
  // Rounded by the format: 1572864 bytes give "1.5", and 100000 bytes, about 0.095, give "0.1".
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace mosslet
