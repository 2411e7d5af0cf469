#pragma once
// Reading the legacy Markdown log and the static preview page built from it.
//
// A legacy log is UTF-8 text with LF line ends (CR LF and lone CR are read as LF), made
// of entries in three successive formats; every line is compared trimmed:
//   format 1: a heading "## YYYY-MM-DD HH:MM", optional "Source: ..." and "Type: ..." lines
//   format 2: "---", then "📅 YYYY-MM-DD HH:MM..." and optional Source/Type lines
//   format 3: "---", then "uuid: <id>", "created_at: <time>", "meta: <JSON object>" and an
//             empty line (written by format_block, store/legacy_format.h)
// MarkdownRenderer::parse_entries splits a log into entries, _extract_entry separates an
// entry's meta parts from its body, render_preview makes the whole page (newest entry
// first) and _wrap_template wraps cards into it.

#include <iosfwd>
#include <string>
#include <vector>

#include "render/markdown_renderer.h"

namespace mosslet {

// One entry of a legacy log: its meta parts (card display parts, plus "UUID:<id>" last
// when it has an id) and its Markdown body, trimmed.
struct LegacyEntry {
  std::vector<std::string> meta_parts;
  std::string body;
};

// Every CR LF pair and every lone CR turned into LF.
[[nodiscard]] std::string unify_line_ends(std::string_view text);

// The static preview tool: reads the legacy log at `path` and writes the page and an LF to
// `out`. A missing file writes "文件不存在: {path}" and an LF to `out`; a file that cannot
// be read or is not UTF-8 writes a message to `err`. Returns the exit status: 0 on
// success, 1 on either failure; nothing is written to `out` on a read failure.
int run_static_preview(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace mosslet
