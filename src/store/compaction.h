#pragma once
// Compaction of the note log: a new log holding, in the index's order, the latest record
// of every live note and the tombstones of notes deleted in the last KEEP_DELETED_DAYS
// (so a recent deletion can still be undone); the old log is kept whole in
// data/archive/mosslet-{YYYYmmdd-HHMMSS}.jsonl (local time). Pictures are not touched.
// A kept tombstone is preceded by its note's last live snapshot, which the undeletion
// restores from the note's history (the tombstone itself holds no body).
//
// The new log replays to exactly the live notes of the old one: each kept record is the
// normalised latest record of its note, written once, in ascending (updated_at, first
// seen) order, so a replay of the new file orders them the same way. Only the position
// numbers move, by the tombstones left out. (A snapshot before its tombstone is the first
// line of its note, so its note's first-seen place keeps its rank among the others.)
//
// Crash safety: the new log is written to a temporary file in data/, flushed and synced;
// the old log is synced and hard-linked into the archive (the archive folder synced);
// then the temporary file is renamed over the old log and data/ is synced. At every
// moment data/mosslet.jsonl is either the old log or the complete new one. A temporary
// file left by a killed compaction is removed by the next one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/index_entry.h"
#include "store/note_log.h"

namespace mosslet {

inline constexpr int64_t KEEP_DELETED_DAYS = 30;
inline constexpr int64_t KEEP_DELETED_SECONDS = KEEP_DELETED_DAYS * 24 * 60 * 60;
inline constexpr const char* ARCHIVE_DIR_NAME = "archive";
inline constexpr const char* COMPACT_TEMP_PREFIX = ".mosslet.jsonl.compact-";

// What a compaction keeps of notes given in the index's ascending order: every live note;
// a tombstone when it was written at or after now - KEEP_DELETED_SECONDS. When that keeps
// nothing at all, the newest tombstone stays all the same: an empty note log would make
// the next start copy the legacy log (base/mosslet.jsonl) over it and bring back notes
// deleted long ago. The order of `ascending` is kept.
[[nodiscard]] std::vector<EntryPtr> _entries_to_keep(const std::vector<EntryPtr>& ascending, int64_t now);

struct CompactionResult {
  int64_t before_bytes = 0;
  int64_t after_bytes = 0;
  std::string archive;  // relative to the data directory: "archive/mosslet-....jsonl"
  size_t notes = 0;       // live notes kept
  size_t tombstones = 0;  // tombstones kept
};

// Compacts paths.MOSSLET_FILE as told above, with `now` (Unix seconds) for the tombstone
// age and the archive's name (a "-2", "-3"... suffix when that name is taken). Holds the
// append lock (_file_lock) throughout, so this process's appends wait and then go to the
// new log; the caller keeps other writers of the log out (a service holds its note writer
// lock and rebuilds its index afterwards; a tool holds the BaseDirLock). Throws
// std::runtime_error or std::system_error when the log is missing or any step fails
// before the rename; the note log is then unchanged (temporary file and archive link
// removed). Once the rename is done the compaction has happened: a failure to sync data/
// after it only logs a "[WARN]" line. Safe from any thread; must not be called while holding
// the indexer lock or the append lock.
[[nodiscard]] CompactionResult compact_note_log(const StorePaths& paths, int64_t now);

}  // namespace mosslet
