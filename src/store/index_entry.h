#pragma once
// What the replay makes of a note and what the queries hand out: the latest state of each
// note, an entry with its position number, a page of entries, and one stored snapshot.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "store/entry_body.h"
#include "store/note_record.h"

namespace mosslet {

// The latest state of one note. Immutable once built; shared by builds and callers, so it
// stays valid after later rebuilds.
struct IndexEntry {
  EntryRecord record;         // the normalised record; record.type is the record kind
  EntryBody body;             // its content
  std::string display_type;   // content_type, or the type inferred from the content

  // The content (decoded from the log when it stays there).
  [[nodiscard]] std::string content() const { return body.text(); }
  // The whole record, content included (a copy).
  [[nodiscard]] NoteRecord full_record() const;

  [[nodiscard]] const std::string& uuid() const { return record.id; }
  [[nodiscard]] int64_t timestamp() const { return record.updated_at; }
  [[nodiscard]] bool is_deleted() const { return record.deleted; }

  // The index entry as a JSON object (uuid, created_at, updated_at, timestamp, source,
  // title, content, ai_summary, deleted, is_deleted, type, content_type, origin_url,
  // record, id) with the given position number.
  [[nodiscard]] Json to_json(int64_t position) const;
};

using EntryPtr = std::shared_ptr<const IndexEntry>;

// An entry with its position number in the build that answered the query.
struct EntryRef {
  EntryPtr entry;
  int64_t position = -1;  // index in the build's ascending order, active and deleted together
};

struct EntryPage {
  std::vector<EntryRef> entries;
  size_t total = 0;
};

// One snapshot of a note as the log holds it. The handle is the byte offset of its line in
// the note log, which only grows, so it stays valid.
struct NoteVersion {
  int64_t offset = 0;
  NoteRecord record;
};

// Where one usable line of the note log lies (without its terminator).
struct LineLoc {
  int64_t offset;
  size_t length;
};

}  // namespace mosslet
