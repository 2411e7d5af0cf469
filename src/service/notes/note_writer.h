#pragma once
// The note writer: every change to the note log goes through here. A new note is
// appended; a change to an existing note (an edit, a retitle, a summary, a restored
// version, a picture reference swap) appends an update snapshot; a deletion appends a
// tombstone. Each operation appends and then rebuilds the index, so the next query sees
// the change.
//
// The note writer lock is ServiceContext::note_writer_lock (lock order in service.h).
// update and tombstone hold it from their lookup to their rebuild, so no writer builds a
// snapshot on a state that another writer has already replaced, and the snapshot's
// updated_at (_next_updated_at of the state it read) is greater than every updated_at of
// that note in the log. create needs no lock beyond the append lock: a new note has no
// earlier state.
//
// Every operation reports a failure as a NoteWriteFailure carrying one NoteWriteError;
// endpoints turn it into their answer (answer_for in each endpoint, or _write_error_answer
// for the usual one).

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/http/api_error.h"
#include "service/http/service.h"
#include "store/compaction.h"

namespace mosslet {

enum class NoteWriteError {
  NotFound,       // no note with that id
  Deleted,        // the note is a tombstone (update and tombstone of live notes)
  TimeExhausted,  // the note's updated_at cannot rise any more
  AppendFailed,   // nothing was stored
  RebuildFailed,  // stored; the next query's refresh indexes it
};

class NoteWriteFailure : public std::runtime_error {
 public:
  NoteWriteFailure(NoteWriteError error, const std::string& what)
      : std::runtime_error(what), error_(error) {}
  [[nodiscard]] NoteWriteError error() const { return error_; }

 private:
  NoteWriteError error_;
};

// The usual answer to a failed write of the note `uuid` (the id as it came): 404
// `not_found` "Note not found: {uuid}", 410 `tombstone` "This note has been deleted.",
// otherwise 500 with `failed_code` and the failure text.
[[nodiscard]] ApiError _write_error_answer(const NoteWriteFailure& failure, const std::string& uuid,
                                           ErrorCode failed_code = ErrorCode::WriteError);

namespace note_writer {

// Which notes update() may change.
enum class Target { LiveOnly, LiveOrDeleted };

// Appends a new note and rebuilds the index. Throws NoteWriteFailure (AppendFailed,
// RebuildFailed).
void create(ServiceContext& ctx, const NoteRecord& record);

// Appends the new notes that `next` gives, one at a time until it returns false, then
// rebuilds the index once (also when the batch stops at a failure). For many notes at
// once, where a rebuild after each would cost more than the appends. Throws what `next`
// throws, or NoteWriteFailure (AppendFailed, leaving the notes before it stored;
// RebuildFailed).
void create_batch(ServiceContext& ctx, const std::function<bool(NoteRecord*)>& next);

// Makes the snapshot to append from the note's current record.
using Change = std::function<NoteRecord(const NoteRecord& current)>;

// Under the note writer lock: finds the note with exactly this id (no trimming), lets
// `change` make the snapshot to append (change may throw, e.g. an ApiError, which passes
// through with nothing written), appends it and rebuilds. Returns the appended snapshot.
// Throws NoteWriteFailure (NotFound, Deleted for LiveOnly, TimeExhausted, AppendFailed,
// RebuildFailed).
// if_missing: the state to change instead when the log holds no note with that id any
// more (a replaced log file); without it that is NotFound.
NoteRecord update(ServiceContext& ctx, const std::string& uuid, const Change& change,
                  Target target = Target::LiveOnly, const NoteRecord* if_missing = nullptr);

// The updated_at of the next snapshot of `current`; NoteWriteFailure TimeExhausted when it
// cannot rise any more. For use inside a Change.
[[nodiscard]] int64_t next_updated_at(const NoteRecord& current);

// An update snapshot of `current` with the given fields (content type and origin URL
// kept) at next_updated_at(current), for use inside a Change.
[[nodiscard]] NoteRecord snapshot(const NoteRecord& current, const Json& title, const Json& source,
                                  const Json& content, const Json& ai_summary);

// Under the note writer lock: appends the tombstone of the live note with exactly this id
// (title, sources, body and summary emptied; content type and origin URL kept) and
// rebuilds. Returns the tombstone. Throws NoteWriteFailure (NotFound, Deleted,
// TimeExhausted, AppendFailed, RebuildFailed).
NoteRecord tombstone(ServiceContext& ctx, const std::string& uuid);

// Under the note writer lock: the tombstones of every live note whose updated_at lies in
// [start, end] (local time), appended one after another, then one rebuild. Returns them
// (none when no note is in the range). Throws NoteWriteFailure (TimeExhausted before
// anything is written; AppendFailed, leaving the tombstones before it stored;
// RebuildFailed).
std::vector<NoteRecord> tombstone_range(ServiceContext& ctx, const LocalDateTime& start,
                                        const LocalDateTime& end);

// Under the note writer lock: compacts the note log (store/compaction.h; `now` in Unix
// seconds) and rebuilds the index from the new file. Captures wait on the append lock
// meanwhile and are appended to the new log. Throws NoteWriteFailure AppendFailed when
// nothing was changed, RebuildFailed when the log was compacted but the index not rebuilt
// (the next query's refresh does it).
CompactionResult compact(ServiceContext& ctx, int64_t now);

}  // namespace note_writer

// Live-note lookup: the index entry of the live note with exactly this id (no trimming).
// Throws ApiError 404 `not_found` "Note not found: {uuid}" (the id as it came) or 410
// `tombstone` "This note has been deleted.". The entry stays valid after later rebuilds.
// Safe from any thread; takes no writer lock (a read before a long wait, such as a
// summary's, which update() then repeats under the lock).
[[nodiscard]] EntryRef _load_live_entry(ServiceContext& ctx, const std::string& uuid);

// Distinct items of both lists after _normalize_source_list (a text is a list of itself,
// other non-arrays add nothing), in ascending code-point order.
[[nodiscard]] std::vector<std::string> _union_sources(const Json& old_sources, const Json& incoming);

}  // namespace mosslet
