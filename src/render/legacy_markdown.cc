// Legacy Markdown log: splitting into entries, separating metadata from bodies, and the
// self-contained static preview page.
//
// Notes: an entry starts at a format 1 heading, or at a "---" line whose next line opens a
// format 2 date line or a format 3 "uuid:" header; lines before the first such marker
// form an entry of their own. Within an entry, leading blank and "---" lines are skipped,
// then header lines are consumed until the first body line; body lines are kept untrimmed.
// Nothing in an entry's text can stop the page from being built: metadata that does not
// parse as a JSON object is ignored.

#include "render/legacy_markdown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "render/entry_card.h"

namespace mosslet {

namespace {

// CALENDAR recognises a format 2 date line and, like LINK for sources, also tells whether such a
// part is already present.
constexpr std::string_view CALENDAR = "\U0001F4C5";  // 📅
constexpr std::string_view LINK = "\U0001F517";      // 🔗
constexpr std::string_view TOMBSTONE_TYPE = "Tombstone";
constexpr std::string_view EMPTY_STATE =
    "<div class=\"empty-state\">\U0001F4DD mosslet.md 为空，开始记录吧</div>";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

// A direct comparison, because std::isdigit is undefined for the negative char values that UTF-8
// bytes can have.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// s begins with "YYYY-MM-DD HH:MM" (digits checked, not the calendar).
bool starts_with_date_time(std::string_view s) {
  static constexpr std::string_view PATTERN = "0000-00-00 00:00";
  if (s.size() < PATTERN.size()) return false;
  for (size_t i = 0; i < PATTERN.size(); ++i) {
    // A '0' in the pattern takes any digit and other characters must match themselves, so
    // "2024-99-99 99:99" passes and "2024/03/01 09:15" fails at index 4.
    if (PATTERN[i] == '0' ? !is_ascii_digit(s[i]) : s[i] != PATTERN[i]) return false;
  }
  return true;
}

// A whole format 1 heading "## YYYY-MM-DD HH:MM" (t is trimmed).
bool is_heading(std::string_view t) {
  // 19 is 3 for "## " plus 16 for the date and minutes. The exact size keeps out "## 2024-03-01
  // 09:15:30", which has 22.
  return t.size() == 19 && starts_with(t, "## ") && starts_with_date_time(t.substr(3));
}

// "📅 YYYY-MM-DD HH:MM" at the start of a trimmed line (format 2).
bool opens_dated_entry(std::string_view t) {
  // The size test must come before the index: a line holding only the emoji has no byte at
  // CALENDAR.size().
  return starts_with(t, CALENDAR) && t.size() > CALENDAR.size() && t[CALENDAR.size()] == ' ' &&
         starts_with_date_time(t.substr(CALENDAR.size() + 1));
}

// "uuid: " and an id character at the start of a trimmed line (format 3).
bool opens_block_entry(std::string_view t) {
  // Seven is the six-byte prefix plus one id character. Only that first character is checked, so
  // "uuid: xyz" opens nothing while "uuid: axyz" does.
  if (!starts_with(t, "uuid: ") || t.size() < 7) return false;
  const char c = t[6];
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

// The views point into text, which must outlive them. There is at least one line: "" gives one
// empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> split_at_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

// Undoes split_at_lf: LF goes between lines, not after the last, so "a" and "" become "a\n" again.
// The result owns its bytes.
std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// The rest of t after a prefix of n ASCII characters, trimmed.
std::string rest_after(std::string_view t, size_t n) { return trim(t.substr(n)); }

}  // namespace


// Collects lines in current and turns them into an entry when the next marker or the end of the
// text comes. The marker line itself becomes the first line of the new entry, so _extract_entry
// can read it again.
std::vector<std::string> MarkdownRenderer::parse_entries(std::string_view text) {
  // Named on purpose: lines and current hold views into this string until the entries are joined
  // into copies.
  const std::string unified = unify_line_ends(text);
  const std::vector<std::string_view> lines = split_at_lf(unified);
  std::vector<std::string> entries;
  std::vector<std::string_view> current;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trim(lines[i]);
    bool starts = is_heading(t);
    // A "---" line needs a look at the line after it, since it may also be a plain rule in a body.
    // The bound keeps a "---" on the last line from reading past the end.
    if (!starts && t == "---" && i + 1 < lines.size()) {
      const std::string next = trim(lines[i + 1]);
      starts = opens_dated_entry(next) || opens_block_entry(next);
    }
    // With nothing collected yet, a marker on the very first line does not produce an empty entry
    // before it.
    if (starts && !current.empty()) {
      entries.push_back(join_lines(current));
      current.clear();
    }
    current.push_back(lines[i]);
  }
  // The last line is still in current here, so even empty text yields one entry, the empty string.
  if (!current.empty()) entries.push_back(join_lines(current));
  return entries;
}

// Walks the lines of one entry through three states: before any header or body, inside a format 3
// header, and in the body. Date, id and meta text are only remembered during the walk; the parts
// made from them are added afterwards, so their order does not depend on the order of the header
// lines. Expects LF line ends, as parse_entries leaves them.
LegacyEntry MarkdownRenderer::_extract_entry(std::string_view entry) {
  const std::vector<std::string_view> lines = split_at_lf(entry);
  LegacyEntry out;
  std::vector<std::string_view> body;
  std::string id, time, meta_text;
  bool content_started = false, in_header = false, header_done = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trim(lines[i]);
    // Once a format 3 header has ended this no longer applies, so a "---" right after it is body
    // text.
    if (!content_started && !in_header && !header_done && (t.empty() || t == "---")) {
      // The header opens only when the very next line starts with "uuid:". The "---" before a
      // format 2 date line is just skipped.
      if (t == "---" && i + 1 < lines.size() && starts_with(trim(lines[i + 1]), "uuid:")) in_header = true;
      continue;
    }
    // Every line up to the first empty one belongs to the header. Unknown lines are dropped,
    // repeated ones replace the earlier value, and without an empty line the entry has no body.
    if (in_header) {
      if (t.empty()) {
        in_header = false;
        header_done = true;
      } else if (starts_with(t, "uuid:")) {
        id = rest_after(t, 5);
      } else if (starts_with(t, "created_at:")) {
        time = rest_after(t, 11);
      } else if (starts_with(t, "meta:")) {
        meta_text = rest_after(t, 5);
      }
      continue;
    }
    // Header lines of formats 1 and 2. An empty line among them does not end this stage; the first
    // line matching none of the tests does, and a later "Source:" line is then body.
    if (!content_started && !header_done) {
      if (is_heading(t)) {
        // Skips "## ". The date becomes a part only after the loop, where it is put in front of
        // source and type.
        time = t.substr(3);
        continue;
      }
      if (starts_with(t, CALENDAR)) {
        out.meta_parts.push_back(t);
        continue;
      }
      if (starts_with(t, "Source:")) {
        out.meta_parts.push_back(std::string(SOURCE_PART_PREFIX) + rest_after(t, 7));
        continue;
      }
      if (starts_with(t, "Type:")) {
        out.meta_parts.push_back(std::string(TYPE_PART_PREFIX) + rest_after(t, 5));
        continue;
      }
    }
    // The untrimmed line is stored, because indentation carries meaning in Markdown, as in nested
    // lists and code blocks.
    body.push_back(lines[i]);
    content_started = true;
  }

  auto any_part_has = [&](std::string_view emoji) {
    return std::any_of(out.meta_parts.begin(), out.meta_parts.end(),
                       [&](const std::string& part) { return contains(part, emoji); });
  };
  // A format 2 date line is already a part of its own, with any weekday it has, so no second date
  // is added.
  if (!time.empty() && !any_part_has(CALENDAR)) {
    out.meta_parts.insert(out.meta_parts.begin(), std::string(CREATED_PART_PREFIX) + time);
  }
  // A source part collected from a "Source:" line takes precedence: then neither source nor type
  // is taken from the meta text.
  if (!meta_text.empty() && !any_part_has(LINK)) {
    auto meta = parse_json(meta_text);
    if (meta && meta->is_object()) {
      const std::string source = coerce_text(find_key(*meta, "source"));
      const std::string type = coerce_text(find_key(*meta, "type"));
      if (!source.empty()) out.meta_parts.push_back(std::string(SOURCE_PART_PREFIX) + source);
      // A tombstone keeps its source part but shows no type.
      if (!type.empty() && type != TOMBSTONE_TYPE) out.meta_parts.push_back(std::string(TYPE_PART_PREFIX) + type);
    }
  }
  // Added after all the others so that the id stays last.
  if (!id.empty()) out.meta_parts.push_back(std::string(UUID_PART_PREFIX) + id);
  // Trimming the joined text removes empty lines around the body, and also the indentation of its
  // first line; later lines keep theirs.
  out.body = trim(join_lines(body));
  return out;
}

std::string MarkdownRenderer::render_preview(std::string_view text) const {
  // Blank text must be caught here, as parse_entries would return an entry for it and the page
  // would show a card instead of the notice.
  if (trim(text).empty()) return _wrap_template(EMPTY_STATE);
  std::vector<std::string> entries = parse_entries(text);
  // New entries are taken to be at the end of the log. Nothing compares dates, so an entry out of
  // order in the log stays out of order on the page.
  std::reverse(entries.begin(), entries.end());
  std::string cards;
  for (size_t i = 0; i < entries.size(); ++i) {
    const LegacyEntry entry = _extract_entry(entries[i]);
    if (i > 0) cards.push_back('\n');
    cards += _build_entry_html(entry.meta_parts, entry.body);
  }
  return _wrap_template(cards);
}

// Inserts cards_html exactly as given, without escaping, so the caller must pass finished HTML.
std::string MarkdownRenderer::_wrap_template(std::string_view cards_html) {
  static constexpr std::string_view MONO =
      "ui-monospace, SFMono-Regular, \"SF Mono\", Menlo, Consolas, monospace";
  // The page is built from raw literals, broken where MONO goes into the two monospace rules. A
  // closing parenthesis directly followed by a double quote ends a literal, so the markup must not
  // contain that pair.
  std::string page = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>Mosslet.md · Preview</title>
  <link rel="icon" href="/app-icons/icon_16x16.svg" type="image/svg+xml">
  <link rel="icon" href="/app-icons/icon_32x32.png" type="image/png" sizes="32x32">
  <link rel="stylesheet" href="/static/css/entry-outline.css">
  <link rel="stylesheet" href="/static/css/entry-virtualizer.css">
  <link rel="stylesheet" href="https://cdn.jsdelivr.net/gh/highlightjs/cdn-release@11.9.0/build/styles/github.min.css">
  <style>
    * { margin: 0; padding: 0; box-sizing: border-box; }
    body { font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", "Noto Sans", Helvetica, Arial, sans-serif; font-size: 16px; line-height: 1.6; color: #24292f; background: #ffffff; max-width: 860px; margin: 0 auto; padding: 32px 24px; }
    .entry { margin-bottom: 32px; padding-bottom: 24px; border-bottom: 1px solid #d8dee4; }
    .entry:last-child { border-bottom: none; }
    .entry-head { display: flex; align-items: center; gap: 10px; margin-bottom: 8px; }
    .entry-title { flex: 1; min-width: 0; font-size: 18px; font-weight: 600; line-height: 1.4; color: #24292f; border: 1px solid transparent; border-radius: 6px; padding: 2px 6px; margin: 0; background: transparent; text-align: left; cursor: text; }
    .entry-title:hover { background: #f6f8fa; }
    .entry-title:focus-visible { outline: none; border-color: #0969da; box-shadow: 0 0 0 3px rgba(9,105,218,0.2); }
    .entry-title-static { cursor: default; }
    .entry-title-input { flex: 1; min-width: 0; font-size: 18px; font-weight: 600; line-height: 1.4; color: #24292f; border: 1px solid #0969da; border-radius: 6px; padding: 2px 6px; background: #ffffff; outline: none; box-shadow: 0 0 0 3px rgba(9,105,218,0.2); }
    .entry-actions { display: inline-flex; gap: 8px; opacity: 0.35; transition: opacity 0.2s; flex-wrap: wrap; justify-content: flex-end; }
    .entry-actions a { text-decoration: none; font-size: 12px; line-height: 1; padding: 6px 8px; border: 1px solid #d0d7de; border-radius: 999px; color: #57606a; background: #ffffff; }
    .entry-actions a:hover { background: #f6f8fa; color: #24292f; }
    .entry-actions a.is-busy { pointer-events: none; opacity: 0.7; }
    .entry-actions .entry-action-danger { color: #cf222e; border-color: rgba(207,34,46,0.2); }
    .entry:hover .entry-actions { opacity: 1; }
    .entry-meta { color: #8b949e; font-size: 12px; line-height: 1.4; margin-bottom: 10px; word-break: break-all; }
    .entry-meta a { color: #8b949e; text-decoration: underline; }
    .entry-meta a:hover { color: #57606a; }
    .entry-ai-summary { margin-bottom: 12px; padding: 10px 12px; border-left: 3px solid #9ecbff; background: #f8fbff; border-radius: 6px; }
    .entry-ai-summary-label { font-size: 12px; font-weight: 700; text-transform: uppercase; letter-spacing: 0.04em; color: #0969da; margin-bottom: 6px; }
    .entry-ai-summary-body { color: #1f2328; font-size: 14px; line-height: 1.6; white-space: pre-wrap; }
    .entry-content .unicode-plain-block { margin: 0; white-space: pre-wrap; font-size: 14px; line-height: 1.65; font-family: )";
  page.append(MONO);
  page += R"(; color: #24292f; background: #f6f8fa; border: 1px solid #d8dee4; border-radius: 8px; padding: 12px 14px; overflow-x: auto; }
    .entry-content h1 { font-size: 1.6em; margin: 0.6em 0 0.4em; padding-bottom: 0.3em; border-bottom: 1px solid #d8dee4; }
    .entry-content h2 { font-size: 1.3em; margin: 0.5em 0 0.3em; padding-bottom: 0.2em; border-bottom: 1px solid #d8dee4; }
    .entry-content h3 { font-size: 1.1em; margin: 0.4em 0 0.3em; }
    .entry-content p { margin: 0.6em 0; }
    .entry-content a { color: #0969da; text-decoration: none; }
    .entry-content a:hover { text-decoration: underline; }
    .entry-content strong { font-weight: 600; }
    .entry-content blockquote { margin: 0.6em 0; padding: 0 1em; color: #57606a; border-left: 0.25em solid #d0d7de; }
    .entry-content ul, .entry-content ol { margin: 0.6em 0; padding-left: 2em; }
    .entry-content li { margin: 0.25em 0; }
    .entry-content code { font-family: )";
  page.append(MONO);
  page += R"(; font-size: 0.85em; padding: 0.2em 0.4em; background: #f6f8fa; border-radius: 4px; }
    .entry-content pre { margin: 0.8em 0; padding: 16px; background: #f6f8fa; border-radius: 6px; overflow-x: auto; line-height: 1.45; }
    .entry-content pre code { padding: 0; background: transparent; font-size: 0.85em; }
    .entry-content img { max-width: 100%; height: auto; border-radius: 6px; margin: 0.6em 0; }
    .entry-content hr { height: 0.25em; padding: 0; margin: 1em 0; background-color: #d0d7de; border: 0; }
    .img-failed { padding: 12px 16px; background: #fff8c5; border: 1px solid #d4a72c; border-radius: 6px; color: #6a5700; font-size: 13px; margin: 12px 0; word-break: break-all; }
    .img-failed code { font-size: 11px; color: #8b6914; }
    .empty-state { text-align: center; color: #8b949e; padding: 60px 20px; font-size: 15px; }
  </style>
</head>
<body>
  <div id="preview-root">
)";
  page.append(cards_html);
  // Script tags without async or defer run in document order: both libraries come before the
  // bundle, and the cards are already in the DOM when it starts.
  page += R"(
  </div>
  <script src="https://cdn.jsdelivr.net/npm/markdown-it@13.0.2/dist/markdown-it.min.js"></script>
  <script src="https://cdn.jsdelivr.net/gh/highlightjs/cdn-release@11.9.0/build/highlight.min.js"></script>
  <script src="/static/bundle/static-preview.js"></script>
</body>
</html>)";
  return page;
}

namespace {

// The whole file, or false with *error set (errno text).
bool read_whole_file(const std::string& path, std::string* data, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data arrived; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    // The errno text is taken before close, which may change errno. A directory ends here too on
    // Linux: it opens read-only, but reading it fails.
    if (n < 0) {
      *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

int run_static_preview(const std::string& path, std::ostream& out, std::ostream& err) {
  struct stat st{};
  // Only a path that does not exist counts as missing. Other stat failures, such as a denied
  // directory, go on to read_whole_file, which reports the reason on err.
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    out << "文件不存在: " << path << '\n';
    return 1;
  }
  std::string text;
  std::string error;
  if (!read_whole_file(path, &text, &error)) {
    err << "Cannot read " << path << ": " << error << '\n';
    return 1;
  }
  // Checked before anything is rendered, so a refused file leaves out empty.
  if (!is_valid_utf8(text)) {
    err << "Cannot read " << path << ": the file is not UTF-8 text\n";
    return 1;
  }
  MarkdownRenderer renderer;
  out << renderer.render_preview(text) << '\n';
  // Buffered output may fail only when written, for instance on a full disk; flushing first lets
  // good() see that and turn it into exit status 1.
  out.flush();
  return out.good() ? 0 : 1;
}

// ---- Writing format 3 ----


namespace {

// JSON with ", " and ": " separators (compact otherwise), non-ASCII written raw.
void dump_spaced(const Json& value, std::string* out) {
  if (value.is_object()) {
    out->push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out->append(", ");
      first = false;
      // The key goes through dump_json to be quoted and escaped like any other string.
      out->append(dump_json(Json(key)));
      out->append(": ");
      dump_spaced(member, out);
    }
    out->push_back('}');
  } else if (value.is_array()) {
    out->push_back('[');
    bool first = true;
    for (const Json& element : value) {
      if (!first) out->append(", ");
      first = false;
      dump_spaced(element, out);
    }
    out->push_back(']');
  } else {
    // An LF inside a string comes out as a backslash and an n, so the meta stays on one line, as
    // the line-based reader needs.
    out->append(dump_json(value));
  }
}

}  // namespace

// id and created_at are written unescaped and must be single-line texts. parse_entries recognises
// the block only if id starts with a hexadecimal digit or a hyphen.
std::string format_block(std::string_view id, std::string_view created_at, const Json& meta,
                         std::string_view body) {
  std::string block = "---\nuuid: ";
  block.append(id);
  block.append("\ncreated_at: ");
  block.append(created_at);
  block.append("\nmeta: ");
  dump_spaced(meta, &block);
  // The empty line ends the header; without it _extract_entry would take the body for header lines
  // and drop it.
  block.append("\n\n");
  block.append(body);
  // No LF remains at the end, so a caller joining blocks must add one, or the next "---" would not
  // stand on its own line.
  return trim(block);
}

std::string normalize_timestamp(std::string_view text) {
  std::string t = trim(text);
  // Counts characters, not bytes, and does not look at what they are: any text of 16 gets the
  // seconds, while a bare date of 10 is left alone.
  if (code_point_length(t) == 16) t += ":00";
  return t;
}

}  // namespace mosslet
