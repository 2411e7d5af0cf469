#pragma once
// The layout of an export: one Markdown file per live note, with YAML front matter, and
// the pictures the notes refer to under images/.
//
//   2026-02-25-hello-world-019c9542.md
//   images/2026-02-25-019c9542-bde3-7a41-9c2e-5b7d3f60a8e1-01.png
//
// A note file:
//
//   ---
//   id: "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1"
//   title: "Hello: \"world\""
//   created: 2026-02-25T14:30:05+08:00
//   updated: 2026-02-25T14:31:10+08:00
//   source: ["example.com"]
//   summary: ""
//   origin_url: ""
//   content_type: ""
//   ---
//   <the body, byte for byte, with no line end added>
//
// Texts are YAML double-quoted scalars on one line (every line break and every character
// YAML does not take as printable is escaped), times local ISO-8601 with the zone's offset.
// The body's picture references are relative (images/<name>), so the folder opens as it is
// in a Markdown editor. All functions are pure and safe from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store/note_record.h"

namespace mosslet {

// The file-name part made of a title: ASCII letters (lower-cased) and digits and the
// letters of other scripts (CJK, accented Latin, Cyrillic, ...) are kept; every run of
// anything else (white space, punctuation, symbols, emoji, what a file system dislikes)
// becomes one "-"; no "-" at either end; at most EXPORT_SLUG_MAX characters. May be empty.
inline constexpr size_t EXPORT_SLUG_MAX = 60;
[[nodiscard]] std::string _title_slug(std::string_view title);

// "{local date of created_at}-{slug}-{first 8 of the id}.md" for the note's title (its
// derived title when the title is empty); the empty slug leaves its part out. The id part
// passes the slug rule too, since ids read from a log may hold anything.
[[nodiscard]] std::string _export_file_name(const NoteRecord& note);

// The note's file name made unique among `taken` (compared without letter case, for file
// systems that ignore it): "-2", "-3", ... before ".md". Adds the result to `taken`. The
// first 8 digits of a time-ordered id are the same for notes made within about a minute,
// so two such notes with the same title would otherwise share a name.
[[nodiscard]] std::string _unique_export_file_name(const NoteRecord& note, std::set<std::string>* taken);

// The body with every Markdown link or picture target "images/<name>", "./images/<name>"
// or "/images/<name>" (a plain file name) written as "images/<name>"; the names are added to
// *names when names is not null.
[[nodiscard]] std::string _relative_image_refs(std::string_view body, std::set<std::string>* names);

// A YAML double-quoted scalar holding text (valid UTF-8), on one line.
[[nodiscard]] std::string _yaml_quote(std::string_view text);

// Local ISO-8601 with the zone's offset at that moment: "2026-02-25T14:30:05+08:00".
[[nodiscard]] std::string _iso_local_time(int64_t ts);

// Unix seconds of "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset "+HH:MM" / "-HH:MM"
// ("+HHMM" too; a blank instead of "T" too). nullopt when it is not such a time.
[[nodiscard]] std::optional<int64_t> _parse_iso_time(std::string_view text);

// The whole note file of a live note.
[[nodiscard]] std::string _export_note_text(const NoteRecord& note);

// What a note file gives back: a "create" record with the note's id, times and fields
// (content type, origin URL, summary and sources through their normalisers; title and body
// as they stand). nullopt with *reason set when the file has no front matter, or it lacks
// an id or a creation time, or a value does not read.
[[nodiscard]] std::optional<NoteRecord> _parse_export_note(std::string_view text, std::string* reason);

}  // namespace mosslet
