#pragma once
// The replay's result, kept between builds: every note's latest state, in order, the table
// of note ids, and where the replay stands in the note log (store/replay.h says how it is
// brought up to date).
//
// Thread rule: not thread-safe; its owner (the indexer, under its lock) locks.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "store/index_entry.h"
#include "store/log_mapping.h"
#include "store/search_signature.h"

namespace mosslet {

struct ReplayState {
  struct Item {
    int64_t updated_at;
    uint64_t seq;
    EntryPtr entry;
  };

  // Every usable line of a note, in file order. Most notes have one, kept in place.
  class Lines {
   public:
    void push_back(const LineLoc& loc);
    void pop_back();
    [[nodiscard]] size_t size() const { return count_; }
    [[nodiscard]] std::vector<LineLoc> all() const;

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
  bool has_tail = false;    // a last line without terminator was read (usable or not)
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
  // outgrows it or is found damaged, and on a whole replay of another file. Entries keep
  // theirs alive.
  std::shared_ptr<const LogMapping> map;

  // The search's prefilter, by seq. Only a whole replay starts it afresh; the indexer's
  // signing thread, and each search a few at a time, make the signatures of new and
  // changed notes.
  SearchSignatures signatures;

  // The place in `all` of the note with this updated_at and seq, or where it would go.
  [[nodiscard]] size_t index_of(int64_t updated_at, uint64_t seq) const;

  // Last-write-wins merge of one record's entry into by_id; `ordered` keeps `all` in step
  // (else resort() must follow). What it takes to take the merge back goes to *undo when
  // asked for.
  void merge(EntryPtr e, bool ordered, const LineLoc& loc, Undo* undo = nullptr);

  // Takes back the merge that filled `u`, the last one made.
  void undo(const Undo& u);

  // Makes `all` anew from by_id, in order.
  void resort();

 private:
  void count(const EntryPtr& e, int delta);
  void erase_item(int64_t updated_at, uint64_t seq);
  void insert_item(const EntryPtr& e, uint64_t seq);
};

}  // namespace mosslet
