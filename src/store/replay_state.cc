/*
 * Merges log lines one at a time into a table by note id and a vector sorted by time, and can take
 * the last merge back. A bulk load merges with `ordered` false and calls resort() once; later
 * merges shift single items in the sorted vector. Undo relies on that vector being in order, since
 * it finds items by binary search.
 */
#include "store/replay_state.h"

#include <algorithm>

namespace mosslet {

namespace {

bool item_less(const ReplayState::Item& a, int64_t updated_at, uint64_t seq) {
  return a.updated_at < updated_at || (a.updated_at == updated_at && a.seq < seq);
}

// The slot takes entry `e` (of the same id), and its key views that entry's id.
void set_entry(ReplayState::IdTable::iterator it, EntryPtr e) {
  // The key must move before the old entry is released, or it would view freed text. Equal text
  // hashes alike, so the slot stays findable.
  it->first.id = e->uuid();
  it->second.entry = std::move(e);
}

}  // namespace

void ReplayState::Lines::push_back(const LineLoc& loc) {
  if (count_ == 0) {
    first_ = loc;
  } else {
    more_.push_back(loc);
  }
  ++count_;
}

void ReplayState::Lines::pop_back() {
  // With one line left only the count drops; the next push overwrites `first_`.
  if (count_ > 1) more_.pop_back();
  --count_;
}

std::vector<LineLoc> ReplayState::Lines::all() const {
  std::vector<LineLoc> out;
  if (count_ == 0) return out;
  out.reserve(count_);
  out.push_back(first_);
  out.insert(out.end(), more_.begin(), more_.end());
  return out;
}

size_t ReplayState::index_of(int64_t updated_at, uint64_t seq) const {
  // The 0 is a dummy; the lambda compares with the captured pair instead.
  auto it = std::lower_bound(all.begin(), all.end(), 0, [&](const Item& a, int) {
    return item_less(a, updated_at, seq);
  });
  return static_cast<size_t>(it - all.begin());
}

void ReplayState::count(const EntryPtr& e, int delta) {
  size_t& n = e->is_deleted() ? deleted : active;
  n = static_cast<size_t>(static_cast<int64_t>(n) + delta);
}

void ReplayState::erase_item(int64_t updated_at, uint64_t seq) {
  size_t i = index_of(updated_at, seq);
  all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
}

void ReplayState::insert_item(const EntryPtr& e, uint64_t seq) {
  size_t i = index_of(e->record.updated_at, seq);
  all.insert(all.begin() + static_cast<std::ptrdiff_t>(i), Item{e->record.updated_at, seq, e});
}

void ReplayState::merge(EntryPtr e, bool ordered, const LineLoc& loc, Undo* undo) {
  // One lookup: a new id gets its slot here.
  auto [it, added] = by_id.try_emplace(IdKey{e->uuid()});
  Slot& slot = it->second;
  slot.lines.push_back(loc);
  if (undo != nullptr) {
    *undo = Undo{};
    undo->line_added = true;
    undo->id = e->uuid();
  }
  // An older record adds only its line. With times 5, 5, 3 the second line holds the slot, and the
  // third leaves entry, order and counts alone.
  if (!added && e->record.updated_at < slot.entry->record.updated_at) return;
  if (added) {
    slot.seq = next_seq++;
    if (undo != nullptr) undo->kind = Undo::Kind::Added;
  } else {
    if (undo != nullptr) {
      undo->kind = Undo::Kind::Replaced;
      undo->previous = slot.entry;
    }
    // Must run while the slot still holds the old entry, whose time locates the item.
    if (ordered) erase_item(slot.entry->record.updated_at, slot.seq);
    count(slot.entry, -1);
  }
  if (ordered) insert_item(e, slot.seq);
  count(e, +1);
  set_entry(it, std::move(e));
}

void ReplayState::undo(const Undo& u) {
  auto it = by_id.find(IdKey{u.id});
  if (u.line_added) it->second.lines.pop_back();
  if (u.kind == Undo::Kind::None) return;
  Slot& slot = it->second;
  erase_item(slot.entry->record.updated_at, slot.seq);
  count(slot.entry, -1);
  if (u.kind == Undo::Kind::Added) {
    by_id.erase(it);
    // Correct only because the undone merge was the last to take a number.
    --next_seq;
  } else {
    set_entry(it, u.previous);
    insert_item(slot.entry, slot.seq);
    count(slot.entry, +1);
  }
}

void ReplayState::resort() {
  all.clear();
  all.reserve(by_id.size());
  for (const auto& [id, slot] : by_id) all.push_back(Item{slot.entry->record.updated_at, slot.seq, slot.entry});
  // Each seq is unique, so no two items tie and an unstable sort suffices.
  std::sort(all.begin(), all.end(), [](const Item& a, const Item& b) { return item_less(a, b.updated_at, b.seq); });
}

}  // namespace mosslet
