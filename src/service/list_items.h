#pragma once
// Serialised items of the entry list, kept for the entries listed lately. An index entry
// never changes once built, so its item (everything but the position number, which moves
// as notes are added) stays right for as long as the entry lives. The cache holds weak
// pointers to the entries it has items for, so an entry no build holds any more is let go
// (with the mapping of the log its body is read through); a slot whose entry is gone is
// never taken for a new entry that got the same address.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/mutex.h"
#include "store/indexer.h"

namespace mosslet {

class ListItemCache {
 public:
  explicit ListItemCache(size_t capacity = 2048) : capacity_(capacity) {}

  // The entry's item serialised as a JSON object without its "id": "," and the members
  // after it, with the closing brace. `serialise` makes it when the cache has none (it may
  // throw; nothing is kept then). Safe from any thread.
  std::string item_tail(const EntryPtr& entry, const std::function<std::string(const IndexEntry&)>& serialise);

 private:
  struct Slot {
    std::weak_ptr<const IndexEntry> entry;
    std::string tail;
  };
  const size_t capacity_;
  Mutex mu_;
  std::unordered_map<const IndexEntry*, Slot> items_ GUARDED_BY(mu_);
};

}  // namespace mosslet
