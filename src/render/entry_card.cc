// Entry cards of the preview page.
//
// The markup is fixed byte for byte because the page script finds its pieces by class and
// data attribute, and tests compare whole cards. Everything taken from a note passes
// through _escape_html, except the body, which travels as base64. The only markup made
// from note text is the source link: after escaping, "🔗 http(s)://run" becomes an anchor
// whose address is that run, and the run stops at white space or "&", so it can hold no
// entity, no quote and no angle bracket.

#include "render/entry_card.h"

#include "base/clock.h"
#include "base/text.h"
#include "render/markdown_renderer.h"
#include "store/indexer.h"
#include "store/record_normalize.h"

namespace mosslet {
namespace {

constexpr std::string_view ACTION_INDENT = "\n                ";        // LF + 16 spaces
constexpr std::string_view ACTION_LINK_INDENT = "\n                    ";  // LF + 20 spaces
constexpr std::string_view ACTION_LINKS[] = {
    R"(<a href="#" data-action="edit-body" title="Edit body">Edit</a>)",
    R"(<a href="#" data-action="edit-title" title="Edit title">Title</a>)",
    R"(<a href="#" data-action="generate-ai-summary" title="Generate AI summary">Generate Summary</a>)",
    R"(<a href="#" data-action="delete" title="Delete entry" class="entry-action-danger">Delete</a>)",
};
// Put between parts that are already escaped, so its entity stays an entity. Its leading space
// also ends a link run that reaches the end of a part.
constexpr std::string_view META_SEPARATOR = " &nbsp; ";

// substr clamps the count to what s holds, so an s shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Length of the run at s[pos] made of characters that are neither white space nor "&".
size_t link_run_length(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end < s.size()) {
    size_t next = end;
    // Whole code points are decoded so that multi-byte white space such as U+3000 stops the run
    // too. end moves only once a code point is accepted, so the run never ends inside one.
    char32_t cp = next_code_point(s, &next);
    if (cp == U'&' || is_white_space(cp)) break;
    end = next;
  }
  return end - pos;
}

// Turns every "🔗 http(s)://run" of an escaped meta line into a link.
std::string link_sources(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  size_t pos = 0;
  while (pos < line.size()) {
    size_t hit = line.find(SOURCE_PART_PREFIX, pos);
    if (hit == std::string_view::npos) break;
    size_t url_at = hit + SOURCE_PART_PREFIX.size();
    std::string_view rest = line.substr(url_at);
    size_t scheme = starts_with(rest, "http://") ? 7 : starts_with(rest, "https://") ? 8 : 0;
    size_t run = scheme == 0 ? 0 : link_run_length(line, url_at + scheme);
    if (run == 0) {
      out.append(line.substr(pos, url_at - pos));
      // Moving past the marker keeps the loop advancing, and the text after it is still searched
      // for the next marker.
      pos = url_at;
      continue;
    }
    std::string_view url = line.substr(url_at, scheme + run);
    out.append(line.substr(pos, url_at - pos));
    out.append("<a href=\"").append(url).append(
        "\" target=\"_blank\" rel=\"noopener noreferrer\">");
    out.append(url).append("</a>");
    pos = url_at + url.size();
  }
  out.append(line.substr(pos));
  return out;
}

std::string action_group() {
  std::string g(ACTION_INDENT);
  g += "<span class=\"entry-actions\">";
  for (std::string_view link : ACTION_LINKS) {
    g += ACTION_LINK_INDENT;
    g += link;
  }
  g += ACTION_INDENT;
  g += "</span>";
  // The closing indent stands between the span and the end of the head; whole-card comparisons
  // include it.
  g += ACTION_INDENT;
  return g;
}

}  // namespace

// One pass over the input, so the "&" of an entity just written is not escaped again, while
// "&amp;" in the input becomes "&amp;amp;". Since the single quote is kept, attributes filled from
// this must be delimited by double quotes.
std::string _escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string base64_encode(std::string_view text) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four: 4 input bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    // The casts come before the shifts because char may be signed, and a byte from 0x80 up would
    // then spread ones over the other bytes. "abc" is 0x616263, whose 6-bit groups 24, 22, 9 and
    // 35 give "YWJj".
    uint32_t n = (static_cast<uint8_t>(text[i]) << 16) | (static_cast<uint8_t>(text[i + 1]) << 8) |
                 static_cast<uint8_t>(text[i + 2]);
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  size_t left = text.size() - i;
  // One or two bytes remain, placed at the top with zero bits below. "a" gives groups 24 and 16,
  // hence "YQ=="; with two bytes the third group is a letter and only the last is "=".
  if (left > 0) {
    uint32_t n = static_cast<uint8_t>(text[i]) << 16;
    if (left == 2) n |= static_cast<uint8_t>(text[i + 1]) << 8;
    out += ALPHABET[(n >> 18) & 63];
    out += ALPHABET[(n >> 12) & 63];
    out += left == 2 ? ALPHABET[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string _build_entry_html(const std::vector<std::string>& meta_parts,
                              std::string_view content_md, std::string_view ai_summary,
                              std::string_view origin_url) {
  const std::string summary = trim(ai_summary);
  std::string id;
  std::string title;
  // Views into meta_parts, which the caller keeps alive for the whole call.
  std::vector<std::string_view> shown;
  for (const std::string& part : meta_parts) {
    if (starts_with(part, UUID_PART_PREFIX)) {
      id = part.substr(UUID_PART_PREFIX.size());
    } else if (starts_with(part, TITLE_PART_PREFIX)) {
      title = trim(std::string_view(part).substr(TITLE_PART_PREFIX.size()));
    } else {
      shown.push_back(part);
    }
  }
  if (title.empty()) title = derive_title(content_md);

  std::string html = id.empty() ? std::string("<div class=\"entry\">")
                                : "<div class=\"entry\" data-id=\"" + _escape_html(id) + "\">";
  if (!title.empty() || !id.empty()) {
    html += "\n<div class=\"entry-head\">";
    // The id decides the form of the head: with one, an editable button and the actions; without
    // one, a static title, which is then non-empty by the outer test.
    if (!id.empty()) {
      html += "<button class=\"entry-title\" type=\"button\" data-editable=\"1\" data-id=\"" +
              _escape_html(id) + "\" title=\"Edit title\">" +
              (title.empty() ? std::string("Untitled") : _escape_html(title)) + "</button>";
      html += action_group();
    } else {
      html += "<div class=\"entry-title entry-title-static\">" + _escape_html(title) + "</div>";
    }
    html += "</div>";
  }
  if (!shown.empty()) {
    std::string line;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) line += META_SEPARATOR;
      line += _escape_html(shown[i]);
    }
    // Links are made last, on the escaped and joined line; escaping afterwards would turn the
    // anchors into text.
    html += "\n<div class=\"entry-meta\">" + link_sources(line) + "</div>";
  }
  if (std::string origin = trim(origin_url); !origin.empty()) {
    html += "\n<div class=\"entry-meta entry-meta-origin\">\u2197 <a href=\"" + _escape_html(origin) +
            "\" target=\"_blank\" rel=\"noopener noreferrer\">Open original conversation</a></div>";
  }
  if (!summary.empty()) {
    html +=
        "\n<div class=\"entry-ai-summary\"><div class=\"entry-ai-summary-label\">Summary</div>"
        "<div class=\"entry-ai-summary-body\">" +
        _escape_html(summary) + "</div></div>";
  }
  // Tested untrimmed, unlike the summary and origin: a body of three blanks still gets its
  // element, and only an empty one gets none.
  if (!content_md.empty()) {
    html += "\n<div class=\"entry-content\" data-md=\"" + base64_encode(content_md) + "\"></div>";
  }
  html += "\n</div>";
  return html;
}

std::string _infer_display_type_from_content(std::string_view content) {
  return _infer_content_type(content);
}

std::string _resolve_record_display_type(const NoteRecord& record) {
  // A content type that normalises to empty, such as one of blanks only, counts as not given.
  std::string explicit_type = _normalize_content_type(Json(record.content_type));
  if (!explicit_type.empty()) return explicit_type;
  return _infer_display_type_from_content(record.content);
}

std::vector<std::string> record_meta_parts(const NoteRecord& record) {
  std::vector<std::string> parts;
  parts.push_back(std::string(CREATED_PART_PREFIX) + unix_to_display(record.created_at));
  if (record.updated_at > record.created_at) {
    parts.push_back(std::string(UPDATED_PART_PREFIX) + unix_to_display(record.updated_at));
  }
  // The normalised list is trimmed, sorted and free of blanks and duplicates: " b ", "a", "b" and
  // "" are shown as "a, b".
  std::vector<std::string> sources = _normalize_source_list(Json(record.source));
  if (!sources.empty()) {
    std::string joined;
    for (const auto& s : sources) joined += (joined.empty() ? "" : ", ") + s;
    parts.push_back(std::string(SOURCE_PART_PREFIX) + joined);
  }
  if (std::string title = trim(record.title); !title.empty()) {
    // The title prefix has no blank of its own, so one is added here; _build_entry_html trims it
    // off again.
    parts.push_back(std::string(TITLE_PART_PREFIX) + " " + title);
  }
  parts.push_back(std::string(TYPE_PART_PREFIX) + _resolve_record_display_type(record));
  // Added even for an empty id; the bare "UUID:" then reads back as no id, and the card gets no
  // data-id and no actions.
  parts.push_back(std::string(UUID_PART_PREFIX) + record.id);
  return parts;
}

// Summary and origin are normalised here because the builder does not check them: an origin such
// as "javascript:alert(1)" comes out blank and so yields no link. The normalised temporaries live
// until the builder returns.
std::string MarkdownRenderer::_record_to_entry_html(const NoteRecord& record) const {
  return _build_entry_html(record_meta_parts(record), record.content,
                           _normalize_ai_summary_input(Json(record.ai_summary)),
                           _normalize_origin_url(Json(record.origin_url)));
}

}  // namespace mosslet
