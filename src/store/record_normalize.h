#pragma once
// One parsed note-log line to a normalised record: the replay's reading of every key
// (whole numbers, truthiness, text coercion, caps), and the display type a note is listed
// under. Used by the line parser (both of its readers) and by nothing else, so every line
// is read by the same rules. Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "store/note_record.h"

namespace mosslet {

// nullopt rejects the line: no object, an empty id, a created_at that is missing, not a
// whole number or not positive, an updated_at that cannot convert. An updated_at below
// created_at is raised to it.
[[nodiscard]] std::optional<NoteRecord> _normalize_record(const Json& rec);
// The same, taking the texts out of rec instead of copying them.
[[nodiscard]] std::optional<NoteRecord> _normalize_record(Json&& rec);

// "Code", "LaTeX", "Quote", "Image" or "Text", from the body's marks.
[[nodiscard]] std::string _infer_content_type(std::string_view content);
// Text coercion, trim, first 32 characters.
[[nodiscard]] std::string _normalize_content_type(const Json& content_type);
// The type a note is listed and filtered under: its content_type, or the inferred one.
[[nodiscard]] std::string display_type_of(const NoteRecord& record);

}  // namespace mosslet
