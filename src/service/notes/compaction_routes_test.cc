// In-process tests of the compaction endpoints: the plan agrees with what the compaction
// then does, and the service's index afterwards is a full replay of the new log, also for
// the writes that follow.

#include <gtest/gtest.h>

#include "base/clock.h"
#include "service/notes/compaction_routes.h"
#include "service/notes/note_writer.h"
#include "support/dispatch.h"
#include "support/log_check.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

class CompactionEndpointTest : public ::testing::Test {
 protected:
  std::string capture(const std::string& text) {
    auto a = testing::post(ctx_, "/mosslet/local", Json({{"content", text}}).dump());
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body.value("id", "");
  }
  void seed_tombstone(const std::string& id, int64_t deleted_at) {
    _append_record(ctx_.paths.MOSSLET_FILE, _build_record("delete", id, 1000, deleted_at, Json(""), Json::array(),
                                                          Json(""), true));
  }
  // What the service lists, live notes then tombstones, compared with a full replay.
  void expect_index_equals_full_replay() {
    for (bool deleted : {false, true}) {
      std::vector<testing::ListedNote> served;
      for (const EntryRef& ref : ctx_.indexer.get_entries(1, 100000, {}, {}, {}, {}, deleted).entries) {
        const NoteRecord r = ref.entry->full_record();
        served.push_back({r.id, r.updated_at, r.title.empty() ? derive_title(std::string_view(r.content)) : r.title,
                          r.ai_summary});
      }
      EXPECT_EQ(served, testing::listed_by_full_replay(ctx_.paths.MOSSLET_FILE, deleted)) << "deleted=" << deleted;
    }
  }

  TempDir dir_;
  ServiceContext ctx_{dir_.path() / "base"};
};

TEST_F(CompactionEndpointTest, PlanThenCompactThenKeepWriting) {
  bootstrap(ctx_);
  seed_tombstone("old-gone", now_unix_seconds() - 40 * 24 * 3600);
  seed_tombstone("recent-gone", now_unix_seconds() - 2 * 24 * 3600);
  const std::string a = capture("# A\nfirst");
  const std::string b = capture("B");
  for (int i = 0; i < 5; ++i) {
    auto edit = testing::post(ctx_, "/mosslet/edit", Json({{"uuid", a}, {"body_markdown", "A v" + std::to_string(i)}}).dump());
    ASSERT_EQ(edit.status, 200) << edit.text;
  }
  const std::string c = capture("C, to delete");
  ASSERT_EQ(testing::post(ctx_, "/mosslet/delete", Json({{"uuid", c}}).dump()).status, 200);
  const auto live_before = testing::listed_by_full_replay(ctx_.paths.MOSSLET_FILE, false);

  auto plan = testing::dispatch_request(ctx_, "GET", "/mosslet/compact");
  ASSERT_EQ(plan.status, 200) << plan.text;
  EXPECT_EQ(plan.body["notes"], 2);
  EXPECT_EQ(plan.body["tombstones"], 2);  // c and recent-gone
  EXPECT_EQ(plan.body["keep_deleted_days"], 30);
  EXPECT_EQ(plan.body["banner_bytes"], 52428800);
  EXPECT_EQ(plan.body["log_bytes"], static_cast<int64_t>(fs::file_size(ctx_.paths.MOSSLET_FILE)));
  EXPECT_EQ(testing::split_lines(testing::read_file(ctx_.paths.MOSSLET_FILE)).size(), 11u);  // nothing written

  auto done = testing::post(ctx_, "/mosslet/compact", "");
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["ok"], true);
  EXPECT_EQ(done.body["notes"], plan.body["notes"]);
  EXPECT_EQ(done.body["tombstones"], plan.body["tombstones"]);
  EXPECT_EQ(done.body["before_bytes"], plan.body["log_bytes"]);
  EXPECT_EQ(done.body["after_bytes"], static_cast<int64_t>(fs::file_size(ctx_.paths.MOSSLET_FILE)));
  EXPECT_TRUE(fs::is_regular_file(ctx_.paths.DATA_DIR / done.body["archive"].get<std::string>()));
  EXPECT_EQ(testing::listed_by_full_replay(ctx_.paths.MOSSLET_FILE, false), live_before);
  expect_index_equals_full_replay();
  EXPECT_FALSE(ctx_.indexer.get_entry_by_uuid("old-gone"));

  // Writes after it go to the new log and the index follows them, incrementally as before.
  const std::string d = capture("D after");
  ASSERT_EQ(testing::post(ctx_, "/mosslet/edit", Json({{"uuid", b}, {"body_markdown", "B2"}}).dump()).status, 200);
  // The recent deletion is undone as the preview does it: the newest live version of the
  // note's history is restored.
  auto history = testing::dispatch_request(ctx_, "GET", "/api/entry/" + c + "/history");
  ASSERT_EQ(history.status, 200) << history.text;
  Json live_version;
  for (const Json& v : history.body["versions"]) {
    if (!v.value("deleted", false)) {
      live_version = v["version"];
      break;
    }
  }
  ASSERT_FALSE(live_version.is_null()) << history.text;
  auto restored = testing::post(ctx_, "/mosslet/restore", Json({{"uuid", c}, {"version", live_version}}).dump());
  ASSERT_EQ(restored.status, 200) << restored.text;
  EXPECT_EQ(ctx_.indexer.get_entry_by_uuid(c)->entry->content(), "C, to delete");
  expect_index_equals_full_replay();
  EXPECT_TRUE(ctx_.indexer.get_entry_by_uuid(d));
}

TEST_F(CompactionEndpointTest, FailureAnswersCompactFailedAndChangesNothing) {
  bootstrap(ctx_);
  capture("kept");
  fs::remove(ctx_.paths.MOSSLET_FILE);
  auto done = testing::post(ctx_, "/mosslet/compact", "{}");
  EXPECT_EQ(done.status, 500);
  EXPECT_EQ(done.body["error"], "compact_failed");
  EXPECT_FALSE(fs::exists(ctx_.paths.MOSSLET_FILE));
}

TEST_F(CompactionEndpointTest, StartUpHoldsTheFolderLockUntilTheContextEnds) {
  EXPECT_TRUE(BaseDirLock::try_acquire(ctx_.paths.DATA_DIR));  // no service started yet
  bootstrap(ctx_);
  EXPECT_FALSE(BaseDirLock::try_acquire(ctx_.paths.DATA_DIR));
  bootstrap(ctx_);  // a second start of the same service keeps it
  EXPECT_FALSE(BaseDirLock::try_acquire(ctx_.paths.DATA_DIR));
}

}  // namespace
}  // namespace mosslet
