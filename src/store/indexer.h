#pragma once
// MossletIndexer: the service's view of the note log, the latest state of every note
// found by replaying the log with last-write-wins (store/replay.h), and the queries the
// endpoints ask: pages with filters and search, filter counts, lookups, history.
//
// Thread rule: safe from any thread; every public method takes the indexer lock.
// Lock order: the note writer lock, then the indexer lock; never the append lock and
// the indexer lock at once (writers append first, release, then call _build_index).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/shared_work.h"
#include "store/index_entry.h"
#include "store/replay_sizes.h"
#include "store/term_index.h"

namespace mosslet {

struct ReplayState;
class LogMapping;

inline constexpr std::string_view LOCAL_SOURCE_FILTER = "__local__";
inline constexpr std::string_view WEB_SOURCE_FILTER = "__web__";

class MossletIndexer {
 public:
  // Nothing is read until the first build or query.
  explicit MossletIndexer(std::filesystem::path file_path);
  MossletIndexer(const MossletIndexer&) = delete;
  MossletIndexer& operator=(const MossletIndexer&) = delete;
  ~MossletIndexer();

  // Full rebuild. Prints "[Indexer] LWW built. Active: N, Deleted: M". Throws when the
  // note log exists but cannot be read; the previous build then stays.
  void _build_index();

  // Rebuilds when the note log's size or modification time changed since the last build.
  void _refresh_index_if_needed();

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

  // When on (the default), a search compares text only in the notes whose signature holds
  // every character and pair of characters of its terms; off, it scans every note. Both
  // give the same result. Signatures of new and changed notes are made on a thread of
  // their own after each build, which stands aside while a search runs (`in_background`);
  // each search also makes at most `signatures_per_search` of them, and scans the notes
  // still without one. Without the thread (off, or none to be had) that number is 2048
  // when given as 0.
  void set_search_prefilter(bool on, size_t signatures_per_search = 0, bool in_background = true);

  // From how many entries a search shares its scan with a second thread (4096; tests make
  // it small).
  void set_parallel_search_min(size_t entries);

  // Sizes the replay works with (store/replay.h); tests make them small.
  void set_replay_sizes(const ReplaySizes& sizes);

  // The notes whose search signature is not made yet (for tests and benchmarks).
  [[nodiscard]] size_t notes_without_signature();

  // When on (the default), a thread of its own makes a word index of the notes
  // (store/term_index.h) once no build came for a while, and makes it again when many notes
  // changed since; a search for words it can look up then reads the texts of only the
  // notes changed since, and of the candidates a long Han term leaves. Off, or before the
  // index is made, searches go as without it. Both give the same result.
  // `quiet` is how long no build must have come before it is made (tests make it short).
  void set_term_index(bool on, std::chrono::milliseconds quiet = std::chrono::milliseconds(1000));
  // Makes the word index now, in the caller's thread, from the notes as they are (tests).
  void build_term_index_now();
  // The notes the word index was made from; 0 without one (tests and benchmarks).
  [[nodiscard]] size_t term_index_notes();
  // The notes of the list the word index does not cover as they are now (all without one).
  [[nodiscard]] size_t notes_outside_term_index();

  // How the last build went (for tests and benchmarks): true when it read only new bytes.
  [[nodiscard]] bool last_build_was_incremental();

  [[nodiscard]] const std::filesystem::path& file_path() const { return file_path_; }

 private:

  [[nodiscard]] std::optional<std::vector<LineLoc>> lines_of(std::string_view uuid);

  void build_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Asks the signing thread for the notes without a signature; starts it when needed.
  void wake_signer_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The signing thread's loop, until signer_stop_.
  void sign_in_background() LOCKS_EXCLUDED(mu_);
  void refresh_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Asks the word index thread to look at the list again; starts it when needed.
  void wake_term_indexer_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The word index thread's loop, until term_stop_.
  void index_terms_in_background() LOCKS_EXCLUDED(mu_);
  // The notes of the list, for a word index.
  [[nodiscard]] std::vector<TermIndex::Note> term_index_notes_locked() const EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Where each note of the list lies in the word index (TermIndex::NONE: not covered), and
  // how many it does not cover; worked out once for each build and each index.
  struct TermCoverage {
    uint64_t build = UINT64_MAX;  // none yet
    std::weak_ptr<const TermIndex> index;  // compared by owner, so a freed index never matches
    std::vector<uint32_t> ordinals;        // by position; empty without an index
    size_t uncovered = 0;
  };
  const TermCoverage& term_coverage_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  [[nodiscard]] EntryRef ref_at(size_t index) const EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::filesystem::path file_path_;
  Mutex mu_;
  std::unique_ptr<ReplayState> state_ GUARDED_BY(mu_);
  FileStamp last_ GUARDED_BY(mu_);  // last_indexed_size, last_mtime
  bool incremental_ GUARDED_BY(mu_) = true;
  bool last_incremental_ GUARDED_BY(mu_) = false;
  bool prefilter_ GUARDED_BY(mu_) = true;
  size_t signatures_per_search_ GUARDED_BY(mu_) = 0;
  size_t parallel_search_min_ GUARDED_BY(mu_) = 4096;
  bool background_signing_ GUARDED_BY(mu_) = true;
  ReplaySizes replay_sizes_ GUARDED_BY(mu_);
  std::shared_ptr<const Json> filters_cache_ GUARDED_BY(mu_);
  // The matches of the last few filtered queries (positions in the list, newest first) and
  // the build they were found in; every build drops them.
  struct QueryMatches {
    std::string key;
    std::vector<uint32_t> positions;
  };
  std::vector<QueryMatches> query_cache_ GUARDED_BY(mu_);  // most recently asked first
  uint64_t query_cache_build_ GUARDED_BY(mu_) = 0;
  // A newly mapped log has its pages mapped on a thread of their own after the build, so the
  // first search does not take a fault for each of them.
  std::weak_ptr<const LogMapping> prefaulted_ GUARDED_BY(mu_);
  int64_t prefaulted_end_ GUARDED_BY(mu_) = 0;  // the file's size then: what it maps
  std::thread prefault_thread_ GUARDED_BY(mu_);
  // The signing thread. It signs a few notes at a time, newest first, outside the lock, and
  // stops between two notes as soon as a search starts (searches_running_), so a search never
  // waits for more than one note's signature. Its work is dropped when a full replay
  // replaced the state meanwhile (state_generation_).
  std::thread signer_ GUARDED_BY(mu_);
  std::condition_variable_any signer_cv_;
  bool signer_wanted_ GUARDED_BY(mu_) = false;
  bool signer_stop_ GUARDED_BY(mu_) = false;
  uint64_t state_generation_ GUARDED_BY(mu_) = 0;
  uint64_t builds_ GUARDED_BY(mu_) = 0;
  std::atomic<int> searches_running_{0};
  // The second thread of a search's scan.
  SharedWork scan_helper_;
  // The word index, and the thread that makes it. It waits until no build came for a while,
  // then makes the index outside the lock, pausing while searches run; builds_ as it was
  // when the notes were taken is kept, so a later build is looked at again.
  std::shared_ptr<const TermIndex> term_index_ GUARDED_BY(mu_);
  TermCoverage term_coverage_ GUARDED_BY(mu_);
  bool term_index_on_ GUARDED_BY(mu_) = true;
  std::chrono::milliseconds term_index_quiet_ GUARDED_BY(mu_){1000};
  bool term_index_too_large_ GUARDED_BY(mu_) = false;  // given up on for this process
  uint64_t term_index_seen_ GUARDED_BY(mu_) = 0;       // the last build the thread looked at
  std::chrono::steady_clock::time_point last_build_time_ GUARDED_BY(mu_);
  std::thread term_indexer_ GUARDED_BY(mu_);
  std::condition_variable_any term_cv_;
  bool term_stop_ GUARDED_BY(mu_) = false;
  std::atomic<bool> term_abort_{false};
};

}  // namespace mosslet
