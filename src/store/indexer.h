#pragma once
// MossletIndexer: the service's view of the note log, the latest state of every note
// found by replaying the log with last-write-wins (store/replay.h), and the queries the
// endpoints ask: pages with filters and search, filter counts, lookups, history.
//
// Its background work is in parts of their own, each with its tuning: the search
// signatures (store/signing_thread.h) and the word index (store/word_index_thread.h);
// store/indexer_core.h holds the lock and the state they share.
//
// Thread rule: safe from any thread; every public method but file_path() takes the indexer
// lock (its place in the lock order is written where the note writer lock is declared,
// service/http/service.h).

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/shared_work.h"
#include "store/file_stamp.h"
#include "store/index_entry.h"
#include "store/query_cache.h"
#include "store/replay_sizes.h"
#include "store/signing_thread.h"
#include "store/word_index_thread.h"

namespace mosslet {

inline constexpr std::string_view LOCAL_SOURCE_FILTER = "__local__";
inline constexpr std::string_view WEB_SOURCE_FILTER = "__web__";

class MossletIndexer final : private SigningThread, private WordIndexThread {
 public:
  // Nothing is read until the first build or query.
  explicit MossletIndexer(std::filesystem::path file_path);
  MossletIndexer(const MossletIndexer&) = delete;
  MossletIndexer& operator=(const MossletIndexer&) = delete;
  // Stops the background threads and waits for them.
  ~MossletIndexer();

  // Full rebuild. Prints "[Indexer] LWW built. Active: N, Deleted: M". Throws when the
  // note log exists but cannot be read; the previous build then stays.
  void _build_index();

  // Rebuilds when the note log's size or modification time changed since the last build.
  void _refresh_index_if_needed();

  // A limit that takes every note on page 1 (exports, scans, compaction plans).
  static constexpr int64_t EVERY_NOTE = INT64_MAX;

  // One page, newest first, and the number of entries that passed the filters.
  // page >= 1 and limit >= 1. Empty filter texts filter nothing; dates that do not parse
  // as YYYY-MM-DD are ignored. A non-blank query keeps the entries whose title, body or
  // summary contains every whitespace-separated term (see store/text_query.h).
  [[nodiscard]] EntryPage get_entries(int64_t page = 1, int64_t limit = 20,
                                      std::string_view domain = {},
                                      std::string_view msg_type = {},
                                      std::string_view start_date = {},
                                      std::string_view end_date = {},
                                      bool show_deleted = false,
                                      std::string_view query = {});

  // The filter summary object (domains, types, source_groups).
  [[nodiscard]] Json get_filters();

  // Live notes first, then tombstones; exact match (callers trim).
  [[nodiscard]] std::optional<EntryRef> get_entry_by_uuid(std::string_view uuid);

  // Every usable record of the note with exactly this id, newest first (updated_at, then
  // place in the log); nullopt when the index knows no such note. The places are kept as
  // the index is built; only the note's own lines are read, outside the indexer lock.
  [[nodiscard]] std::optional<std::vector<NoteVersion>> get_history(std::string_view uuid);

  // One snapshot of that note by its handle; nullopt when the handle is none of its lines.
  [[nodiscard]] std::optional<NoteVersion> get_version(std::string_view uuid, int64_t offset);

  // Active entries with start <= updated_at <= end, ascending.
  [[nodiscard]] std::vector<EntryRef> get_entries_in_range(const LocalDateTime& start_date,
                                                           const LocalDateTime& end_date);

  // Lines skipped as unusable by the last build (for tests).
  [[nodiscard]] size_t skipped_lines();

  // When on (the default, unless MOSSLET_FULL_REPLAY=1 is set), a build whose note log has
  // only grown since the last build reads just the new bytes; off, every build replays the
  // whole log. Both give the same result.
  void set_incremental(bool on);

  // How the last build went (for tests and benchmarks): true when it read only new bytes.
  [[nodiscard]] bool last_build_was_incremental();

  // Sizes the replay works with (store/replay_sizes.h); tests make them small.
  void set_replay_sizes(const ReplaySizes& sizes);

  // From how many entries a search shares its scan with a second thread (4096; tests make
  // it small).
  void set_parallel_search_min(size_t entries);

  // The search signatures' tuning and probe (store/signing_thread.h).
  using SigningThread::notes_without_signature;
  using SigningThread::set_search_prefilter;

  // The word index's tuning and probes (store/word_index_thread.h).
  using WordIndexThread::notes_outside_term_index;
  using WordIndexThread::set_term_index;
  using WordIndexThread::term_index_notes;
  // Brings the index up to date, then makes the word index in the caller's thread (tests).
  void build_term_index_now();

  [[nodiscard]] const std::filesystem::path& file_path() const { return file_path_; }

 private:
  // The build (indexer_build.cc): the replay, then the background parts are told.
  void build_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void refresh_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  [[nodiscard]] std::optional<std::vector<LineLoc>> lines_of(std::string_view uuid);
  [[nodiscard]] EntryRef ref_at(size_t index) const EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::filesystem::path file_path_;
  FileStamp last_ GUARDED_BY(mu_);  // last_indexed_size, last_mtime
  bool incremental_ GUARDED_BY(mu_) = true;
  bool last_incremental_ GUARDED_BY(mu_) = false;
  ReplaySizes replay_sizes_ GUARDED_BY(mu_);
  size_t parallel_search_min_ GUARDED_BY(mu_) = 4096;
  std::shared_ptr<const Json> filters_cache_ GUARDED_BY(mu_);
  QueryCache query_cache_ GUARDED_BY(mu_);
  // The second thread of a search's scan.
  SharedWork scan_helper_;
};

}  // namespace mosslet
