#include "ai/ai_text.h"

namespace mosslet::ai {

namespace {

// Decodes the code point at s[*pos] and advances *pos; a byte that starts no valid
// sequence is returned as itself and skipped alone.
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

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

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

std::string trim(std::string_view s) {
  size_t begin = s.size();
  size_t end = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t at = pos;
    if (!is_white_space(next_code_point(s, &pos))) {
      if (begin == s.size()) begin = at;
      end = pos;
    }
  }
  if (begin >= end) return std::string();
  return std::string(s.substr(begin, end - begin));
}

size_t code_point_length(std::string_view s) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    next_code_point(s, &pos);
    ++n;
  }
  return n;
}

std::string take_code_points(std::string_view s, size_t max_chars) {
  size_t pos = 0;
  for (size_t count = 0; pos < s.size() && count < max_chars; ++count) next_code_point(s, &pos);
  return std::string(s.substr(0, pos));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string coerce_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : std::string();
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return value.get<double>() == 0.0 ? std::string() : dump(value);
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty() ? std::string() : dump(value);
    default:
      return std::string();
  }
}

std::string text_form(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return dump(value);
}

}  // namespace mosslet::ai
