#pragma once
// Replay of the note log into the latest state of every note.
//
// Each usable line is normalised; for each note id the record with the highest
// updated_at wins, and a later line wins a tie. Ids keep the place where they were first
// seen (a sequence number), and notes are ordered by (updated_at, first-seen sequence),
// which is exactly a stable sort by updated_at of the ids in first-seen order. Position
// numbers are indexes in that ascending order, active and deleted notes together.
//
// The replay state is kept between builds. When the note log has only grown since the
// last build (same file, larger size, and the bytes we compare at its head and just
// before the old end unchanged), a build reads only the new bytes and merges them. When
// it did not grow but its modification time moved (a writer's append is stamped before
// its size changes, so a reader can see the new time with the old size), the replayed
// part is read again and its hash compared with the one kept from the replay; equal, the
// build goes on from there as well. The same proof is asked of a grown file unless this
// process's own appends account for every change since the last build (the note log
// writer keeps a journal of the file states around its appends), since an edit in place
// between the windows changes neither the size nor the windows. In every other case it
// replays the whole file. A
// last line without a terminator is merged provisionally: the next build undoes it and
// reads it again from its first byte, so a line completed later, or never, counts
// exactly as a full replay would count it.
// The indexer calls it under its lock, so no query sees a half-merged state.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "store/index_entry.h"
#include "store/log_mapping.h"
#include "store/replay_sizes.h"
#include "store/record_normalize.h"
#include "store/search_signature.h"

namespace mosslet {

class LogLineParser;

[[nodiscard]] FileStamp stamp_of(const struct stat& st);

// The replay's result (every note's latest state, in order) and where it stands in the
// file. Not thread-safe: its owner locks.
struct ReplayState {
  struct Item {
    int64_t updated_at;
    uint64_t seq;
    EntryPtr entry;
  };
  static bool item_less(const Item& a, int64_t updated_at, uint64_t seq) {
    return a.updated_at < updated_at || (a.updated_at == updated_at && a.seq < seq);
  }

  // Every usable line of a note, in file order. Most notes have one, kept in place.
  class Lines {
   public:
    void push_back(const LineLoc& loc) {
      if (count_ == 0) {
        first_ = loc;
      } else {
        more_.push_back(loc);
      }
      ++count_;
    }
    void pop_back() {
      if (count_ > 1) more_.pop_back();
      --count_;
    }
    [[nodiscard]] size_t size() const { return count_; }
    [[nodiscard]] std::vector<LineLoc> all() const {
      std::vector<LineLoc> out;
      if (count_ == 0) return out;
      out.reserve(count_);
      out.push_back(first_);
      out.insert(out.end(), more_.begin(), more_.end());
      return out;
    }

   private:
    LineLoc first_{};
    size_t count_ = 0;
    std::vector<LineLoc> more_;
  };

  struct Slot {
    EntryPtr entry;
    uint64_t seq;
    Lines lines;
  };
  // A note id as the table of ids holds it: a view of the id of the slot's own entry, moved
  // to each entry that takes the slot (the same text), so no id is copied.
  struct IdKey {
    mutable std::string_view id;
  };
  struct IdKeyHash {
    size_t operator()(const IdKey& k) const { return std::hash<std::string_view>{}(k.id); }
  };
  struct IdKeyEqual {
    bool operator()(const IdKey& a, const IdKey& b) const { return a.id == b.id; }
  };
  using IdTable = std::unordered_map<IdKey, Slot, IdKeyHash, IdKeyEqual>;
  // How to take back the provisional last line.
  struct Undo {
    enum class Kind { None, Added, Replaced } kind = Kind::None;
    std::string id;
    EntryPtr previous;
    bool line_added = false;
  };

  std::vector<Item> all;  // ascending by (updated_at, seq)
  IdTable by_id;
  uint64_t next_seq = 0;
  size_t active = 0;
  size_t deleted = 0;
  size_t skipped = 0;  // unusable complete lines

  // Where the replay stands in the file.
  bool have_file = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t consumed = 0;     // bytes through the last line terminator
  std::string head;         // the file's first bytes (up to WINDOW)
  std::string before_end;   // the bytes just before `consumed` (up to WINDOW)
  bool has_tail = false;    // a provisional last line was read
  bool tail_skipped = false;
  Undo tail_undo;
  // Hashes of the bytes [0, consumed), in parts: a whole replay's threads hash a stretch
  // each. A part covers the bytes from its `from` to the next part's (the last one's, to
  // `consumed`); the last part goes on as the log grows.
  struct HashPart {
    int64_t from = 0;
    XXH3_state_t state{};
  };
  std::vector<HashPart> hash;
  // The log's mapping, which the entries' bodies are read through; replaced when the file
  // outgrows it. Entries keep theirs alive.
  std::shared_ptr<const LogMapping> map;

  // The search's prefilter, by seq; brought up to date by the searches themselves.
  SearchSignatures signatures;

  size_t index_of(int64_t updated_at, uint64_t seq) const {
    auto it = std::lower_bound(all.begin(), all.end(), 0, [&](const Item& a, int) {
      return item_less(a, updated_at, seq);
    });
    return static_cast<size_t>(it - all.begin());
  }

  void count(const EntryPtr& e, int delta) {
    size_t& n = e->is_deleted() ? deleted : active;
    n = static_cast<size_t>(static_cast<int64_t>(n) + delta);
  }

  void erase_item(int64_t updated_at, uint64_t seq) {
    size_t i = index_of(updated_at, seq);
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void insert_item(const EntryPtr& e, uint64_t seq) {
    size_t i = index_of(e->record.updated_at, seq);
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(i), Item{e->record.updated_at, seq, e});
  }

  // The slot takes entry `e` (of the same id), and its key views that entry's id.
  static void set_entry(IdTable::iterator it, EntryPtr e) {
    it->first.id = e->uuid();
    it->second.entry = std::move(e);
  }
  // Last-write-wins merge of one record's entry into by_id; `ordered` keeps `all` in step.
  // What it takes to take the merge back goes to *undo when asked for.
  void merge(EntryPtr e, bool ordered, const LineLoc& loc, Undo* undo = nullptr) {
    // One lookup: a new id gets its slot here.
    auto [it, added] = by_id.try_emplace(IdKey{e->uuid()});
    Slot& slot = it->second;
    slot.lines.push_back(loc);
    if (undo != nullptr) {
      *undo = Undo{};
      undo->line_added = true;
      undo->id = e->uuid();
    }
    if (!added && e->record.updated_at < slot.entry->record.updated_at) return;
    if (added) {
      slot.seq = next_seq++;
      if (undo != nullptr) undo->kind = Undo::Kind::Added;
    } else {
      if (undo != nullptr) {
        undo->kind = Undo::Kind::Replaced;
        undo->previous = slot.entry;
      }
      if (ordered) erase_item(slot.entry->record.updated_at, slot.seq);
      count(slot.entry, -1);
    }
    if (ordered) insert_item(e, slot.seq);
    count(e, +1);
    set_entry(it, std::move(e));
  }

  void undo(const Undo& u) {
    auto it = by_id.find(IdKey{u.id});
    if (u.line_added) it->second.lines.pop_back();
    if (u.kind == Undo::Kind::None) return;
    Slot& slot = it->second;
    erase_item(slot.entry->record.updated_at, slot.seq);
    count(slot.entry, -1);
    if (u.kind == Undo::Kind::Added) {
      by_id.erase(it);
      --next_seq;
    } else {
      set_entry(it, u.previous);
      insert_item(slot.entry, slot.seq);
      count(slot.entry, +1);
    }
  }

  void resort() {
    all.clear();
    all.reserve(by_id.size());
    for (const auto& [id, slot] : by_id) all.push_back(Item{slot.entry->record.updated_at, slot.seq, slot.entry});
    std::sort(all.begin(), all.end(), [](const Item& a, const Item& b) {
      return item_less(a, b.updated_at, b.seq);
    });
  }
};

// How a replay went: the file's stamp when it was read, and whether only new bytes were.
struct ReplayOutcome {
  FileStamp stamp;
  bool incremental = false;
};

// Brings *state up to the note log at `path`: goes on from where *state stands when the
// log has provably only grown since `last` (and `incremental` allows it), otherwise
// replays the whole file into a fresh state; a missing log gives an empty state. Reads and
// parses everything first, so a failed read (thrown as std::system_error) changes nothing.
// Lines are read into a buffer a stretch at a time; entries' bodies stay in the log and are
// read through its mapping (store/log_mapping.h). A mapping found damaged (the file was cut
// short under it) means a whole replay.
[[nodiscard]] ReplayOutcome replay_note_log(const std::filesystem::path& path,
                                            std::unique_ptr<ReplayState>* state,
                                            const FileStamp& last, bool incremental,
                                            const ReplaySizes& sizes = {});

// Closes a file descriptor (a negative one is none) when it goes out of scope.
struct UniqueFd {
  explicit UniqueFd(int descriptor) : fd(descriptor) {}
  const int fd;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
};

// The record of the line at `loc` of an open note log, when it still parses as a note
// with the id `uuid` (the log only grows, but a replaced file may hold something else
// there). Throws std::system_error when the file cannot be read.
[[nodiscard]] std::optional<NoteRecord> read_record_at(int fd, const LineLoc& loc, std::string_view uuid,
                                                       LogLineParser& parser,
                                                       const std::filesystem::path& path);

}  // namespace mosslet
