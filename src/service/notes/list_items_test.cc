#include "service/notes/list_items.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/text.h"

namespace mosslet {
namespace {

EntryPtr entry(const std::string& id) {
  auto e = std::make_shared<IndexEntry>();
  e->record.id = id;
  return e;
}

// Every text is written as the JSON library writes it, ill-formed UTF-8 included.
TEST(ListItemsTest, JsonStringsAreWrittenAsTheJsonLibraryDumpsThem) {
  const std::string TEXTS[] = {
      "",
      "plain words",
      "<div class=\"entry\" data-id=\"a\">\n<p>x &amp; y</p>\n</div>",
      "back\\slash / slash",
      std::string("\x00\x01\x08\x09\x0a\x0b\x0c\x0d\x1f\x20\x7f", 11),
      "中文 笔记 · emoji 🌐 and é",
      // Ill-formed: a lone continuation byte, a cut-off sequence at the end and in the
      // middle, an overlong "/", an encoded surrogate, a code point above U+10FFFF.
      "a\x80" "b",
      "end \xe4\xb8",
      "mid \xe4\xb8x",
      "over \xc0\xaf",
      "surrogate \xed\xa0\x80",
      "high \xf4\x90\x80\x80",
  };
  for (const std::string& text : TEXTS) {
    std::string written = "prefix";
    append_json_string(&written, text);
    EXPECT_EQ(written, "prefix" + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
  }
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

// An entry dropped by the index is let go by the cache too (it holds the log's mapping its
// body is read through), and a new entry that gets its address is never answered with the
// old entry's item.
TEST(ListItemCacheTest, LetsGoOfDroppedEntriesAndNeverServesTheirItemsToNewOnes) {
  ListItemCache cache(4);
  auto uuid = [](const IndexEntry& e) { return ",\"uuid\":\"" + e.record.id + "\"}"; };
  EntryPtr a = entry("a");
  std::weak_ptr<const IndexEntry> watch = a;
  cache.item_tail(a, uuid);
  a.reset();
  EXPECT_TRUE(watch.expired());

  // Allocated apart from its control block, an entry's memory is freed with it, and the
  // next entry of the same size usually gets the same address.
  auto apart = [](const std::string& id) {
    std::shared_ptr<IndexEntry> e(new IndexEntry());
    e->record.id = id;
    return EntryPtr(std::move(e));
  };
  EntryPtr old = apart("old");
  const IndexEntry* const address = old.get();
  cache.item_tail(old, uuid);
  old.reset();
  EntryPtr fresh = apart("fresh");
  if (fresh.get() != address) GTEST_SKIP() << "the allocator gave the new entry another address";
  EXPECT_EQ(cache.item_tail(fresh, uuid), ",\"uuid\":\"fresh\"}");
}

}  // namespace
}  // namespace mosslet
