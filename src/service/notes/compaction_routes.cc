// Compaction endpoints: what a compaction would keep now, and the compaction itself.
//
// Notes: the plan is counted from the index (a live note is always kept; a tombstone when
// it is recent, store/compaction.h), so it costs no read of the log. The compaction goes
// through the note writer, which holds the note writer lock and the append lock while it
// rewrites: writers wait and are answered after it, none is refused.

#include <sys/stat.h>

#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/capture/capture_extension.h"
#include "service/notes/compaction_routes.h"
#include "service/notes/note_writer.h"

namespace mosslet {

namespace {


int64_t log_bytes(const ServiceContext& ctx) {
  struct stat st{};
  return ::stat(ctx.paths.MOSSLET_FILE.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

void get_compaction_plan(ServiceContext& ctx, const Request&, Response& res) {
  std::vector<EntryPtr> entries;
  for (bool deleted : {false, true}) {
    EntryPage page = ctx.indexer.get_entries(1, MossletIndexer::EVERY_NOTE, {}, {}, {}, {}, deleted);
    // Pages come newest first; the plan wants them oldest first.
    for (auto it = page.entries.rbegin(); it != page.entries.rend(); ++it) entries.push_back(it->entry);
  }
  size_t notes = 0;
  size_t tombstones = 0;
  for (const EntryPtr& e : _entries_to_keep(entries, now_unix_seconds())) ++(e->is_deleted() ? tombstones : notes);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["log_bytes"] = log_bytes(ctx);
  answer["notes"] = notes;
  answer["tombstones"] = tombstones;
  answer["keep_deleted_days"] = KEEP_DELETED_DAYS;
  answer["banner_bytes"] = SIZE_LIMIT_WARN;
  send_json(res, answer);
}

void compact_log(ServiceContext& ctx, const Request&, Response& res) {
  CompactionResult done;
  try {
    done = note_writer::compact(ctx, now_unix_seconds());
  } catch (const NoteWriteFailure& f) {
    const bool compacted = f.error() == NoteWriteError::RebuildFailed;
    log_line("[COMPACT]", std::string(compacted ? "Compacted; the next query indexes it: " : "Failed, note log unchanged: ") +
                              f.what());
    throw ApiError(500, ErrorCode::CompactFailed, f.what());
  }
  log_line("[COMPACT]", "Note log " + std::to_string(done.before_bytes) + " -> " + std::to_string(done.after_bytes) +
                            " bytes, " + std::to_string(done.notes) + " notes, " + std::to_string(done.tombstones) +
                            " tombstones kept; old log: " + done.archive);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["before_bytes"] = done.before_bytes;
  answer["after_bytes"] = done.after_bytes;
  answer["archive"] = done.archive;
  answer["notes"] = done.notes;
  answer["tombstones"] = done.tombstones;
  send_json(res, answer);
}

}  // namespace mosslet
