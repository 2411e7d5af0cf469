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
#include <string_view>
#include <unordered_map>

#include "base/mutex.h"
#include "store/indexer.h"

namespace mosslet {

// Appends text to *out as a JSON string, exactly as the JSON library dumps it (non-ASCII
// written as it is, "\u00xx" for the other control characters, every ill-formed UTF-8
// sequence replaced by U+FFFD). Most of a list answer is the cards' text: this writes a
// well-formed text in runs, without building a JSON value around it. Pure.
void append_json_string(std::string* out, std::string_view text);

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
