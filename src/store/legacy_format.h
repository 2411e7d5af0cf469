#pragma once
// The newest entry format of the legacy Markdown log, kept for the static preview tool and
// its tests. Before the note log became JSON Lines, notes lived in one Markdown file; the
// newest of its three entry formats is the block
//
//   ---
//   uuid: <id>
//   created_at: <time>
//   meta: <JSON object, ", " between members and ": " after keys, non-ASCII raw>
//   <empty line>
//   <body>
//
// The reader of all three formats is in render/legacy_markdown.h.

#include <string>
#include <string_view>

#include "store/text.h"

namespace mosslet {

// One format 3 block, trimmed of surrounding white space: it begins with "---" and ends
// with the body's last visible character (with an empty body, with the meta line).
// Throws std::runtime_error when a text in meta is not valid UTF-8. Pure.
[[nodiscard]] std::string format_block(std::string_view id, std::string_view created_at,
                                       const Json& meta, std::string_view body);

// The text trimmed; a result of exactly 16 characters ("YYYY-MM-DD HH:MM") gets ":00".
// Pure.
[[nodiscard]] std::string normalize_timestamp(std::string_view text);

}  // namespace mosslet
