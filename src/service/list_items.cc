#include "service/list_items.h"

namespace mosslet {

std::string ListItemCache::item_tail(const EntryPtr& entry,
                                     const std::function<std::string(const IndexEntry&)>& serialise) {
  {
    MutexLock lock(&mu_);
    auto it = items_.find(entry.get());
    // A slot whose entry is gone belongs to an entry that had this address before.
    if (it != items_.end() && !it->second.entry.expired()) return it->second.tail;
  }
  std::string tail = serialise(*entry);
  MutexLock lock(&mu_);
  // Bounded by forgetting everything at once: pages are listed again soon after, and the
  // newest pages, the ones listed most, come back first.
  if (items_.size() >= capacity_) items_.clear();
  items_.insert_or_assign(entry.get(), Slot{entry, tail});
  return tail;
}

}  // namespace mosslet
