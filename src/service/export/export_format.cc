// Naming, front matter and picture references of exported notes.
//
// The front matter is written as YAML that any editor reads, but read back by a small
// parser of its own: one "key: value" per line, values double-quoted (YAML escapes),
// single-quoted, plain, or a sequence (flow "[a, b]" or block "- a" lines). That is what
// this program writes and what an editor that re-saves the file is likely to leave;
// anything beyond it (multi-line scalars, anchors) is refused with a reason.

#include "service/export/export_format.h"

#include <time.h>

#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "service/images/image_files.h"

namespace mosslet {

namespace {

// Code points that never go into a slug: punctuation and symbol blocks, emoji, private
// use, variation selectors and specials. Letters of every script, digits and combining
// marks stay.
bool is_slug_separator(char32_t cp) {
  // Capital ASCII letters count as separators here, so the caller must lower-case first, as
  // _title_slug does.
  if (cp < 0x80) return !((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'));
  if (is_white_space(cp)) return true;
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the accented Latin
  // letters.
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return true;  // C1 controls, Latin-1 signs
  if (cp >= 0x2000 && cp <= 0x2BFF) return true;  // punctuation, arrows, maths, shapes, dingbats
  if (cp >= 0x2E00 && cp <= 0x2E7F) return true;  // supplemental punctuation
  if (cp >= 0x3000 && cp <= 0x303F) return cp != 0x3005;  // CJK punctuation (々 is a letter)
  if (cp >= 0xE000 && cp <= 0xF8FF) return true;  // private use
  if (cp >= 0xFE00 && cp <= 0xFE6F) return true;  // variation selectors, CJK compatibility forms
  // The gaps between these four ranges are the full-width digits and Latin letters, which stay in
  // the slug.
  if ((cp >= 0xFF00 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) ||
      (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65)) {
    return true;  // full-width punctuation
  }
  // Above 0xFFFF only the two listed ranges are separators, so rarer CJK ideographs, such as those
  // from 0x20000 on, are kept.
  if (cp >= 0xFFF0) return cp <= 0xFFFF || (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0xE0000 && cp <= 0xE0FFF);
  return false;
}

// Writes only the low 16 bits, so it suits code points up to 0xFFFF; what _yaml_quote escapes
// through it lies within that. The six characters and the closing NUL fit the buffer.
void append_hex4(std::string* out, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", v & 0xFFFFu);
  out->append(buf);
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March,
// which puts the leap day at the end of the year. For 1970-01-01: y becomes 1969, era 4, yoe 369,
// doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down. January of
  // year 0 becomes y = -1, which must land in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month is renumbered so that March is 0 and February 11; adding -3 to an unsigned value
  // wraps round to the right result. April 1 gives (153 * 1 + 2) / 5 + 1 - 1 = 31, the length of
  // March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Takes exactly count digits. *pos and *out change only on success, and the callers ask for at
// most four digits, so the int cannot overflow.
bool read_digits(std::string_view s, size_t* pos, size_t count, int* out) {
  if (*pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += count;
  *out = v;
  return true;
}

bool expect(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight digits, the longest escape, just fill 32 bits. Whether the value is a real code point is
// left to the caller to check.
bool read_hex(std::string_view s, size_t* pos, size_t count, char32_t* out) {
  if (*pos + count > s.size()) return false;
  char32_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    const int h = hex_value(s[*pos + i]);
    if (h < 0) return false;
    v = v * 16 + static_cast<char32_t>(h);
  }
  *pos += count;
  *out = v;
  return true;
}

// After a quoted scalar: nothing, or blanks and a comment.
bool only_comment_after(std::string_view rest) {
  // Text after the closing quote, as in "a" b, makes the whole value unreadable instead of being
  // dropped.
  const std::string_view t = trim_view(rest);
  return t.empty() || t[0] == '#';
}

// A double-quoted scalar starting at s[*pos] == '"'; *pos ends after the closing quote.
std::optional<std::string> read_double_quoted(std::string_view s, size_t* pos) {
  std::string out;
  size_t i = *pos + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      *pos = i + 1;
      if (!is_valid_utf8(out)) return std::nullopt;
      return out;
    }
    // Bytes are copied one at a time; the parts of a multi-byte UTF-8 character are never equal to
    // an ASCII quote or backslash, so none is taken for one.
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // In YAML a backslash at the end of a line joins it to the next. Values here end with their
    // line, so it is refused.
    if (++i >= s.size()) return std::nullopt;
    const char e = s[i++];
    char32_t cp = 0;
    // The cases that use continue have already written their character and go on with the loop.
    // Those that use break have only set cp, which must still pass the range check below the
    // switch.
    switch (e) {
      case '0': out.push_back('\0'); continue;
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 't': case '\t': out.push_back('\t'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'v': out.push_back('\v'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'r': out.push_back('\r'); continue;
      case 'e': out.push_back('\x1B'); continue;
      case ' ': case '"': case '/': case '\\': out.push_back(e); continue;
      case 'N': append_code_point(&out, 0x85); continue;
      case '_': append_code_point(&out, 0xA0); continue;
      case 'L': append_code_point(&out, 0x2028); continue;
      case 'P': append_code_point(&out, 0x2029); continue;
      // The two digits name a code point, not a raw byte: \xE9 stands for U+00E9.
      case 'x': if (!read_hex(s, &i, 2, &cp)) return std::nullopt; break;
      case 'U': if (!read_hex(s, &i, 8, &cp)) return std::nullopt; break;
      case 'u': {
        if (!read_hex(s, &i, 4, &cp)) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // a surrogate pair, as JSON writes it
          char32_t low = 0;
          if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
          i += 2;
          if (!read_hex(s, &i, 4, &low) || low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        break;
      }
      default: return std::nullopt;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
    append_code_point(&out, cp);
  }
  return std::nullopt;  // not closed on this line
}

// Backslashes are ordinary characters in this form; the only escape is a doubled quote, so 'It''s'
// reads as It's. On success *pos ends after the closing quote, and a value not closed on its line
// gives nullopt.
std::optional<std::string> read_single_quoted(std::string_view s, size_t* pos) {
  std::string out;
  size_t i = *pos + 1;
  while (i < s.size()) {
    if (s[i] == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      *pos = i + 1;
      return out;
    }
    out.push_back(s[i++]);
  }
  return std::nullopt;
}

// A plain scalar: up to " #" (a comment) and, inside a flow sequence, to "," or "]".
std::string read_plain(std::string_view s, size_t* pos, bool in_flow) {
  size_t i = *pos;
  while (i < s.size()) {
    if (in_flow && (s[i] == ',' || s[i] == ']')) break;
    // The mark starts a comment only after a blank, so a#b is kept whole while "plain words # x"
    // ends before the mark, and trim then removes the blank.
    if (s[i] == '#' && i > *pos && (s[i - 1] == ' ' || s[i - 1] == '\t')) break;
    ++i;
  }
  std::string out = trim(s.substr(*pos, i - *pos));
  *pos = i;
  // YAML's plain words for null become an empty text. The quoted forms do not pass through here,
  // so a title written as "null" keeps its four letters.
  if (out == "~" || out == "null" || out == "Null" || out == "NULL") out.clear();
  return out;
}

// One scalar value (the rest of a "key: value" line).
std::optional<std::string> read_scalar(std::string_view value) {
  // Expects a value without blanks at its ends; its first character decides the form. An empty
  // value is an empty text, not a failure.
  size_t pos = 0;
  if (value.empty()) return std::string();
  if (value[0] == '"' || value[0] == '\'') {
    auto out = value[0] == '"' ? read_double_quoted(value, &pos) : read_single_quoted(value, &pos);
    if (!out || !only_comment_after(value.substr(pos))) return std::nullopt;
    return out;
  }
  if (value[0] == '|' || value[0] == '>' || value[0] == '&' || value[0] == '*' || value[0] == '!') {
    return std::nullopt;  // block scalars, anchors, tags: not what an export holds
  }
  return read_plain(value, &pos, false);
}

// A flow sequence "[a, "b"]".
std::optional<std::vector<std::string>> read_flow_sequence(std::string_view value) {
  // The caller has checked that value[0] is '[', so reading starts after it.
  std::vector<std::string> items;
  size_t pos = 1;
  auto skip_blanks = [&] {
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
  };
  skip_blanks();
  // The empty list is handled before the loop, which would otherwise read an empty plain item in
  // front of the bracket.
  if (pos < value.size() && value[pos] == ']') {
    ++pos;
    if (!only_comment_after(value.substr(pos))) return std::nullopt;
    return items;
  }
  while (pos < value.size()) {
    skip_blanks();
    std::optional<std::string> item;
    if (pos < value.size() && value[pos] == '"') {
      item = read_double_quoted(value, &pos);
    } else if (pos < value.size() && value[pos] == '\'') {
      item = read_single_quoted(value, &pos);
    } else {
      item = read_plain(value, &pos, true);
    }
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    skip_blanks();
    // The line ended before the closing bracket. Sequences spread over several lines are refused.
    if (pos >= value.size()) return std::nullopt;
    if (value[pos] == ',') {
      ++pos;
      continue;
    }
    // After an item only a comma or the closing bracket may follow, so ["a" b] does not read.
    if (value[pos] != ']') return std::nullopt;
    ++pos;
    if (!only_comment_after(value.substr(pos))) return std::nullopt;
    return items;
  }
  return std::nullopt;
}

std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Blanks are dropped at the end of the line only: "--- " is a fence, but an indented one is not.
bool is_fence(std::string_view line, std::string_view fence) {
  line = strip_cr(line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line == fence;
}

}  // namespace

// A separator only marks a dash as owed; it is written when the next kept character arrives. That
// folds a run of separators into one dash and leaves none at the end. kept counts characters, not
// bytes, so the limit never cuts a UTF-8 sequence in half.
std::string _title_slug(std::string_view title) {
  std::string out;
  size_t kept = 0;
  bool pending_dash = false;
  size_t pos = 0;
  while (pos < title.size() && kept < EXPORT_SLUG_MAX) {
    char32_t cp = next_code_point(title, &pos);
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    if (is_slug_separator(cp)) {
      // Separators before the first kept character owe nothing, so the slug cannot begin with a
      // dash.
      pending_dash = !out.empty();
      continue;
    }
    if (pending_dash) {
      out.push_back('-');
      ++kept;
      pending_dash = false;
      // The dash may itself take the last place. With 59 letters, a blank and "bc" it becomes the
      // 60th character, the loop stops, and the trim below removes it, leaving 59.
      if (kept >= EXPORT_SLUG_MAX) break;
    }
    append_code_point(&out, cp);
    ++kept;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// The name ends in ".md" whatever the note holds, and _unique_export_file_name relies on that when
// it cuts three characters off.
std::string _export_file_name(const NoteRecord& note) {
  const std::string title = note.title.empty() ? derive_title(std::string_view(note.content)) : note.title;
  const std::string slug = _title_slug(title);
  std::string id_part = _title_slug(take_code_points(note.id, 8));
  std::string name = unix_to_date_prefix(note.created_at);
  if (!slug.empty()) name += "-" + slug;
  if (!id_part.empty()) name += "-" + id_part;
  return name + ".md";
}

std::string _unique_export_file_name(const NoteRecord& note, std::set<std::string>* taken) {
  const std::string base = _export_file_name(note);
  std::string name = base;
  for (int n = 2; taken->count(ascii_lower(name)) != 0; ++n) {
    // Each try starts again from base, so the third note gets "-3" and not "-2-3".
    name = base.substr(0, base.size() - 3) + "-" + std::to_string(n) + ".md";
  }
  taken->insert(ascii_lower(name));
  return name;
}

// Copies the body in stretches: copied marks how far it has gone into out, and only the prefix of
// an accepted target is replaced. In "x ![p](/images/b.png) y" the target starts at 7 and the name
// at 15, so out takes the first seven bytes and "images/", and the rest follows from 15. Targets
// that are not accepted are left in place and go along with the next stretch.
std::string _relative_image_refs(std::string_view body, std::set<std::string>* names) {
  static constexpr std::string_view PREFIXES[] = {"./images/", "/images/", "images/"};
  std::string out;
  out.reserve(body.size());
  size_t copied = 0;
  size_t at = 0;
  while ((at = body.find("](", at)) != std::string_view::npos) {
    size_t target = at + 2;
    at = target;
    if (target < body.size() && body[target] == '<') ++target;
    // The three prefixes begin with different characters, so at most one can match; once one has,
    // the loop ends whether or not the name is accepted.
    for (std::string_view prefix : PREFIXES) {
      // compare throws for a start beyond the end. target is at most body.size(), because both
      // characters of "](" were found and '<' is stepped over only where it is present.
      if (body.compare(target, prefix.size(), prefix) != 0) continue;
      const size_t name_start = target + prefix.size();
      size_t end = name_start;
      while (end < body.size() && std::string_view(") \t\r\n>/?#\"'").find(body[end]) == std::string_view::npos) {
        ++end;
      }
      // The scan also stops at '/', '?', '#' and quotes, but those mean the target is more than a
      // plain file name. images/i.png?x=1 stops at '?' and stays as it was, as does a target cut
      // off by the end of the body.
      if (end >= body.size() || std::string_view(") \t\r\n>").find(body[end]) == std::string_view::npos) break;
      const std::string name(body.substr(name_start, end - name_start));
      if (!_is_plain_file_name(name)) break;
      if (names != nullptr) names->insert(name);
      out.append(body.substr(copied, target - copied));
      out.append("images/");
      copied = name_start;
      break;
    }
  }
  out.append(body.substr(copied));
  return out;
}

std::string _yaml_quote(std::string_view text) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t cp = next_code_point(text, &pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    // Outside YAML's printable set, or a line break to YAML 1.1: escaped.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
        cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      append_hex4(&out, static_cast<unsigned>(cp));
      continue;
    }
    // Copies the character's own bytes, so CJK text and emoji stay readable in the file.
    out.append(text.substr(start, pos - start));
  }
  out += "\"";
  return out;
}

std::string _iso_local_time(int64_t ts) { return unix_to_iso_local(ts); }

std::optional<int64_t> _parse_iso_time(std::string_view text) {
  text = trim_view(text);
  // Eighteen digits at most keep stoll within int64_t, so it cannot throw. A bare number is always
  // taken as seconds, even one like 20260225.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos && text.size() <= 18) {
    return std::stoll(std::string(text));  // plain Unix seconds
  }
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, &pos, 4, &year) || !expect(text, &pos, '-') || !read_digits(text, &pos, 2, &month) ||
      !expect(text, &pos, '-') || !read_digits(text, &pos, 2, &day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, &pos, 2, &hour) || !expect(text, &pos, ':') || !read_digits(text, &pos, 2, &minute) ||
      !expect(text, &pos, ':') || !read_digits(text, &pos, 2, &second)) {
    return std::nullopt;
  }
  // The month is checked before it is passed to days_in_month. A leap second, written as 60, is
  // refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == '.') {  // a fraction of a second, dropped
    ++pos;
    const size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits) return std::nullopt;
  }
  int64_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh = 0, om = 0;
    if (!read_digits(text, &pos, 2, &oh)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') ++pos;
    // The minutes may be left out: "+08" is read as eight hours.
    if (pos < text.size() && !read_digits(text, &pos, 2, &om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;  // a time without its offset names no moment
  }
  if (pos != text.size()) return std::nullopt;
  const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // Local time is ahead of UTC by the offset, so the offset is subtracted. 14:30:05+08:00 is 52205
  // - 28800 = 23405 seconds into the day, which is 06:30:05 UTC.
  return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string _export_note_text(const NoteRecord& note) {
  std::string out = "---\n";
  out += "id: " + _yaml_quote(note.id) + "\n";
  out += "title: " + _yaml_quote(note.title) + "\n";
  out += "created: " + _iso_local_time(note.created_at) + "\n";
  out += "updated: " + _iso_local_time(note.updated_at) + "\n";
  out += "source: [";
  for (size_t i = 0; i < note.source.size(); ++i) out += (i ? ", " : "") + _yaml_quote(note.source[i]);
  out += "]\n";
  out += "summary: " + _yaml_quote(note.ai_summary) + "\n";
  out += "origin_url: " + _yaml_quote(note.origin_url) + "\n";
  out += "content_type: " + _yaml_quote(note.content_type) + "\n";
  out += "---\n";
  // Nothing is added after the body, so _parse_export_note can take all that follows the closing
  // fence as the content.
  out += _relative_image_refs(note.content, nullptr);
  return out;
}

// Reads the front matter line by line into optional fields, checks the required ones after the
// closing fence, and takes the rest of the text as the body. *reason is written only on failure.
std::optional<NoteRecord> _parse_export_note(std::string_view text, std::string* reason) {
  auto fail = [reason](std::string why) -> std::optional<NoteRecord> {
    *reason = std::move(why);
    return std::nullopt;
  };
  if (!is_valid_utf8(text)) return fail("not UTF-8 text");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos || !is_fence(text.substr(0, nl), "---")) return fail("no front matter");
  size_t pos = nl + 1;

  // An unset optional means the key was missing. That matters for created, while a missing title,
  // summary, origin_url or content_type simply becomes empty.
  std::optional<std::string> id, title, created, updated, summary, origin_url, content_type;
  std::optional<std::vector<std::string>> source;
  bool closed = false;
  std::string list_key;  // a key whose block sequence ("- item" lines) is being read
  while (pos < text.size()) {
    nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = strip_cr(text.substr(pos, end - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (is_fence(line, "---") || is_fence(line, "...")) {
      closed = true;
      break;
    }
    const std::string_view t = trim_view(line);
    if (t.empty() || t[0] == '#') continue;
    // Stands before the key test, which refuses lines that begin with a blank, so indented items
    // are accepted too. Blank and comment lines between items do not end the list.
    if (!list_key.empty() && (t == "-" || t.substr(0, 2) == "- ")) {
      auto item = read_scalar(trim_view(t.substr(1)));
      if (!item) return fail("the value of " + list_key + " does not read");
      if (list_key == "source") source->push_back(std::move(*item));
      continue;
    }
    list_key.clear();
    const size_t colon = line.find(':');
    // The colon must be followed by a blank or the line's end, so "a:b" is not a key. t is not
    // empty here, so line[0] exists.
    if (colon == std::string_view::npos || line[0] == ' ' || line[0] == '\t' ||
        (colon + 1 < line.size() && line[colon + 1] != ' ' && line[colon + 1] != '\t')) {
      return fail("front matter line does not read: " + std::string(take_code_points(line, 60)));
    }
    const std::string key(trim_view(line.substr(0, colon)));
    const std::string_view value = trim_view(line.substr(colon + 1));
    if (key == "source") {
      if (value.empty()) {
        // An empty list is set at once: items may follow, and push_back needs a vector to exist.
        // With no items the list stays empty.
        source.emplace();
        list_key = key;
        continue;
      }
      auto items = value[0] == '[' ? read_flow_sequence(value) : std::nullopt;
      // A value that opens with '[' and fails as a sequence must not be retried as a plain text,
      // or a broken list would turn into one odd source.
      if (!items && value[0] != '[') {
        auto one = read_scalar(value);
        if (one) items = std::vector<std::string>{*one};
      }
      if (!items) return fail("the value of source does not read");
      source = std::move(items);
      continue;
    }
    // A key given twice keeps its last value.
    std::optional<std::string>* slot = key == "id"             ? &id
                                       : key == "title"        ? &title
                                       : key == "created"      ? &created
                                       : key == "updated"      ? &updated
                                       : key == "summary"      ? &summary
                                       : key == "origin_url"   ? &origin_url
                                       : key == "content_type" ? &content_type
                                                               : nullptr;
    if (slot == nullptr) continue;  // a key an editor added
    auto scalar = read_scalar(value);
    if (!scalar) return fail("the value of " + key + " does not read");
    *slot = std::move(*scalar);
  }
  if (!closed) return fail("the front matter is not closed by a line ---");
  const std::string note_id = id ? trim(*id) : std::string();
  if (note_id.empty()) return fail("no id in the front matter");
  if (!created) return fail("no created time in the front matter");
  const std::optional<int64_t> created_at = _parse_iso_time(*created);
  // Zero and negative times are refused, so 1970-01-01T00:00:00Z is not accepted as a creation
  // time.
  if (!created_at || *created_at <= 0) return fail("created is not a time: " + *created);
  int64_t updated_at = *created_at;
  if (updated && !trim(*updated).empty()) {
    const std::optional<int64_t> parsed = _parse_iso_time(*updated);
    if (!parsed) return fail("updated is not a time: " + *updated);
    // An update time before the creation time is raised to it, so the record never has updated_at
    // below created_at.
    updated_at = std::max(*parsed, *created_at);
  }
  Json sources = Json::array();
  if (source) {
    for (auto& s : *source) sources.push_back(std::move(s));
  }
  return _build_record("create", note_id, *created_at, updated_at, Json(title.value_or("")), sources,
                       Json(std::string(text.substr(pos))), false, Json(summary.value_or("")),
                       Json(content_type.value_or("")), Json(origin_url.value_or("")));
}

}  // namespace mosslet
