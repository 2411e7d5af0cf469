/*
 * Runs compact_note_log on small logs in a temporary directory and checks what it keeps, drops,
 * archives and cleans up. Most tests append records through the fixture's add, compact with a
 * fixed NOW, then replay the resulting log from scratch or compare its raw bytes. Comparing
 * replays before and after shows that the rewrite does not alter what a reader sees. The failure
 * cases check that an error leaves the log as it was.
 */
#include "store/compaction.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>


#include "store/indexer.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr int64_t NOW = 1780000000;
// Seconds, the same unit as NOW, so that ages such as NOW - 29 * DAY can be written directly.
constexpr int64_t DAY = 24 * 60 * 60;

// Everything a replay makes of one note, with its place in the order.
struct Seen {
  NoteRecord record;
  std::string display_type;
  // Records are compared through their JSON, so a difference in any field that to_json writes
  // counts; display_type is held beside the record and is compared on its own.
  bool operator==(const Seen& o) const {
    return record.to_json() == o.record.to_json() && display_type == o.display_type;
  }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) { return os << s.record.to_json().dump(); }

// The notes a full replay of the log lists, newest first (live ones or tombstones).
std::vector<Seen> replayed(const fs::path& log, bool deleted) {
  // A new indexer for each call carries no state from an earlier replay, so lists taken before and
  // after a compaction are independent.
  MossletIndexer indexer(log);
  indexer.set_incremental(false);
  indexer._build_index();
  std::vector<Seen> out;
  // One page of 100000 is far more than any test here writes, and the empty filters exclude
  // nothing, so the list is complete.
  for (const EntryRef& ref : indexer.get_entries(1, 100000, {}, {}, {}, {}, deleted).entries) {
    out.push_back({ref.entry->full_record(), ref.entry->display_type});
  }
  return out;
}

class CompactionTest : public ::testing::Test {
 protected:
  CompactionTest() : paths_(StorePaths::under(dir_.path() / "base")) { ensure_directories(paths_); }

  // The record type follows from the arguments: deleted gives "delete", equal times give "create",
  // anything else "update". For example add("a", 1000, 1200, ...) writes an update.
  void add(const std::string& id, int64_t created, int64_t updated, const std::string& content, bool deleted = false) {
    _append_record(paths_.MOSSLET_FILE,
                   _build_record(deleted ? "delete" : (created == updated ? "create" : "update"), id, created,
                                 updated, Json(""), Json::array({"b.example", "a.example"}), Json(content), deleted,
                                 Json("sum"), Json(""), Json("https://a.example/p")));
  }
  std::vector<std::string> ids(const std::vector<Seen>& notes) {
    std::vector<std::string> out;
    for (const Seen& s : notes) out.push_back(s.record.id);
    return out;
  }

  // Must stay declared before paths_, whose initialiser calls dir_.path(): members are initialised
  // in declaration order.
  TempDir dir_;
  StorePaths paths_;
};

TEST_F(CompactionTest, KeepsEveryLiveNoteAsItListsAndOnlyRecentTombstones) {
  add("a", 1000, 1000, "first");
  add("b", 1010, 1010, "# Bee\n```code```");
  add("a", 1000, 1200, "second version of a");
  add("c", 1020, 1020, "to delete recently");
  add("d", 1030, 1030, "to delete long ago");
  // The two deletions lie on either side of the age limit: c at 29 days must keep its tombstone, d
  // at 31 days must lose it.
  add("c", 1020, NOW - 29 * DAY, "", true);
  add("d", 1030, NOW - 31 * DAY, "", true);
  // Both notes share the time 1040, so the comparison of replays also checks that compaction keeps
  // the order of ties.
  add("e", 1040, 1040, "tie one");
  add("f", 1040, 1040, "tie two");
  add("b", 1010, 1005, "older line, loses");
  // Lines as a hand or an older program may have left them: loose values the replay
  // normalises, an unusable line, and a torn last line.
  testing::append_file(paths_.MOSSLET_FILE,
                       "{\"type\":\" UPDATE \",\"id\":\" g \",\"created_at\":\"1050\",\"updated_at\":7,"
                       "\"source\":\"Web\",\"content\":\"> quoted\",\"title\":5,\"content_type\":\"  Import  \"}\n"
                       "[1,2,3]\n"
                       "{\"id\":\"h\",\"created_at\":1060,\"deleted\":\"false\",\"updated_at\":" +
                       std::to_string(NOW - DAY) + "}\n"
                       "{\"type\":\"create\",\"id\":\"torn\"");
  const fs::path picture = paths_.IMAGES_DIR / "2026-01-01-a-01.png";
  write_file(picture, "PNG bytes");
  // Taken before compacting, because the call replaces the log these values are read from.
  const std::string old_bytes = read_file(paths_.MOSSLET_FILE);
  const std::vector<Seen> live_before = replayed(paths_.MOSSLET_FILE, false);
  const std::vector<Seen> deleted_before = replayed(paths_.MOSSLET_FILE, true);
  // Shows that d's tombstone is listed beforehand, so its absence later is the work of the
  // compaction. It also shows that h, whose deleted is the string "false", replays as a tombstone.
  ASSERT_EQ(ids(deleted_before), (std::vector<std::string>{"h", "c", "d"}));

  const CompactionResult done = compact_note_log(paths_, NOW);

  EXPECT_EQ(replayed(paths_.MOSSLET_FILE, false), live_before);
  EXPECT_EQ(ids(replayed(paths_.MOSSLET_FILE, true)), (std::vector<std::string>{"h", "c"}));
  EXPECT_EQ(done.notes, live_before.size());
  EXPECT_EQ(done.tombstones, 2u);
  EXPECT_EQ(done.before_bytes, static_cast<int64_t>(old_bytes.size()));
  const std::string new_bytes = read_file(paths_.MOSSLET_FILE);
  EXPECT_EQ(done.after_bytes, static_cast<int64_t>(new_bytes.size()));
  // Each live note once; each kept tombstone, the recent deletion with its last live
  // snapshot before it, from which the deletion can be undone.
  EXPECT_EQ(testing::split_lines(new_bytes).size(), live_before.size() + 3);
  MossletIndexer after(paths_.MOSSLET_FILE);
  auto history = after.get_history("c");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_TRUE((*history)[0].record.deleted);
  EXPECT_EQ((*history)[1].record.content, "to delete recently");
  // The torn line had no newline; the new log must end in one so that the next append starts on a
  // line of its own.
  EXPECT_EQ(new_bytes.back(), '\n');
  // rfind with position 0 can match only at the start, so a result of 0 means the name begins with
  // this prefix.
  EXPECT_EQ(done.archive.rfind("archive/mosslet-", 0), 0u) << done.archive;
  EXPECT_EQ(read_file(paths_.DATA_DIR / done.archive), old_bytes);
  EXPECT_EQ(read_file(picture), "PNG bytes");

  // Compacting a compacted log changes nothing but adds an archive of it.
  const CompactionResult again = compact_note_log(paths_, NOW + 1);
  EXPECT_EQ(read_file(paths_.MOSSLET_FILE), new_bytes);
  EXPECT_EQ(read_file(paths_.DATA_DIR / again.archive), new_bytes);
  EXPECT_EQ(again.before_bytes, again.after_bytes);
}

TEST_F(CompactionTest, KeepsTheNewestTombstoneWhenNothingElseWouldStay) {
  // An empty log would let the next start copy the legacy log back over it.
  add("a", 1000, 1000, "a");
  add("b", 1001, 1001, "b");
  add("b", 1001, 2000, "", true);
  add("a", 1000, 3000, "", true);
  const CompactionResult done = compact_note_log(paths_, NOW);
  EXPECT_EQ(done.notes, 0u);
  // Both deletions are decades older than NOW, so age alone would drop both. The one from 3000 is
  // newer than the one from 2000, so a is the note that stays.
  EXPECT_EQ(done.tombstones, 1u);
  const std::vector<Seen> left = replayed(paths_.MOSSLET_FILE, true);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].record.id, "a");
  EXPECT_TRUE(_is_non_empty_file(paths_.MOSSLET_FILE));
}

TEST_F(CompactionTest, ArchiveNamesAreLocalTimeAndNeverOverwritten) {
  add("a", 1000, 1000, "a");
  const CompactionResult first = compact_note_log(paths_, NOW);
  // The same NOW gives the same stamp, which forces a name collision with the first archive.
  const CompactionResult second = compact_note_log(paths_, NOW);
  std::tm local{};
  const std::time_t t = NOW;
  // The expected stamp is worked out in the machine's own time zone, so the test holds wherever it
  // runs.
  ASSERT_NE(localtime_r(&t, &local), nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  EXPECT_EQ(first.archive, std::string("archive/mosslet-") + stamp + ".jsonl");
  EXPECT_EQ(second.archive, std::string("archive/mosslet-") + stamp + "-2.jsonl");
}

TEST_F(CompactionTest, FailureLeavesTheLogAsItWasAndNoTemporaryFile) {
  // Forty live notes of 1000 characters make over 40,000 bytes, and none may be dropped, so the
  // new log must exceed the limit of 16,384 set below.
  for (int i = 0; i < 40; ++i) add("n" + std::to_string(i), 1000, 1000, std::string(1000, 'x'));
  const std::string old_bytes = read_file(paths_.MOSSLET_FILE);
  // A killed compaction's leftover, removed by the next one.
  write_file(paths_.DATA_DIR / (std::string(COMPACT_TEMP_PREFIX) + "Xy12ab"), "half a log");
  // A disk that takes no file beyond 16 KiB: the new log cannot be written whole.
  struct rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write fails with an error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, so the process may raise it again afterwards.
  small.rlim_cur = 16 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_ANY_THROW((void)compact_note_log(paths_, NOW));
  // The limit and the handler belong to the whole process, so both are put back before the checks,
  // or later tests would inherit them.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read_file(paths_.MOSSLET_FILE), old_bytes);
  // The archive directory may have been made before the failure, but it must hold nothing.
  EXPECT_FALSE(fs::exists(paths_.DATA_DIR / ARCHIVE_DIR_NAME) && !fs::is_empty(paths_.DATA_DIR / ARCHIVE_DIR_NAME));
  for (const auto& item : fs::directory_iterator(paths_.DATA_DIR)) {
    // Covers the planted leftover as well as the failed run's own temporary file.
    EXPECT_NE(item.path().filename().string().rfind(COMPACT_TEMP_PREFIX, 0), 0u) << item.path();
  }
}

TEST_F(CompactionTest, MissingLogIsAnErrorAndCreatesNothing) {
  EXPECT_ANY_THROW((void)compact_note_log(paths_, NOW));
  EXPECT_FALSE(fs::exists(paths_.MOSSLET_FILE));
}

}  // namespace
}  // namespace mosslet
