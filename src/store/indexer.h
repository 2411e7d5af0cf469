#pragma once
// MossletIndexer: the service's view of the note log, the latest state of every note
// found by replaying the log with last-write-wins, and the queries the endpoints ask.
//
// Thread rule: safe from any thread; every public method takes the indexer lock.
// Lock order: the note writer lock, then the indexer lock; never the append lock and
// the indexer lock at once (writers append first, release, then call _build_index).

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/mutex.h"
#include "store/note_record.h"

namespace mosslet {

class LogLineParser;

inline constexpr std::string_view LOCAL_SOURCE_FILTER = "__local__";
inline constexpr std::string_view WEB_SOURCE_FILTER = "__web__";

// The latest state of one note. Immutable once built; shared by builds and callers, so it
// stays valid after later rebuilds.
struct IndexEntry {
  NoteRecord record;          // the normalised record; record.type is the record kind
  std::string display_type;   // content_type, or the type inferred from the content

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
  int64_t id = -1;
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

// A local wall-clock date-time.
struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// A full-text query: terms separated by whitespace (ASCII whitespace and U+3000), each of
// which must occur somewhere in one of the searched texts. Letters of the Basic Latin,
// Latin-1, Latin Extended-A/B, Greek and Cyrillic blocks match regardless of case (simple
// one-to-one folding); every other character, CJK included, matches exactly. Matching
// allocates nothing.
class TextQuery {
 public:
  explicit TextQuery(std::string_view query);

  [[nodiscard]] bool blank() const { return terms_.empty(); }
  // True when every term occurs in at least one of the texts.
  [[nodiscard]] bool matches(std::initializer_list<std::string_view> texts) const;

  // The folded code point (exposed for tests).
  [[nodiscard]] static uint32_t fold(uint32_t c);

 private:
  struct Term {
    std::string bytes;              // folded; ASCII-lowered for byte-wise terms
    std::vector<uint32_t> points;   // folded code points (slow path only)
    bool bytewise = true;           // ASCII-only or caseless: compare bytes through a table
    bool ascii = true;              // bytewise with ASCII case folding
  };
  [[nodiscard]] static bool contains(const Term& t, std::string_view text);
  std::vector<Term> terms_;
};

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
  // summary contains every whitespace-separated term (see TextQuery).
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

  // One parsed line to a normalised record; nullopt rejects the line.
  [[nodiscard]] static std::optional<NoteRecord> _normalize_record(const Json& rec);
  // The same, taking the texts out of rec instead of copying them.
  [[nodiscard]] static std::optional<NoteRecord> _normalize_record(Json&& rec);
  [[nodiscard]] static std::string _infer_content_type(std::string_view content);
  [[nodiscard]] static std::string _normalize_content_type(const Json& content_type);
  [[nodiscard]] static std::string display_type_of(const NoteRecord& record);

  // Parses "YYYY-MM-DD" (month and day may have one digit); nullopt when it is no date.
  [[nodiscard]] static std::optional<LocalDateTime> parse_filter_date(std::string_view text);

  // Lines skipped as unusable by the last build (for tests).
  [[nodiscard]] size_t skipped_lines();

  // When on (the default, unless MOSSLET_FULL_REPLAY=1 is set), a build whose note log has
  // only grown since the last build reads just the new bytes; off, every build replays the
  // whole log. Both give the same result.
  void set_incremental(bool on);

  // Bytes of the note log read at a time (4 MiB; tests make it small to cut lines).
  void set_read_block(size_t bytes);

  // How the last build went (for tests and benchmarks): true when it read only new bytes.
  [[nodiscard]] bool last_build_was_incremental();

  [[nodiscard]] const std::filesystem::path& file_path() const { return file_path_; }

  // Size and sub-second modification time of the note log at a build.
  struct FileStamp {
    int64_t size = 0;
    int64_t mtime_ns = 0;
  };

 private:

  struct State;
  struct LineLoc {
    int64_t offset;
    size_t length;
  };

  [[nodiscard]] std::optional<std::vector<LineLoc>> lines_of(std::string_view uuid);
  [[nodiscard]] std::optional<NoteVersion> read_version(int fd, const LineLoc& loc, std::string_view uuid,
                                                       LogLineParser& parser) const;

  void build_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void refresh_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);
  [[nodiscard]] EntryRef ref_at(size_t index) const EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const std::filesystem::path file_path_;
  Mutex mu_;
  std::unique_ptr<State> state_ GUARDED_BY(mu_);
  FileStamp last_ GUARDED_BY(mu_);  // last_indexed_size, last_mtime
  bool incremental_ GUARDED_BY(mu_) = true;
  bool last_incremental_ GUARDED_BY(mu_) = false;
  size_t read_block_ GUARDED_BY(mu_) = size_t{4} << 20;
  std::shared_ptr<const Json> filters_cache_ GUARDED_BY(mu_);
};

}  // namespace mosslet
