#include "service/list_items.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace mosslet {
namespace {

EntryPtr entry(const std::string& id) {
  auto e = std::make_shared<IndexEntry>();
  e->record.id = id;
  return e;
}

TEST(ListItemCacheTest, SerialisesOncePerEntryWhileKeptAndForgetsWhenFull) {
  ListItemCache cache(2);
  int made = 0;
  auto serialise = [&made](const IndexEntry& e) {
    ++made;
    return ",\"uuid\":\"" + e.record.id + "\"}";
  };
  EntryPtr a = entry("a"), b = entry("b"), c = entry("c");
  EXPECT_EQ(cache.item_tail(a, serialise), ",\"uuid\":\"a\"}");
  EXPECT_EQ(cache.item_tail(a, serialise), ",\"uuid\":\"a\"}");
  EXPECT_EQ(cache.item_tail(b, serialise), ",\"uuid\":\"b\"}");
  EXPECT_EQ(made, 2);
  // Full: the next new entry starts over.
  EXPECT_EQ(cache.item_tail(c, serialise), ",\"uuid\":\"c\"}");
  EXPECT_EQ(cache.item_tail(a, serialise), ",\"uuid\":\"a\"}");
  EXPECT_EQ(made, 4);
  // A failing serialisation keeps nothing.
  EntryPtr d = entry("d");
  EXPECT_THROW(cache.item_tail(d, [](const IndexEntry&) -> std::string { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(cache.item_tail(d, serialise), ",\"uuid\":\"d\"}");
}

// The cache holds its entries: an entry dropped by the index stays alive until it is
// forgotten, so its address cannot be taken by a new entry and answer with an old item.
TEST(ListItemCacheTest, HoldsTheEntriesItHasItemsFor) {
  ListItemCache cache(4);
  EntryPtr a = entry("a");
  std::weak_ptr<const IndexEntry> watch = a;
  cache.item_tail(a, [](const IndexEntry&) { return std::string(",\"x\":1}"); });
  a.reset();
  EXPECT_FALSE(watch.expired());
}

}  // namespace
}  // namespace mosslet
