/*
 * Turns loosely typed JSON values into the fixed fields of a note record, and a record into its
 * log line. _build_record passes request values through the normalisers, and encode_record
 * serialises the result by way of to_json. The text normalisers coerce first, then clean white
 * space, and cut last where a field has a cap, counting code points so that no character is split.
 * derive_title stands apart and works on a note's body. Nothing is kept between calls.
 */
#include "store/note_record.h"

#include <algorithm>

namespace mosslet {

// The order of these assignments is the key order of the log line, so moving one changes the
// format.
Json NoteRecord::to_json() const {
  Json j = Json::object();
  j["type"] = type;
  j["id"] = id;
  j["created_at"] = created_at;
  j["updated_at"] = updated_at;
  j["title"] = title;
  j["source"] = source;
  j["content"] = content;
  j["deleted"] = deleted;
  j["ai_summary"] = ai_summary;
  j["content_type"] = content_type;
  j["origin_url"] = origin_url;
  return j;
}

std::string encode_record(const NoteRecord& record) {
  std::string line = dump_json(record.to_json());
  line.push_back('\n');
  return line;
}

// The cut comes after the trim, so a capped title may end in a space: "abc def" with a cap of 4
// gives "abc ".
std::string _normalize_title_input(const Json& value, size_t max_len) {
  return take_code_points(trim(collapse_white_space(coerce_text(value))), max_len);
}

std::string _normalize_ai_summary_input(const Json& value) {
  return trim(unify_line_ends(coerce_text(value)));
}

std::string _normalize_content_type_input(const Json& value) {
  return take_code_points(trim(coerce_text(value)), CONTENT_TYPE_MAX);
}

// Any other scheme gives the empty text instead of an error. The scheme test ignores case, but the
// text keeps its own.
std::string _normalize_origin_url(const Json& value, size_t max_len) {
  std::string text = trim(coerce_text(value));
  if (text.empty()) return text;
  if (!starts_with_ascii_ci(text, "http://") && !starts_with_ascii_ci(text, "https://")) {
    return std::string();
  }
  return take_code_points(text, max_len);
}

// A lone text counts as a list of one; null, numbers and objects give an empty list.
std::vector<std::string> _normalize_source_list(const Json& values) {
  std::vector<std::string> out;
  if (values.is_string()) {
    std::string t = trim(values.get_ref<const std::string&>());
    if (!t.empty()) out.push_back(std::move(t));
    return out;
  }
  if (!values.is_array()) return out;
  out.reserve(values.size());
  for (const Json& element : values) {
    // Whole numbers count by their digits here, 0 included.
    out.push_back(element.is_number_integer() ? element.dump() : coerce_text(element));
  }
  return _normalize_source_texts(std::move(out));
}

std::vector<std::string> _normalize_source_texts(std::vector<std::string> texts) {
  size_t kept = 0;
  for (std::string& t : texts) {
    const std::string_view core = trim_view(t);
    if (core.empty()) continue;
    // core points into t, so its bytes are copied out before t is overwritten.
    if (core.size() != t.size()) t = std::string(core);
    // Closes the gaps left by dropped texts in place. The address test avoids moving a string onto
    // itself, which could lose its content.
    if (&texts[kept] != &t) texts[kept] = std::move(t);
    ++kept;
  }
  texts.resize(kept);
  // Byte order of UTF-8 equals code-point order.
  std::sort(texts.begin(), texts.end());
  // unique removes only neighbours that are equal, so it relies on the sort: b, a, b becomes a, b,
  // b and then a, b.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

namespace {

bool is_title_marker(char c) {
  return c == '#' || c == '-' || c == '*' || c == '>' || c == '`' || c == ' ' || c == '\t';
}

bool is_sentence_end(char32_t cp) {
  return cp == U'。' || cp == U'！' || cp == U'？' || cp == '.' || cp == '!' || cp == '?';
}

}  // namespace

std::string derive_title(std::string_view text, size_t max_len) {
  size_t pos = 0;
  while (pos <= text.size()) {
    // Cut one line (CR LF counts as one break).
    size_t start = pos;
    size_t end = text.size();
    // One past the end, so that a last line without a break ends the outer loop.
    size_t next = text.size() + 1;
    size_t p = pos;
    while (p < text.size()) {
      size_t at = p;
      char32_t cp = next_code_point(text, &p);
      if (is_line_break(cp)) {
        end = at;
        next = p;
        if (cp == '\r' && p < text.size() && text[p] == '\n') next = p + 1;
        break;
      }
    }
    pos = next;
    std::string line = trim(text.substr(start, end - start));
    if (line.empty()) continue;
    while (!line.empty() && is_title_marker(line[0])) line = trim(std::string_view(line).substr(1));
    // A line of markers alone, such as "---", gives no title, and the search goes on to the next
    // line.
    if (line.empty()) continue;
    line = collapse_white_space(line);
    size_t q = 0;
    while (q < line.size()) {
      char32_t cp = next_code_point(line, &q);
      if (is_sentence_end(cp)) {
        // q already stands after the end mark, so the mark stays: "version 1.2 released" gives
        // "version 1.".
        line.resize(q);
        break;
      }
    }
    return take_code_points(line, max_len);
  }
  return std::string();
}

std::string derive_title(const Json& markdown_text, size_t max_len) {
  return derive_title(std::string_view(coerce_text(markdown_text)), max_len);
}

// Action, id and both times are stored as given; they are checked when the line is read back, in
// _normalize_record.
NoteRecord _build_record(std::string_view action, std::string_view rid, int64_t created_at,
                         int64_t updated_at, const Json& title, const Json& source,
                         const Json& content, bool deleted, const Json& ai_summary,
                         const Json& content_type, const Json& origin_url) {
  NoteRecord r;
  r.type = std::string(action);
  r.id = std::string(rid);
  r.created_at = created_at;
  r.updated_at = updated_at;
  r.title = coerce_text(title);
  r.source = _normalize_source_list(source);
  r.content = coerce_text(content);
  r.deleted = deleted;
  r.ai_summary = _normalize_ai_summary_input(ai_summary);
  r.content_type = _normalize_content_type_input(content_type);
  r.origin_url = _normalize_origin_url(origin_url);
  return r;
}

}  // namespace mosslet
