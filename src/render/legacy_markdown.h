#pragma once
// Reading the legacy Markdown log and the static preview page built from it.
//
// A legacy log is UTF-8 text with LF line ends (CR LF and lone CR are read as LF), made
// of entries in three successive formats; every line is compared trimmed:
//   format 1: a heading "## YYYY-MM-DD HH:MM", optional "Source: ..." and "Type: ..." lines
//   format 2: "---", then "📅 YYYY-MM-DD HH:MM..." and optional Source/Type lines
//   format 3: "---", then "uuid: <id>", "created_at: <time>", "meta: <JSON object>" and an
//             empty line (written by format_block, below)
// MarkdownRenderer::parse_entries splits a log into entries, _extract_entry separates an
// entry's meta parts from its body, render_preview makes the whole page (newest entry
// first) and _wrap_template wraps cards into it.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "render/markdown_renderer.h"

namespace mosslet {

// One entry of a legacy log: its meta parts (card display parts, plus "UUID:<id>" last
// when it has an id) and its Markdown body, trimmed.
struct LegacyEntry {
  std::vector<std::string> meta_parts;
  std::string body;
};

// The static preview tool: reads the legacy log at `path` and writes the page and an LF to
// `out`. A missing file writes "文件不存在: {path}" and an LF to `out`; a file that cannot
// be read or is not UTF-8 writes a message to `err`. Returns the exit status: 0 on
// success, 1 on either failure; nothing is written to `out` on a read failure.
int run_static_preview(const std::string& path, std::ostream& out, std::ostream& err);

// Writing the newest format, for tools and tests that make legacy logs.
// One format 3 block, trimmed of surrounding white space: it begins with "---" and ends
// with the body's last visible character (with an empty body, with the meta line).
// Throws std::runtime_error when a text in meta is not valid UTF-8. Pure.
[[nodiscard]] std::string format_block(std::string_view id, std::string_view created_at,
                                       const Json& meta, std::string_view body);

// The text trimmed; a result of exactly 16 characters ("YYYY-MM-DD HH:MM") gets ":00".
// Pure.
[[nodiscard]] std::string normalize_timestamp(std::string_view text);

}  // namespace mosslet
