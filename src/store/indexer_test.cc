/*
 * Checks the note index by writing a JSON Lines log into a temporary directory and comparing what
 * queries return with answers worked out by hand. A test builds log text with line(), puts it in
 * place with write() or append_file(), then queries the fixture's indexer. Queries notice a
 * changed file and refresh by themselves, so _build_index() is called where the rebuild itself is
 * under test or where noticing the change should play no part. The later tests cover incremental
 * rebuilds and the background work on signatures and the word index, which they await by polling a
 * counter with a time limit.
 */
#include "store/indexer.h"
#include "store/record_normalize.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;

// Pastes its arguments in unescaped. A non-empty extra must start with a comma, as it lands
// between updated_at and the closing brace. The ending newline lets results be joined into a log.
std::string line(const std::string& id, int64_t created, int64_t updated,
                 const std::string& extra = "") {
  return "{\"type\":\"create\",\"id\":\"" + id + "\",\"created_at\":" + std::to_string(created) +
         ",\"updated_at\":" + std::to_string(updated) + extra + "}\n";
}

// gtest constructs a new fixture for each test, so no test sees another's log or index.
class IndexerTest : public ::testing::Test {
 protected:
  // Date filters work in local days, so the zone is pinned to UTC to make the expected days the
  // same on every machine; tzset() makes the C library take up the new value.
  IndexerTest() : file_(dir_.path() / "mosslet.jsonl"), indexer_(file_) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  void write(const std::string& text) { testing::write_file(file_, text); }

  // Keeps the page's order, so comparing the result checks sorting as well as membership.
  std::vector<std::string> uuids(const EntryPage& page) {
    std::vector<std::string> out;
    for (const auto& ref : page.entries) out.push_back(ref.entry->uuid());
    return out;
  }

  // Asks for page 1 with a limit of 100, so a test with more notes than that must page for itself.
  // With deleted set, the tombstones are listed instead of the live notes.
  std::vector<std::string> listed(std::string_view domain = {}, std::string_view type = {},
                                  bool deleted = false) {
    return uuids(indexer_.get_entries(1, 100, domain, type, {}, {}, deleted));
  }

  // The declaration order matters: file_ is built from dir_ and indexer_ from file_, and
  // destruction runs backwards, so the indexer is gone before its directory object.
  TempDir dir_;
  std::filesystem::path file_;
  MossletIndexer indexer_;
};

using V = std::vector<std::string>;

TEST_F(IndexerTest, NewestFirstAndEqualTimesKeepFirstSeenOrder) {
  write(line("A", 100, 100) + line("B", 100, 100) + line("C", 100, 100));
  EXPECT_EQ(listed(), (V{"C", "B", "A"}));
  // The second line for A ties with the first at updated_at 100. On a tie the later line supplies
  // the content, but A keeps the place of its first appearance.
  testing::append_file(file_, line("A", 100, 100, ",\"content\":\"new\""));
  EXPECT_EQ(listed(), (V{"C", "B", "A"}));
  EXPECT_EQ(indexer_.get_entry_by_uuid("A")->entry->content(), "new");
}

TEST_F(IndexerTest, LowerUpdatedAtArrivingLaterChangesNothing) {
  // Both lines carry id A; 150 is below the 200 already held, so its place later in the log does
  // not help it.
  write(line("A", 100, 200, ",\"content\":\"high\"") + line("A", 100, 150, ",\"content\":\"low\""));
  EXPECT_EQ(indexer_.get_entry_by_uuid("A")->entry->content(), "high");
}

TEST_F(IndexerTest, PositionNumbersCountDeletedNotesToo) {
  // Positions count up from the oldest note: A is 0, the deleted B is 1 and C is 2. The live list
  // therefore shows 2 and 0 with a gap, and the deleted list shows 1.
  write(line("A", 100, 100) + line("B", 100, 101, ",\"deleted\":true") + line("C", 100, 102));
  auto page = indexer_.get_entries(1, 10);
  ASSERT_EQ(page.entries.size(), 2u);
  EXPECT_EQ(page.entries[0].position, 2);
  EXPECT_EQ(page.entries[1].position, 0);
  auto deleted = indexer_.get_entries(1, 10, {}, {}, {}, {}, true);
  ASSERT_EQ(deleted.entries.size(), 1u);
  EXPECT_EQ(deleted.entries[0].position, 1);
}

TEST_F(IndexerTest, NormalisationOfOddLines) {
  struct Case {
    std::string text;
    bool indexed;
    std::string check;  // what to look at: "updated=N", "deleted", "source=a,b", "kind=x", "ctype=N", "origin=x"
  };
  // Some values worth tracing: updated_at 50 is raised to created_at 100; 100.9 loses its
  // fraction; the text "false" is not empty and so counts as deleted; the sources b, a, b come out
  // sorted without the repeat.
  const Case cases[] = {
      {line("X", 100, 50), true, "updated=100"},
      {"{\"id\":\"X\",\"created_at\":\"100\"}", true, "updated=100"},
      {"{\"id\":\"X\",\"created_at\":\" +100 \",\"updated_at\":\"120\"}", true, "updated=120"},
      {"{\"id\":\"X\",\"created_at\":0}", false, ""},
      {"{\"id\":\"X\"}", false, ""},
      {"{\"id\":\"X\",\"created_at\":\"abc\"}", false, ""},
      {"{\"id\":\"X\",\"created_at\":100,\"updated_at\":\"soon\"}", false, ""},
      {"{\"id\":\"X\",\"created_at\":100,\"updated_at\":99999999999999999999}", false, ""},
      {"{\"id\":\"   \",\"created_at\":100}", false, ""},
      {"{\"id\":0,\"created_at\":100}", true, "id=0"},
      {"{\"id\":\" X \",\"created_at\":100.9}", true, "updated=100"},
      {line("X", 100, 100, ",\"deleted\":\"false\""), true, "deleted"},
      {line("X", 100, 100, ",\"deleted\":\"\""), true, "live"},
      {line("X", 100, 100, ",\"deleted\":[]"), true, "live"},
      {line("X", 100, 100, ",\"source\":\"Web\""), true, "source=Web"},
      {line("X", 100, 100, ",\"source\":{\"a\":1}"), true, "source="},
      {line("X", 100, 100, ",\"source\":[\"b\",\"a\",\"b\"]"), true, "source=a,b"},
      {"{\"type\":\" UPDATE \",\"id\":\"X\",\"created_at\":100}", true, "kind=update"},
      {"{\"type\":\"\",\"id\":\"X\",\"created_at\":100}", true, "kind=create"},
      {line("X", 100, 100, ",\"content_type\":\"" + std::string(40, 'c') + "\""), true, "ctype=32"},
      {line("X", 100, 100, ",\"origin_url\":\"ftp://x\""), true, "origin=ftp://x"},
      {"[1,2,3]", false, ""},
      {"   ", false, ""},
      {"{\"id\":\"X\",\"created_at\":100,\"content\":\"\xff\"}", false, ""},
      {"{\"id\":\"X\",\"created_at\":100", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text + "\n");
    // Rebuilt outright, so a case does not depend on the query telling one short rewrite of the
    // file from the next.
    indexer_._build_index();
    auto page = indexer_.get_entries(1, 10);
    auto deleted = indexer_.get_entries(1, 10, {}, {}, {}, {}, true);
    // A case may produce a deleted note, which the live list leaves out, so both lists are counted
    // before deciding whether the line was indexed.
    size_t total = page.total + deleted.total;
    ASSERT_EQ(total, c.indexed ? 1u : 0u);
    if (!c.indexed) continue;
    const NoteRecord r = (page.total ? page.entries[0] : deleted.entries[0]).entry->full_record();
    const std::string& k = c.check;
    // The word before "=" picks the field to compare and the rest is the expected text. A new kind
    // of check needs a branch of its own below.
    if (k.rfind("updated=", 0) == 0) {
      EXPECT_EQ(std::to_string(r.updated_at), k.substr(8));
    }
    if (k == "deleted") {
      EXPECT_TRUE(r.deleted);
    }
    if (k == "live") {
      EXPECT_FALSE(r.deleted);
    }
    if (k.rfind("id=", 0) == 0) {
      EXPECT_EQ(r.id, k.substr(3));
    }
    if (k.rfind("source=", 0) == 0) {
      std::string joined;
      for (const auto& s : r.source) joined += (joined.empty() ? "" : ",") + s;
      EXPECT_EQ(joined, k.substr(7));
    }
    if (k.rfind("kind=", 0) == 0) {
      EXPECT_EQ(r.type, k.substr(5));
    }
    // size() counts bytes, which equals the number of characters here because the 40 letters cut
    // down to 32 are ASCII.
    if (k.rfind("ctype=", 0) == 0) {
      EXPECT_EQ(std::to_string(r.content_type.size()), k.substr(6));
    }
    if (k.rfind("origin=", 0) == 0) {
      EXPECT_EQ(r.origin_url, k.substr(7));
    }
  }
}

// The id is text-coerced (false, 0.0, "", [] and {} give the empty text, which rejects the
// line), except that a whole number gives its digits, so 0 is kept as "0"; then trimmed.
TEST_F(IndexerTest, IdOfEveryJsonKind) {
  // The first member is raw JSON for the id. A nullptr leaves the key out altogether, which is a
  // different line from one with an explicit null.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {nullptr, std::nullopt},
      {"null", std::nullopt},
      {"false", std::nullopt},
      {"true", "true"},
      {"0", "0"},
      {"-0", "0"},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"0.0", std::nullopt},
      {"2.5", "2.5"},
      {R"("")", std::nullopt},
      {R"(" \t ")", std::nullopt},
      {R"(" A ")", "A"},
      {R"("false")", "false"},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {"[1]", "[1]"},
      {R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& [id, expected] : cases) {
    const std::string text = std::string("{") + (id ? std::string(R"("id":)") + id + "," : "") +
                             R"("created_at":100,"content":"c"})";
    SCOPED_TRACE(text);
    write(text + "\n");
    indexer_._build_index();
    auto page = indexer_.get_entries(1, 10);
    if (!expected) {
      EXPECT_EQ(page.total, 0u);
      continue;
    }
    ASSERT_EQ(page.total, 1u);
    EXPECT_EQ(page.entries[0].entry->record.id, *expected);
    // Lookup goes by the normalised id: the line with " A " is found under "A".
    EXPECT_TRUE(indexer_.get_entry_by_uuid(*expected));
  }
}

TEST_F(IndexerTest, UnusableLinesAreSkippedAndCounted) {
  ::testing::internal::CaptureStdout();
  // Four lines count as skipped: the array, the non-JSON text, B with its invalid UTF-8, and D,
  // cut after 20 bytes in the middle of its "id" key. The blank lines, one of them just a carriage
  // return, are not counted.
  write(line("A", 100, 100) + "\n   \n[1]\nnot json\n{\"id\":\"B\",\"created_at\":100,\"content\":\"\xc3\x28\"}\n" +
        line("C", 100, 101) + "\r\n" + line("D", 100, 102).substr(0, 20));
  indexer_._build_index();
  std::string out = ::testing::internal::GetCapturedStdout();
  // The whole captured output is compared, so any further message printed during a build fails the
  // test.
  EXPECT_EQ(out, "[Indexer] LWW built. Active: 2, Deleted: 0\n");
  EXPECT_EQ(indexer_.skipped_lines(), 4u);
}

TEST_F(IndexerTest, EveryCutOfTheLogReplaysWithoutFailure) {
  std::string full = line("A", 100, 100) + line("B", 100, 101, ",\"deleted\":true") +
                     line("A", 100, 102, ",\"content\":\"x\"");
  // The bound is inclusive: the last round writes the complete log, which is what the listing
  // after the loop relies on. There B is a tombstone and A alone is live.
  for (size_t n = 0; n <= full.size(); ++n) {
    write(full.substr(0, n));
    EXPECT_NO_THROW(indexer_._build_index());
  }
  EXPECT_EQ(listed(), (V{"A"}));
}

TEST_F(IndexerTest, DisplayTypes) {
  // Several bodies match more than one pattern and so fix the precedence: a code fence beats $$,
  // and $$ beats an image. A quote mark counts after leading spaces but not after other text.
  const std::pair<std::string, std::string> cases[] = {
      {"```js\nx\n```\n$$y$$", "Code"},
      {"$$x$$ ![](images/a.png)", "LaTeX"},
      {"\\[x\\]", "LaTeX"},
      {"\\begin{align}", "LaTeX"},
      {"  > quoted", "Quote"},
      {"see > there", "Text"},
      {"![](images/a.png)", "Image"},
      {"", "Text"},
  };
  for (const auto& [content, type] : cases) {
    EXPECT_EQ(_infer_content_type(content), type) << content;
  }
  NoteRecord r;
  r.content = "![](x)";
  // An explicit content_type overrides what the body would suggest, here an image.
  r.content_type = "Import";
  EXPECT_EQ(display_type_of(r), "Import");
}

TEST_F(IndexerTest, DomainAndTypeFilters) {
  // L has no source and is therefore local. W has no image in its body and matches the Image
  // filter through its content_type alone.
  write(line("L", 100, 100, ",\"content\":\"![](images/a.png)\"") +
        line("G", 100, 101, ",\"source\":[\"ChatGPT\"]") +
        line("W", 100, 102, ",\"source\":[\"example.com\"],\"content_type\":\"Image\""));
  EXPECT_EQ(listed("__local__"), (V{"L"}));
  EXPECT_EQ(listed("__web__"), (V{"W", "G"}));
  EXPECT_EQ(listed("ChatGPT"), (V{"G"}));
  // Source names are matched with their case, so the lower-case spelling finds nothing.
  EXPECT_EQ(listed("chatgpt"), (V{}));
  EXPECT_EQ(listed({}, "Image"), (V{"W", "L"}));
}

TEST_F(IndexerTest, DateFiltersUseLocalDaysAndIgnoreMalformedDates) {
  // 2026-02-24 23:59:59, 2026-02-25 00:00:00, 2026-02-25 23:59:59, 2026-02-26 00:00:00 UTC
  write(line("a", 1771977599, 1771977599) + line("b", 1771977600, 1771977600) +
        line("c", 1772063999, 1772063999) + line("d", 1772064000, 1772064000));
  // An empty bound leaves that side open. The end day counts in full, so a range from one day to
  // the same day holds both its first second (b) and its last (c).
  auto between = [&](std::string_view s, std::string_view e) {
    return uuids(indexer_.get_entries(1, 100, {}, {}, s, e));
  };
  EXPECT_EQ(between("2026-02-25", "2026-02-25"), (V{"c", "b"}));
  EXPECT_EQ(between("2026-2-25", ""), (V{"d", "c", "b"}));
  EXPECT_EQ(between("", "2026-02-24"), (V{"a"}));
  // A bad date is dropped rather than matching nothing, so all 4 notes come back. The list
  // includes a day that is not in the calendar and a valid date with one trailing space.
  for (const char* bad : {"2026-02-30", "25/02/2026", "2026-02-25 ", "26-02-25", "2026-02-25x"}) {
    EXPECT_EQ(between(bad, bad).size(), 4u) << bad;
  }
}

TEST_F(IndexerTest, PagingCountsTotalBeforePaging) {
  std::string text;
  for (int i = 0; i < 45; ++i) text += line("n" + std::to_string(i), 100, 100 + i);
  write(text);
  // Page 3 skips 40 of the 45 notes and returns the 5 oldest.
  auto p3 = indexer_.get_entries(3, 20);
  EXPECT_EQ(p3.total, 45u);
  EXPECT_EQ(uuids(p3), (V{"n4", "n3", "n2", "n1", "n0"}));
  // The page number is 2^58 + 1, so (page - 1) * 64 is 2^64, which wraps to 0 in 64 bits and would
  // return the first page.
  auto huge = indexer_.get_entries(288230376151711745LL, 64);
  EXPECT_EQ(huge.total, 45u);
  EXPECT_TRUE(huge.entries.empty()) << "(page - 1) * limit must not wrap around";
  auto p4 = indexer_.get_entries(4, 20);
  EXPECT_EQ(p4.total, 45u);
  EXPECT_TRUE(p4.entries.empty());
}

TEST_F(IndexerTest, FilterSummary) {
  // No log has been written yet; the summary still has its full shape, with zero counts.
  EXPECT_EQ(indexer_.get_filters().dump(),
            R"({"domains":[],"types":[],"source_groups":{"local":{"name":"Local","value":"__local__","count":0},"web":{"name":"Web sources","value":"__web__","count":0,"domains":[]}}})");
  // Note b names two domains, so each domain counts it, but the web group counts it once: 3 web
  // notes for 4 domain mentions. The deleted e adds nothing, and z.com does not appear.
  write(line("a", 100, 100, ",\"source\":[\"b.com\"]") + line("b", 100, 101, ",\"source\":[\"a.com\",\"c.com\"]") +
        line("c", 100, 102, ",\"source\":[\"c.com\"],\"content\":\"> q\"") + line("d", 100, 103) +
        line("e", 100, 104, ",\"source\":[\"z.com\"],\"deleted\":true"));
  EXPECT_EQ(indexer_.get_filters().dump(),
            R"({"domains":[{"name":"c.com","count":2},{"name":"b.com","count":1},{"name":"a.com","count":1}],)"
            R"("types":[{"name":"Text","count":3},{"name":"Quote","count":1}],)"
            R"("source_groups":{"local":{"name":"Local","value":"__local__","count":1},)"
            R"("web":{"name":"Web sources","value":"__web__","count":3,"domains":[{"name":"c.com","count":2},{"name":"b.com","count":1},{"name":"a.com","count":1}]}}})");
}

TEST_F(IndexerTest, LookupIsExactAndFindsTombstones) {
  write(line("A", 100, 100) + line("B", 100, 101, ",\"deleted\":true"));
  EXPECT_TRUE(indexer_.get_entry_by_uuid("A"));
  // The id asked for is not trimmed, although ids are trimmed when a line is read.
  EXPECT_FALSE(indexer_.get_entry_by_uuid(" A "));
  ASSERT_TRUE(indexer_.get_entry_by_uuid("B"));
  EXPECT_TRUE(indexer_.get_entry_by_uuid("B")->entry->is_deleted());
}

TEST_F(IndexerTest, RefreshFollowsTheFileAndKeepsTheLastBuildWhenItIsGone) {
  write(line("A", 100, 100));
  EXPECT_EQ(listed(), (V{"A"}));
  std::filesystem::remove(file_);
  // A query keeps answering from the last build when the file is missing; only the explicit
  // rebuild below empties the index.
  EXPECT_EQ(listed(), (V{"A"}));
  indexer_._build_index();
  EXPECT_EQ(listed(), (V{}));
  // Same size, another modification time: rebuilt.
  write(line("B", 100, 100));
  EXPECT_EQ(listed(), (V{"B"}));
  write(line("C", 100, 100));
  // The first element leaves the access time alone. The second sets a fixed modification time, so
  // the change shows even if both writes fell within one clock tick.
  struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 5}};
  ::utimensat(AT_FDCWD, file_.c_str(), times, 0);
  EXPECT_EQ(listed(), (V{"C"}));
}

// A writer rebuilds after its append; when a query's refresh got there first the log is
// unchanged, and that rebuild must not replay the whole log again.
TEST_F(IndexerTest, RebuildOfAnUnchangedLogReadsNothingAnew) {
  write(line("A", 100, 100));
  EXPECT_EQ(listed(), (V{"A"}));
  // The first build has nothing to continue from, so it is a full one.
  EXPECT_FALSE(indexer_.last_build_was_incremental());
  testing::append_file(file_, line("B", 100, 101));
  EXPECT_EQ(listed(), (V{"B", "A"}));
  indexer_._build_index();
  EXPECT_TRUE(indexer_.last_build_was_incremental());
  EXPECT_EQ(listed(), (V{"B", "A"}));
}

// A log whose modification time moved while its size did not (a writer's append is
// stamped before its size grows) is proven unchanged by its hash, or replayed whole.
TEST_F(IndexerTest, TouchedLogThatDidNotGrowIsCheckedWhole) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
    bool incremental;
  };
  // Far from both ends, out of reach of the bytes compared at the head and the old end.
  auto flip_middle = [](const std::string& text) {
    std::string out = text;
    // The search starts at the middle of the text, and the replacement has the same 6 bytes, so
    // the file's size does not give the change away.
    const size_t at = out.find("\"keep\"", out.size() / 2);
    out.replace(at, 6, "\"KEEP\"");
    return out;
  };
  const Case cases[] = {
      {"same bytes", [](const std::string& text) { return text; }, true},
      {"a body changed in the middle", flip_middle, false},
      {"unterminated last line cut shorter", [](const std::string& text) { return text.substr(0, text.size() - 10); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (int i = 0; i < 400; ++i) text += line("n" + std::to_string(i), 100, 100 + i, ",\"content\":\"keep\"");
    // This line has neither a closing brace nor a newline, like a write still under way. Cutting
    // 10 bytes off the file stays inside it and leaves the 400 complete lines untouched.
    text += R"({"type":"create","id":"tail","created_at":1,"updated_at":9999,"content":"provisional")";
    write(text);
    indexer_._build_index();
    const std::string changed = c.change(text);
    // Mode "r+" overwrites in place without emptying the file first, so the truncate below is what
    // makes it shorter in the last case.
    std::FILE* f = std::fopen(file_.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::fwrite(changed.data(), 1, changed.size(), f);
    std::fclose(f);
    ASSERT_EQ(::truncate(file_.c_str(), static_cast<off_t>(changed.size())), 0);
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 7}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file_.c_str(), times, 0), 0);

    // This query triggers the refresh, so it must come before the question of how the last build
    // was done.
    const V got = uuids(indexer_.get_entries(1, 1000));
    EXPECT_EQ(indexer_.last_build_was_incremental(), c.incremental);
    // A second indexer with incremental building off reads the whole log and serves as the
    // reference.
    MossletIndexer full(file_);
    full.set_incremental(false);
    EXPECT_EQ(got, uuids(full.get_entries(1, 1000)));
    // Contents are compared too, because the changed body keeps its id and times and the order of
    // ids alone would not show a stale one.
    for (const std::string& id : got) {
      EXPECT_EQ(indexer_.get_entry_by_uuid(id)->entry->content(),
                full.get_entry_by_uuid(id)->entry->content()) << id;
    }
  }
}

// A large index is searched on two threads at once; the answer is that of one walk.
TEST_F(IndexerTest, SearchOfALargeIndexCountsAndPagesEveryMatch) {
  std::string text;
  std::vector<std::string> want;  // newest first
  for (int i = 0; i < 9000; ++i) {
    // Besides every seventh note, the newest (8999) and the second oldest (1) match, so a match
    // lost near either end shows up. That makes 1288 matches: 12 full pages and one of 88.
    const bool hit = i % 7 == 0 || i == 8999 || i == 1;
    const std::string id = "n" + std::to_string(i);
    text += line(id, 100 + i, 100 + i, hit ? ",\"content\":\"a NEEDLE here\"" : ",\"content\":\"hay\"");
    if (hit) want.insert(want.begin(), id);
  }
  write(text);
  std::vector<std::string> got;
  for (int64_t page = 1;; ++page) {
    EntryPage p = indexer_.get_entries(page, 100, {}, {}, {}, {}, false, "needle");
    // The total must be the same on every page, including the empty one that ends the loop.
    EXPECT_EQ(p.total, want.size());
    if (p.entries.empty()) break;
    for (const auto& id : uuids(p)) got.push_back(id);
  }
  EXPECT_EQ(got, want);
}

// The signing thread looks through a long list a stretch at a time, stands aside for
// searches, and comes back for notes added while it was at work: in the end every note
// has its signature.
TEST_F(IndexerTest, SigningThreadSignsEveryNoteAddedBeforeOrDuringItsWork) {
  std::string text;
  // Runs on across calls of add(), so ids never repeat, and at the end it equals the number of
  // distinct notes.
  int next = 0;
  auto add = [&](int count) {
    std::string more;
    for (int i = 0; i < count; ++i, ++next) {
      more += line("n" + std::to_string(next), 100 + next, 100 + next, ",\"content\":\"some words\"");
    }
    return more;
  };
  write(add(7000));
  auto all_signed = [&] {
    // Gives up after 500 waits of 10 ms, about 5 seconds, so a stuck thread fails the test instead
    // of hanging it.
    for (int tries = 0; tries < 500; ++tries) {
      if (indexer_.notes_without_signature() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The query comes first so that the 7000 notes are in the index before the wait for signatures
  // begins.
  EXPECT_EQ(indexer_.get_entries(1, 5).total, 7000);
  EXPECT_TRUE(all_signed());
  for (int burst = 0; burst < 30; ++burst) {
    // New notes, and an edit of an old one, which keeps its place far down the list.
    testing::append_file(file_, add(1 + burst % 5) + line("n" + std::to_string(burst * 11), 100 + burst * 11,
                                                          50000 + burst, ",\"content\":\"edited words\""));
    indexer_._build_index();
    if (burst % 3 == 0) (void)indexer_.get_entries(1, 5, {}, {}, {}, {}, false, "words");
    // Pauses of 0, 7, 14 and 21 ms in turn let the bursts arrive at different points of the
    // thread's work.
    std::this_thread::sleep_for(std::chrono::milliseconds(burst % 4 * 7));
  }
  EXPECT_TRUE(all_signed());
  // The edits reuse old ids and still contain "words", so they add nothing: 7000 notes plus 90
  // from the bursts.
  EXPECT_EQ(indexer_.get_entries(1, 5, {}, {}, {}, {}, false, "words").total, next);
}

// The word index thread makes the index once the log is quiet, searches answer the same
// before, during and after, and many changed notes make it make the index again.
TEST_F(IndexerTest, WordIndexThreadIndexesTheNotesAndIndexesThemAgainAfterManyChanges) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += line("n" + std::to_string(i), 100 + i, 100 + i, ",\"content\":\"some words " + std::to_string(i) + "\"");
  }
  write(text);
  // A quiet time of zero lets the index be made without waiting for the log to settle.
  indexer_.set_term_index(true, std::chrono::milliseconds(0));
  auto settle = [&] {
    for (int tries = 0; tries < 1000; ++tries) {
      if (indexer_.notes_outside_term_index() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // Three counts in one string: live notes with "words", live notes with "other", deleted notes
  // with "words". The upper-case query shows that case is ignored.
  auto totals = [&] {
    return std::to_string(indexer_.get_entries(1, 5, {}, {}, {}, {}, false, "WORDS").total) + " " +
           std::to_string(indexer_.get_entries(1, 5, {}, {}, {}, {}, false, "other").total) + " " +
           std::to_string(indexer_.get_entries(1, 5, {}, {}, {}, {}, true, "words").total);
  };
  EXPECT_EQ(totals(), "3000 0 0");
  ASSERT_TRUE(settle());
  EXPECT_EQ(indexer_.term_index_notes(), 3000u);
  EXPECT_EQ(totals(), "3000 0 0");
  // More changed notes than the index leaves to the scan: searched while it is made again.
  std::string edits;
  // Of the 700 edited notes, every seventh (100) becomes a tombstone that still says "words", and
  // 600 stay live with "other text". That leaves 2300 live notes with the old words.
  for (int i = 0; i < 700; ++i) {
    edits += line("n" + std::to_string(i), 100 + i, 9000 + i,
                  i % 7 == 0 ? ",\"content\":\"other words\",\"deleted\":true" : ",\"content\":\"other text\"");
  }
  testing::append_file(file_, edits);
  // Repeated over a short while to catch the index in different states of being remade; the answer
  // must not vary.
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(totals(), "2300 600 100");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(settle());
  EXPECT_EQ(totals(), "2300 600 100");
}

TEST_F(IndexerTest, RangeQueryIncludesBothEnds) {
  write(line("a", 1771977599, 1771977599) + line("b", 1771977600, 1771977600) +
        line("c", 1772063999, 1772063999) + line("d", 1772064000, 1772064000, ",\"deleted\":1"));
  // The note at the very first moment of the range, b, is included, while a, one second earlier,
  // is not. Results run oldest first, the reverse of get_entries.
  auto got = indexer_.get_entries_in_range({2026, 2, 25, 0, 0, 0}, {2026, 2, 26, 0, 0, 0});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].entry->uuid(), "b");
  EXPECT_EQ(got[1].entry->uuid(), "c");
}

}  // namespace
}  // namespace mosslet
