#pragma once
// The note record and the note log format, shared by the writer (note_log.h) and the
// indexer (indexer.h).
//
// Note log: UTF-8 JSON Lines, no byte-order mark. Each line is one note record, a full
// snapshot of one note, in compact JSON followed by one LF. The eleven keys always stand
// in this order:
//
//   type, id, created_at, updated_at, title, source, content, deleted, ai_summary,
//   content_type, origin_url
//
// Non-ASCII characters are written raw; inside texts only '"' and '\' are escaped, plus
// \b \t \n \f \r and every other character below U+0020 as \u00xx (lower-case hex).
// "/", U+007F, U+2028 and U+2029 stand as themselves, so a record never spans two lines.
// Records are only appended; for each id the record with the highest updated_at wins
// (a later line wins a tie). A line that is not valid UTF-8 JSON, or a torn last line,
// is skipped by readers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace mosslet {

inline constexpr size_t TITLE_INPUT_MAX = 80;
inline constexpr size_t DERIVED_TITLE_MAX = 40;
inline constexpr size_t CONTENT_TYPE_MAX = 32;
inline constexpr size_t ORIGIN_URL_MAX = 2048;

// Every field of a note record but its content: what an index entry keeps of the record,
// its body apart (store/index_entry.h).
struct EntryRecord {
  std::string type;  // record kind: "create", "update" or "delete"
  std::string id;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string title;
  std::vector<std::string> source;
  bool deleted = false;
  std::string ai_summary;
  std::string content_type;
  std::string origin_url;
};

// One note record, as written or as normalised by the indexer: the fields of EntryRecord
// and the content.
struct NoteRecord : EntryRecord {
  std::string content;

  // The eleven keys in their fixed order.
  [[nodiscard]] Json to_json() const;
};

// The record as one note-log line, LF included. Throws std::runtime_error when a text is
// not valid UTF-8 (nothing may be written then).
[[nodiscard]] std::string encode_record(const NoteRecord& record);

// Normalisers of request values (JSON values; a null Json stands for an absent value).
[[nodiscard]] std::string _normalize_title_input(const Json& value, size_t max_len = TITLE_INPUT_MAX);
[[nodiscard]] std::string _normalize_ai_summary_input(const Json& value);
[[nodiscard]] std::string _normalize_content_type_input(const Json& value);
[[nodiscard]] std::string _normalize_origin_url(const Json& value, size_t max_len = ORIGIN_URL_MAX);
[[nodiscard]] std::vector<std::string> _normalize_source_list(const Json& values);
// The same for a list already read as texts: trimmed, empty ones dropped, sorted, each once.
[[nodiscard]] std::vector<std::string> _normalize_source_texts(std::vector<std::string> texts);

// First sentence of the first meaningful line, markers stripped, at most max_len chars.
[[nodiscard]] std::string derive_title(const Json& markdown_text, size_t max_len = DERIVED_TITLE_MAX);
[[nodiscard]] std::string derive_title(std::string_view markdown_text, size_t max_len = DERIVED_TITLE_MAX);

// Builds a record: title and content by text coercion (not trimmed), source, ai_summary,
// content_type and origin_url by their normalisers.
[[nodiscard]] NoteRecord _build_record(std::string_view action, std::string_view rid,
                                       int64_t created_at, int64_t updated_at,
                                       const Json& title, const Json& source,
                                       const Json& content, bool deleted,
                                       const Json& ai_summary = Json(""),
                                       const Json& content_type = Json(""),
                                       const Json& origin_url = Json(""));

}  // namespace mosslet
