// In-process tests of the entry list's answers: a page listed has the next one's items made
// in the background, so a list scrolled on finds them ready.

#include <gtest/gtest.h>

#include <string>

#include "service/notes/queries.h"
#include "support/dispatch.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;

class QueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 45 notes whose content holds "searchable": three pages of 20.
    for (int i = 0; i < 45; ++i) {
      auto saved = testing::post(ctx_, "/mosslet/local", R"({"content": "searchable note )" + std::to_string(i) + "\"}");
      ASSERT_EQ(saved.status, 200) << saved.text;
    }
  }

  int get(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params) {
    httplib::Request req;
    req.method = "GET";
    req.path = path;
    for (const auto& [key, value] : params) req.params.emplace(key, value);
    httplib::Response res;
    dispatch(ctx_, req, res);
    ctx_.workers.wait_idle();
    // A handler that sets no status (the pages) is answered 200 by the HTTP layer.
    return res.status == -1 ? 200 : res.status;
  }

  // How many items of an unfiltered page the cache had to make now.
  int made_for_page(int64_t page) {
    int made = 0;
    for (const EntryRef& ref : ctx_.indexer.get_entries(page, 20).entries) {
      (void)ctx_.list_items.item_tail(ref.entry, [&made](const IndexEntry&) {
        ++made;
        return std::string("}");
      });
    }
    return made;
  }

  TempDir dir_;
  ServiceContext ctx_{dir_.path() / "base"};
};

TEST_F(QueriesTest, ListingAPageMakesTheNextPagesItemsInTheBackground) {
  ASSERT_EQ(get("/api/entries", {{"page", "1"}, {"limit", "20"}}), 200);
  EXPECT_EQ(made_for_page(2), 0);
  EXPECT_EQ(made_for_page(3), 5);
}

TEST_F(QueriesTest, NothingIsMadeAfterTheLastPageOrASearch) {
  ASSERT_EQ(get("/api/entries", {{"page", "3"}, {"limit", "20"}}), 200);
  ASSERT_EQ(get("/api/entries", {{"page", "1"}, {"limit", "20"}, {"q", "searchable"}}), 200);
  // Neither asked for page 2: the search's first page holds the same notes, but its next
  // one is never made.
  EXPECT_EQ(made_for_page(2), 20);
}

TEST_F(QueriesTest, ThePreviewCarriesItsFirstPageAndMakesTheSecond) {
  ASSERT_EQ(get("/preview", {}), 200);
  EXPECT_EQ(made_for_page(1), 0);
  EXPECT_EQ(made_for_page(2), 0);
  EXPECT_EQ(made_for_page(3), 5);
}

}  // namespace
}  // namespace mosslet
