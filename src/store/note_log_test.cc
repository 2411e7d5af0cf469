/*
 * Exercises the note log on real files in a temporary directory: appending records, recognising
 * the process's own appends, choosing the next updated_at, and creating or copying the log at
 * start-up. The fixture makes the directories but not the log, so the first append or
 * _ensure_mosslet_file call creates it. Results are then read back from the file, its stat or the
 * captured output. The append journal and the injected failure are process-wide and outlive a
 * fixture, so a test that sets the failure has to clear it.
 */
#include "store/note_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <stdexcept>
#include <thread>

#include "base/clock.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class NoteLogTest : public ::testing::Test {
 protected:
  NoteLogTest() : paths_(StorePaths::under(dir_.path() / "base")) { ensure_directories(paths_); }

  NoteRecord record(const std::string& id) {
    return _build_record("create", id, 5, 5, Json("t"), Json::array(), Json("c"), false);
  }

  // Runs f and returns what it printed on standard output.
  template <typename F>
  std::string stdout_of(F f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }

  // Declared before paths_, because members are initialised in this order and paths_ is built from
  // dir_.path().
  TempDir dir_;
  StorePaths paths_;
};

TEST_F(NoteLogTest, AppendWritesOneLinePerRecord) {
  _append_record(paths_.MOSSLET_FILE, record("a"));
  _append_record(paths_.MOSSLET_FILE, record("b"));
  auto lines = testing::split_lines(read_file(paths_.MOSSLET_FILE));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"id\":\"b\""), std::string::npos);
}

// The fragment has no LF, so the append puts one in front of its own line. The fragment stays as
// it was, and the new record begins line two.
TEST_F(NoteLogTest, TornLastLineGetsItsOwnLineBeforeTheNextRecord) {
  write_file(paths_.MOSSLET_FILE, "{\"type\":\"create\",\"id\":\"torn");
  _append_record(paths_.MOSSLET_FILE, record("next"));
  auto lines = testing::split_lines(read_file(paths_.MOSSLET_FILE));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"type\":\"create\",\"id\":\"torn");
  EXPECT_EQ(lines[1].rfind("{\"type\":\"create\",\"id\":\"next\"", 0), 0u);
}

// A rebuild may look at the log while one of our appends is being written: the new time
// with the old size, or (a line crossing a page is copied page by page) with part of the
// line. Either is still our own append, where the chain starts as where it ends; anything
// else is not.
TEST_F(NoteLogTest, StateSeenDuringOurAppendChainsToTheStateAfterIt) {
  const std::filesystem::path& file = paths_.MOSSLET_FILE;
  auto state = [&] {
    struct stat st{};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return std::pair<struct stat, FileStamp>{st, stamp_of(st)};
  };
  _append_record(file, record("a"));
  const FileStamp before = state().second;
  _append_record(file, record(std::string(6000, 'b')));  // crosses a page
  // The stat supplies the device and inode that key the journal; appending in place changes
  // neither.
  const auto [st, after_b] = state();
  _append_record(file, record("c"));
  const FileStamp end = state().second;
  const auto dev = static_cast<uint64_t>(st.st_dev);
  const auto ino = static_cast<uint64_t>(st.st_ino);
  // The journal holds three steps, for a, b and c. A `from` is matched from the newest step back,
  // then followed forward until a step left `to` or encloses it with a matching time. For example,
  // before.size + 4096 lies inside b's line of over 6000 bytes, so it counts with b's time, but
  // not with 12345 or with c's time.
  struct Case {
    const char* name;
    FileStamp from;
    FileStamp to;
    bool ours;
  } cases[] = {
      {"the state before", before, end, true},
      {"new time, old size", {before.size, after_b.mtime_ns}, end, true},
      {"new time, part of the line", {before.size + 4096, after_b.mtime_ns}, end, true},
      {"part of the line, a time of no append", {before.size + 4096, 12345}, end, false},
      {"larger than any append left", {end.size + 1, end.mtime_ns}, end, false},
      {"to part of a line", before, {before.size + 4096, after_b.mtime_ns}, true},
      {"to the new time of a line, none of its bytes yet", before, {before.size, after_b.mtime_ns}, true},
      {"to an old size with a time of no append", before, {before.size, 12345}, false},
      {"to a smaller size", {after_b.size, after_b.mtime_ns}, {before.size, end.mtime_ns}, false},
      {"to part of the last line", before, {after_b.size + 10, end.mtime_ns}, true},
      {"to part of a line, a time of no append", before, {before.size + 4096, 12345}, false},
      {"to part of a line, the time of another append", before, {before.size + 4096, end.mtime_ns}, false},
      {"to past the last line", before, {end.size + 1, end.mtime_ns}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_grown_only_by_our_appends(dev, ino, c.from, c.to), c.ours) << c.name;
  }
}

TEST_F(NoteLogTest, ConcurrentAppendsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        NoteRecord r = record("t" + std::to_string(t) + "-" + std::to_string(i));
        r.content = std::string(5000, static_cast<char>('a' + t));
        _append_record(paths_.MOSSLET_FILE, r);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = testing::split_lines(read_file(paths_.MOSSLET_FILE));
  // 4 threads of 50 appends give 200 lines; a line mixed from two records would spoil the count or
  // fail to parse.
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) EXPECT_TRUE(parse_json(l).has_value());
}

TEST_F(NoteLogTest, FailedAppendLeavesTheLogUnchanged) {
  _append_record(paths_.MOSSLET_FILE, record("a"));
  std::string before = read_file(paths_.MOSSLET_FILE);
  NoteRecord bad = record("b");
  bad.title = "\xed\xa0\x80";  // an encoded lone surrogate
  // Encoding throws before the log is opened, whereas the injected failure below is thrown after
  // encoding, under the append lock, and also before the open.
  EXPECT_THROW(_append_record(paths_.MOSSLET_FILE, bad), std::runtime_error);
  set_append_failure_for_tests("No space left on device");
  EXPECT_THROW(_append_record(paths_.MOSSLET_FILE, record("c")), std::runtime_error);
  set_append_failure_for_tests("");
  EXPECT_EQ(read_file(paths_.MOSSLET_FILE), before);
}

TEST_F(NoteLogTest, NextUpdatedAtAlwaysRises) {
  int64_t now = now_unix_seconds();
  // Holds even if the clock ticks between the two readings: up to now + 1 the result is prev + 1,
  // and at now + 2 the clock itself gives the same value.
  EXPECT_EQ(_next_updated_at(now + 1), now + 2);
  EXPECT_GE(_next_updated_at(0), now);
  EXPECT_LE(_next_updated_at(0), now + 1);
  const int64_t last = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(_next_updated_at(last - 1), last);
  EXPECT_THROW((void)_next_updated_at(last), std::overflow_error);
}

TEST_F(NoteLogTest, EnsureCreatesThenUsesExisting) {
  std::string out = stdout_of([&] { _ensure_mosslet_file(paths_); });
  EXPECT_EQ(out, "[BOOT] Created new mosslet.jsonl: " + paths_.MOSSLET_FILE.string() + "\n");
  // The log now exists with size 0, so it is neither created again nor reported as in use; that
  // takes at least one byte.
  out = stdout_of([&] { _ensure_mosslet_file(paths_); });
  EXPECT_EQ(out, "[BOOT] Keeping existing empty mosslet.jsonl: " + paths_.MOSSLET_FILE.string() + "\n");
  write_file(paths_.MOSSLET_FILE, "x\n");
  out = stdout_of([&] { _ensure_mosslet_file(paths_); });
  EXPECT_EQ(out, "[BOOT] Using existing mosslet.jsonl: " + paths_.MOSSLET_FILE.string() + "\n");
}

TEST_F(NoteLogTest, EnsureCopiesLegacyLogWithModeAndTimes) {
  write_file(paths_.LEGACY_MOSSLET_FILE, "{\"legacy\":1}\n");
  ::chmod(paths_.LEGACY_MOSSLET_FILE.c_str(), 0600);
  // Access time first, then modification time, as utimensat expects.
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 123}};
  ::utimensat(AT_FDCWD, paths_.LEGACY_MOSSLET_FILE.c_str(), times, 0);
  write_file(paths_.MOSSLET_FILE, "");  // an empty log is replaced
  std::string out = stdout_of([&] { _ensure_mosslet_file(paths_); });
  EXPECT_EQ(out, "[BOOT] Reused legacy mosslet.jsonl: " + paths_.LEGACY_MOSSLET_FILE.string() +
                     " -> " + paths_.MOSSLET_FILE.string() + "\n");
  EXPECT_EQ(read_file(paths_.MOSSLET_FILE), "{\"legacy\":1}\n");
  struct stat st{};
  ASSERT_EQ(::stat(paths_.MOSSLET_FILE.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permission bits that were copied.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  // The legacy log is copied, not moved.
  EXPECT_TRUE(std::filesystem::exists(paths_.LEGACY_MOSSLET_FILE));
}

TEST_F(NoteLogTest, EnsureRefusesADirectoryAtTheLogPath) {
  std::filesystem::create_directories(paths_.MOSSLET_FILE);
  try {
    _ensure_mosslet_file(paths_);
    // Reached only if nothing was thrown; a plain EXPECT_THROW would not check the message.
    FAIL() << "expected a failure";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "mosslet.jsonl path is not a file: " + paths_.MOSSLET_FILE.string());
  }
}

}  // namespace
}  // namespace mosslet
