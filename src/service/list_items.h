#pragma once
// Serialised items of the entry list, kept for the entries listed lately. An index entry
// never changes once built, so its item (everything but the position number, which moves
// as notes are added) stays right for as long as the entry lives. The cache holds the
// entries it has items for, so no other entry can take their address meanwhile.

#include <cstddef>
#include <functional>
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
    EntryPtr entry;
    std::string tail;
  };
  const size_t capacity_;
  Mutex mu_;
  std::unordered_map<const IndexEntry*, Slot> items_ GUARDED_BY(mu_);
};

}  // namespace mosslet
