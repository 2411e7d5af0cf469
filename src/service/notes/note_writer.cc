/*
 * Turns note changes into records appended to the note log, each followed by an index rebuild so
 * that lookups see them. Operations on existing notes take the writer lock, read the current state
 * from the index, build the next record from it, append and rebuild, in that order. The small
 * helpers at the top translate exceptions of the store into NoteWriteFailure, so the error code
 * tells how far an operation got; _write_error_answer then maps the code to an HTTP answer.
 */
#include "service/notes/note_writer.h"

#include <algorithm>

#include "store/note_log.h"

namespace mosslet {

namespace {

int64_t next_time(int64_t prev_updated_at) {
  try {
    return _next_updated_at(prev_updated_at);
  } catch (const std::overflow_error& e) {
    // Only the overflow is translated; another exception type would pass through unchanged.
    throw NoteWriteFailure(NoteWriteError::TimeExhausted, e.what());
  }
}

void append(ServiceContext& ctx, const NoteRecord& record) {
  try {
    _append_record(ctx.paths.MOSSLET_FILE, record);
  } catch (const std::exception& e) {
    throw NoteWriteFailure(NoteWriteError::AppendFailed, e.what());
  }
}

void rebuild(ServiceContext& ctx) {
  try {
    ctx.indexer._build_index();
  } catch (const std::exception& e) {
    // By now the record is in the log, so a caller that answers RebuildFailed by repeating the
    // operation would append a second one.
    throw NoteWriteFailure(NoteWriteError::RebuildFailed, e.what());
  }
}

// The note with exactly this id, refused as NotFound, or as Deleted unless deleted notes
// are asked for. REQUIRES: ctx.note_writer_lock held.
EntryRef find_note(ServiceContext& ctx, const std::string& uuid, note_writer::Target target)
    EXCLUSIVE_LOCKS_REQUIRED(ctx.note_writer_lock) {
  auto found = ctx.indexer.get_entry_by_uuid(uuid);
  if (!found) throw NoteWriteFailure(NoteWriteError::NotFound, "Note not found: " + uuid);
  if (target == note_writer::Target::LiveOnly && found->entry->is_deleted()) {
    throw NoteWriteFailure(NoteWriteError::Deleted, "This note has been deleted.");
  }
  return *found;
}

// The new time comes from cur, so cur must be read under the same hold of the writer lock as the
// append. next_time may throw, which happens before anything is written.
NoteRecord tombstone_of(const EntryRecord& cur) {
  return _build_record("delete", cur.id, cur.created_at, next_time(cur.updated_at), Json(""), Json::array(),
                       Json(""), true, Json(""), Json(cur.content_type), Json(cur.origin_url));
}

}  // namespace

EntryRef _load_live_entry(ServiceContext& ctx, const std::string& uuid) {
  auto found = ctx.indexer.get_entry_by_uuid(uuid);
  if (!found) throw ApiError(404, ErrorCode::NotFound, "Note not found: " + uuid);
  if (found->entry->is_deleted()) throw ApiError(410, ErrorCode::Tombstone, "This note has been deleted.");
  return *found;
}

ApiError _write_error_answer(const NoteWriteFailure& failure, const std::string& uuid,
                             ErrorCode failed_code) {
  switch (failure.error()) {
    case NoteWriteError::NotFound:
      return ApiError(404, ErrorCode::NotFound, "Note not found: " + uuid);
    case NoteWriteError::Deleted:
      return ApiError(410, ErrorCode::Tombstone, "This note has been deleted.");
    case NoteWriteError::TimeExhausted:
    case NoteWriteError::AppendFailed:
    case NoteWriteError::RebuildFailed:
      break;
  }
  // The three remaining errors share this answer and pass on the store's own text, whereas the two
  // above are worded afresh, with the id as the caller gave it.
  return ApiError(500, failed_code, failure.what());
}

namespace note_writer {

void create(ServiceContext& ctx, const NoteRecord& record) {
  append(ctx, record);
  rebuild(ctx);
}

void create_batch(ServiceContext& ctx, const std::function<bool(NoteRecord*)>& next) {
  // One record serves the whole batch: next gets it back with the previous note's fields still in
  // it, so it must set every field it relies on.
  NoteRecord record;
  try {
    while (next(&record)) append(ctx, record);
  } catch (...) {
    // What was appended before the failure is indexed all the same.
    try {
      ctx.indexer._build_index();
    } catch (const std::exception&) {
      // The failure that stopped the batch is the one to report.
    }
    // Rethrows the exception that stopped the batch, even after a failed rebuild, since the inner
    // handler has ended by then.
    throw;
  }
  rebuild(ctx);
}

NoteRecord update(ServiceContext& ctx, const std::string& uuid, const Change& change, Target target,
                  const NoteRecord* if_missing) {
  MutexLock lock(&ctx.note_writer_lock);
  EntryPtr found;
  try {
    found = find_note(ctx, uuid, target).entry;
  } catch (const NoteWriteFailure& f) {
    if (f.error() != NoteWriteError::NotFound || if_missing == nullptr) throw;
  }
  const NoteRecord cur = found ? found->full_record() : *if_missing;
  // The change must work from cur and not from a state read before the lock, or it could undo
  // another writer's update and reuse its updated_at.
  NoteRecord record = change(cur);
  append(ctx, record);
  rebuild(ctx);
  return record;
}

int64_t next_updated_at(const NoteRecord& current) { return next_time(current.updated_at); }

NoteRecord snapshot(const NoteRecord& current, const Json& title, const Json& source, const Json& content,
                    const Json& ai_summary) {
  // The false, where tombstone_of passes true, makes this a live record, so a snapshot of a
  // deleted note would bring it back.
  return _build_record("update", current.id, current.created_at, next_time(current.updated_at), title, source,
                       content, false, ai_summary, Json(current.content_type), Json(current.origin_url));
}

NoteRecord tombstone(ServiceContext& ctx, const std::string& uuid) {
  MutexLock lock(&ctx.note_writer_lock);
  // LiveOnly makes a second deletion of the same note fail as Deleted instead of appending another
  // tombstone.
  const EntryRef ref = find_note(ctx, uuid, Target::LiveOnly);
  NoteRecord record = tombstone_of(ref.entry->record);
  append(ctx, record);
  rebuild(ctx);
  return record;
}

std::vector<NoteRecord> tombstone_range(ServiceContext& ctx, const LocalDateTime& start, const LocalDateTime& end) {
  MutexLock lock(&ctx.note_writer_lock);
  std::vector<NoteRecord> tombstones;
  for (const EntryRef& ref : ctx.indexer.get_entries_in_range(start, end)) {
    // All tombstones are built before the first append: if the third of five notes has no later
    // time left, the log stays as it was.
    tombstones.push_back(tombstone_of(ref.entry->record));
  }
  if (tombstones.empty()) return tombstones;
  for (const NoteRecord& t : tombstones) append(ctx, t);
  rebuild(ctx);
  return tombstones;
}

CompactionResult compact(ServiceContext& ctx, int64_t now) {
  MutexLock lock(&ctx.note_writer_lock);
  CompactionResult result;
  try {
    result = compact_note_log(ctx.paths, now);
  } catch (const std::exception& e) {
    // Whatever stops the compaction is reported as AppendFailed, and the rebuild below is then
    // skipped.
    throw NoteWriteFailure(NoteWriteError::AppendFailed, e.what());
  }
  rebuild(ctx);
  return result;
}

}  // namespace note_writer

std::vector<std::string> _union_sources(const Json& old_sources, const Json& incoming) {
  std::vector<std::string> all = _normalize_source_list(old_sources);
  for (auto& s : _normalize_source_list(incoming)) all.push_back(std::move(s));
  // Byte order of UTF-8 equals code-point order.
  std::sort(all.begin(), all.end());
  // unique drops only neighbours that are equal, hence the sort first: old b, a with incoming b
  // gives a, b, b and then a, b.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace mosslet
