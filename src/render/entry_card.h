#pragma once
// Entry cards: the HTML fragment that shows one note in the preview list.
//
// A card carries the note's metadata as escaped text and its Markdown body as base64 in a
// data-md attribute; the page decodes and renders the body in the browser with raw HTML
// disabled, so no note text ever reaches the page as markup from here.
//
// All functions are pure and safe from any thread; results are plain strings owned by
// the caller.

#include <string>
#include <string_view>
#include <vector>

#include "store/note_record.h"

namespace mosslet {

// Meta parts understood by _build_entry_html. A part that starts with UUID_PART_PREFIX
// carries the note id (the rest, untrimmed); one that starts with TITLE_PART_PREFIX
// (U+1F3F7 U+FE0F) carries the title (the rest, trimmed). Both are consumed, the last one
// of each kind wins. Every other part is shown in the meta line, in order.
inline constexpr std::string_view UUID_PART_PREFIX = "UUID:";
inline constexpr std::string_view TITLE_PART_PREFIX = "\U0001F3F7\uFE0F";
inline constexpr std::string_view CREATED_PART_PREFIX = "\U0001F4C5 ";
inline constexpr std::string_view UPDATED_PART_PREFIX = "\U0001F552 Updated: ";
inline constexpr std::string_view SOURCE_PART_PREFIX = "\U0001F517 ";
inline constexpr std::string_view TYPE_PART_PREFIX = "\U0001F4DD ";

// Replaces, in this order, & < > and the double quote by their entities. The single
// quote is left alone.
[[nodiscard]] std::string _escape_html(std::string_view text);

// Standard base64 (A-Z a-z 0-9 + /, "=" fill, no line breaks) of the bytes of text.
[[nodiscard]] std::string base64_encode(std::string_view text);

// The card for meta parts, a Markdown body, a summary and an origin URL (the last two may
// be empty). Items, joined by single LFs: wrapper start, head (title and actions; only when
// there is a title or an id), meta line, origin link, summary, body, wrapper end.
// The title falls back to derive_title(content_md); a card with an id and no title shows
// "Untitled". origin_url is not checked for its scheme: callers pass only http(s) values.
// Never throws on any input bytes (invalid UTF-8 passes through the escaper unchanged).
[[nodiscard]] std::string _build_entry_html(const std::vector<std::string>& meta_parts,
                                            std::string_view content_md,
                                            std::string_view ai_summary = {},
                                            std::string_view origin_url = {});

// The display type of a record: its content_type (trimmed, first 32 characters) when that
// is non-empty, else the type inferred from its content.
[[nodiscard]] std::string _resolve_record_display_type(const NoteRecord& record);

// "Code", "LaTeX", "Quote", "Image" or "Text", by the indexer's display-type rule.
[[nodiscard]] std::string _infer_display_type_from_content(std::string_view content);

// Meta parts of a record, in card order: creation time, update time (only when later than
// creation), sources (only when there are any), title (only when non-empty after
// trimming), display type, id.
[[nodiscard]] std::vector<std::string> record_meta_parts(const NoteRecord& record);

}  // namespace mosslet
