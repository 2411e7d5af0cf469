// The incremental index must answer exactly like a full replay of the same file. Random
// logs grow by random appends (valid records, odd records, garbage, torn fragments later
// completed or not, CR LF endings) and are sometimes replaced whole, touched without
// growing, or changed by a byte in place; after every step the long-lived indexer is
// compared with a fresh full replay on every query.
//
// MOSSLET_LONG_TESTS=1 runs many more sequences.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "store/indexer.h"
#include "store/log_line_parser.h"
#include "store/note_log.h"
#include "store/record_normalize.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;

class LogGenerator {
 public:
  explicit LogGenerator(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string id() {
    static const char* IDS[] = {"a", "b", "c", "d", "e", "f", "0", " g ", "中"};
    return IDS[pick(9)];
  }

  std::string record() {
    int64_t created = 100 + pick(5);
    int64_t updated = created + pick(8) - 2;
    std::string id_json = pick(10) == 0 ? "0" : "\"" + id() + "\"";
    std::string s = "{";
    static const char* KINDS[] = {"\"create\"", "\"update\"", "\"delete\"", "\" UPDATE \"", "\"\"", "7"};
    if (pick(6)) s += "\"type\":" + std::string(KINDS[pick(6)]) + ",";
    s += "\"id\":" + id_json + ",";
    switch (pick(8)) {
      case 0: s += "\"created_at\":\"" + std::to_string(created) + "\","; break;
      case 1: s += "\"created_at\":" + std::to_string(created) + ".7,"; break;
      case 2: if (pick(3) == 0) s += "\"created_at\":0,"; else s += "\"created_at\":" + std::to_string(created) + ","; break;
      default: s += "\"created_at\":" + std::to_string(created) + ",";
    }
    if (pick(8)) s += "\"updated_at\":" + std::to_string(updated) + ",";
    static const char* SOURCES[] = {"[]", "[\"b.com\",\"a.com\"]", "\"Web\"", "[\"ChatGPT\",\"\",\" x \"]", "{\"a\":1}", "[1,2]"};
    s += "\"source\":" + std::string(SOURCES[pick(6)]) + ",";
    static const char* CONTENTS[] = {"\"plain\"", "\"```x```\"", "\"> q\"", "\"![](images/a.png)\"", "\"$$x$$\"",
                                     "\"中文\\n😀\"", "null", "12",
                                     // every escape, and a body that holds the key as text
                                     "\"a\\\"b\\\\c\\/d\\u00e9\\u4E2D\\t\\b\\f\\r\\u0001\\\\\"",
                                     "\"x\\\",\\\"content\\\":\\\"plain\""};
    s += "\"content\":" + std::string(CONTENTS[pick(10)]) + ",";
    s += "\"title\":\"t" + std::to_string(pick(3)) + "\",";
    static const char* DELETED[] = {"false", "true", "\"false\"", "0", "1", "\"\"", "[]"};
    s += "\"deleted\":" + std::string(DELETED[pick(7)]);
    if (pick(3) == 0) s += ",\"content_type\":\"" + std::string(pick(2) ? "Import" : " Code ") + "\"";
    if (pick(4) == 0) s += ",\"origin_url\":\"ftp://x\"";
    if (pick(10) == 0) s += ",\"id\":\"dup\"";
    s += "}";
    if (pick(12) == 0) s = "  " + s + " ";
    return s;
  }

  std::string terminator() {
    static const char* T[] = {"\n", "\n", "\n", "\r\n", "\r"};
    return T[pick(5)];
  }

  std::string garbage() {
    static const char* G[] = {"", "   ", "[1]", "not json", "{\"id\":\"x\",\"created_at\":100,\"content\":\"\xff\"}",
                              "{\"content\":\"\\ud800\",\"id\":\"q\",\"created_at\":100}", "{", "}", "\x1c"};
    return G[pick(9)];
  }

  // A chunk to append: several lines, sometimes ending inside a line.
  std::string chunk() {
    std::string out;
    int lines = 1 + pick(4);
    for (int i = 0; i < lines; ++i) {
      out += pick(6) == 0 ? garbage() : record();
      out += terminator();
    }
    if (pick(3) == 0) {
      std::string partial = record();
      out += partial.substr(0, static_cast<size_t>(pick(static_cast<int>(partial.size()) + 1)));
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Everything the queries can tell about an index.
std::string fingerprint(MossletIndexer& ix) {
  std::string out;
  for (bool deleted : {false, true}) {
    auto page = ix.get_entries(1, 1000000, {}, {}, {}, {}, deleted);
    out += "total=" + std::to_string(page.total) + "\n";
    for (const auto& ref : page.entries) {
      out += std::to_string(ref.position) + " " + ref.entry->to_json(ref.position).dump() + "\n";
      // The body read from the log equals the content of the note's winning line as the
      // general reader reads it.
      const auto versions = ix.get_history(ref.entry->uuid());
      if (!versions || versions->empty() || versions->front().record.content != ref.entry->content()) {
        out += "(body differs)";
      }
      auto again = ix.get_entry_by_uuid(ref.entry->uuid());
      out += again ? std::to_string(again->position) : "missing";
      out += "\nhistory";
      for (const auto& v : ix.get_history(ref.entry->uuid()).value_or(std::vector<NoteVersion>{})) {
        out += " " + std::to_string(v.offset) + ":" + std::to_string(v.record.updated_at) + ":" + v.record.type;
        auto one = ix.get_version(ref.entry->uuid(), v.offset);
        if (!one || one->record.to_json() != v.record.to_json()) out += "(version differs)";
      }
      out += "\n";
    }
  }
  for (const char* domain : {"__local__", "__web__", "ChatGPT", "Web"}) {
    auto page = ix.get_entries(1, 3, domain);
    out += std::string(domain) + "=" + std::to_string(page.total);
    for (const auto& ref : page.entries) out += " " + std::to_string(ref.position);
    out += "\n";
  }
  for (int p = 1; p <= 3; ++p) {
    auto page = ix.get_entries(p, 2);
    out += "page" + std::to_string(p) + "=" + std::to_string(page.total);
    for (const auto& ref : page.entries) out += " " + std::to_string(ref.position);
    out += "\n";
  }
  for (const char* query : {"plain", "T1", "中", "code x", "  "}) {
    for (bool deleted : {false, true}) {
      auto page = ix.get_entries(1, 3, {}, {}, {}, {}, deleted, query);
      out += std::string("q=") + query + "=" + std::to_string(page.total);
      for (const auto& ref : page.entries) out += " " + std::to_string(ref.position);
      out += "\n";
    }
  }
  out += ix.get_filters().dump() + "\n";
  out += "skipped=" + std::to_string(ix.skipped_lines()) + "\n";
  return out;
}

std::string full_replay(const std::filesystem::path& file) {
  MossletIndexer fresh(file);
  fresh.set_incremental(false);
  fresh._build_index();
  return fingerprint(fresh);
}

TEST(IndexerDifferentialTest, IncrementalBuildsEqualFullReplays) {
  const bool longer = std::getenv("MOSSLET_LONG_TESTS") != nullptr;
  int sequences = longer ? 3000 : 150;
  // Fewer under a sanitizer that makes each build ten times slower.
  if (const char* n = std::getenv("MOSSLET_DIFFERENTIAL_SEQUENCES"); n != nullptr && std::atoi(n) > 0) {
    sequences = std::atoi(n);
  }
  TempDir dir;
  size_t incremental_builds = 0;
  for (int seq = 0; seq < sequences; ++seq) {
    LogGenerator gen(static_cast<uint32_t>(seq));
    auto file = dir.path() / ("log-" + std::to_string(seq) + ".jsonl");
    testing::write_file(file, gen.chunk());
    MossletIndexer ix(file);
    // Most sequences map the log with so little room that its growth maps it anew, often
    // between the halves of a line or a CR LF pair; read it a few bytes at a time, so lines,
    // CR LF pairs and escapes are cut between reads; and replay it whole on two threads.
    ReplaySizes sizes;
    if (seq % 4 != 0) sizes.map_room = static_cast<size_t>(1 + gen.pick(48));
    if (seq % 3 != 0) sizes.read_chunk = static_cast<size_t>(1 + gen.pick(300));
    if (seq % 2 != 0) sizes.parallel_min = static_cast<size_t>(gen.pick(2000));
    ix.set_replay_sizes(sizes);
    // Builds print a line each; keep them out of the test's output.
    ::testing::internal::CaptureStdout();
    ix._build_index();
    for (int step = 0; step < 25; ++step) {
      int what = gen.pick(12);
      if (what >= 10) {
        // Touched without growing: the same bytes, or one byte changed in place.
        if (what == 11) {
          std::string text = testing::read_file(file);
          if (!text.empty()) {
            text[static_cast<size_t>(gen.pick(static_cast<int>(text.size())))] ^= 0x01;
            std::FILE* f = std::fopen(file.c_str(), "r+");
            ASSERT_NE(f, nullptr);
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
          }
        }
        struct timespec times[2] = {{0, UTIME_OMIT}, {4000000000 + step, seq}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      } else if (what == 0) {
        testing::write_file(file, gen.chunk());  // replaced whole (same inode)
      } else if (what == 1) {
        std::filesystem::remove(file);
        testing::write_file(file, gen.chunk() + gen.chunk());  // a new file
      } else if (what == 2) {
        // Nothing written: a writer's rebuild after a query's refresh.
      } else {
        testing::append_file(file, gen.chunk());
      }
      // Alternate between the writers' explicit rebuild and a query's refresh.
      if (step % 2) ix._build_index();
      std::string got = fingerprint(ix);
      incremental_builds += ix.last_build_was_incremental() ? 1 : 0;
      std::string want = full_replay(file);
      if (got != want || got.find(" differs)") != std::string::npos) {
        (void)::testing::internal::GetCapturedStdout();
        ASSERT_EQ(got, want) << "seed " << seq << " step " << step << "\nlog:\n" << testing::read_file(file);
        FAIL() << "seed " << seq << " step " << step << ": a body or version differs from its line\n" << got;
      }
    }
    (void)::testing::internal::GetCapturedStdout();
  }
  // The comparison means something only if most builds took the incremental road.
  EXPECT_GT(incremental_builds, static_cast<size_t>(sequences) * 10);
}

// An editor saving over the log rewrites a line in the middle without changing the
// file's length; a writer then appends before any query has looked. The rebuild that
// follows must not take the grown file for one that was only appended to.
TEST(IndexerDifferentialTest, LineEditedInPlaceBeforeAnAppendIsSeen) {
  struct Case {
    const char* name;
    bool edit;             // change a middle line in place, keeping the length
    int writer_appends;    // records appended by the note log writer afterwards
    bool foreign_append;   // a line appended by another program afterwards
    bool incremental;      // what the last build may do
  };
  const Case cases[] = {
      {"edit, then one capture", true, 1, false, false},
      {"edit, then two captures", true, 2, false, true},  // the first one replayed it all
      {"edit, then another program's line", true, 0, true, false},
      {"captures only", false, 3, false, true},
      {"another program's line only", false, 0, true, true},
  };
  TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir.path() / ("edited-" + std::to_string(n++) + ".jsonl");
    // Well over twice the windows compared at the head and before the old end.
    std::string text;
    for (int i = 0; i < 200; ++i) {
      char id[8];
      std::snprintf(id, sizeof id, "n%03d", i);
      text += encode_record(_build_record("create", id, 1000 + i, 1000 + i, "title A", Json::array(),
                                          "body of " + std::string(id), false));
    }
    testing::write_file(file, text);
    ASSERT_GT(text.size(), size_t{8} << 10);
    MossletIndexer ix(file);
    ::testing::internal::CaptureStdout();
    ix._build_index();
    if (c.edit) {
      const size_t at = text.find("\"id\":\"n100\"");
      const size_t title = text.find("title A", at);
      std::FILE* f = std::fopen(file.c_str(), "r+");
      ASSERT_NE(f, nullptr);
      std::fseek(f, static_cast<long>(title), SEEK_SET);
      std::fwrite("title B", 1, 7, f);
      std::fclose(f);
      // An editor's save is stamped with its own time.
      struct timespec times[2] = {{0, UTIME_OMIT}, {3000000000, 7}};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    for (int i = 0; i < c.writer_appends; ++i) {
      _append_record(file, _build_record("create", "w" + std::to_string(i), 5000 + i, 5000 + i, "new",
                                         Json::array(), "captured", false));
      ix._build_index();
    }
    if (c.foreign_append) {
      testing::append_file(file, encode_record(_build_record("create", "f", 6000, 6000, "foreign", Json::array(),
                                                             "appended elsewhere", false)));
      ix._build_index();
    }
    const bool incremental = ix.last_build_was_incremental();
    std::string got = fingerprint(ix);
    std::string want = full_replay(file);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, want);
    EXPECT_EQ(incremental, c.incremental);
    if (c.edit) {
      EXPECT_NE(got.find("title B"), std::string::npos);
    }
  }
}

// The fast line reader and the general JSON reader must agree on every line.
TEST(IndexerDifferentialTest, FastLineReaderAgreesWithTheGeneralReader) {
  LogLineParser parser;
  auto general = [](std::string_view line) -> std::optional<NoteRecord> {
    std::string text = trim(line);
    if (auto repaired = replace_lone_surrogate_escapes(text)) text = std::move(*repaired);
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return _normalize_record(parsed);
  };
  std::vector<std::string> lines = {
      "{\"id\":\"a\",\"created_at\":100,\"id\":\"b\"}",
      "{\"id\":\"a\",\"created_at\":18446744073709551615}",
      "{\"id\":\"a\",\"created_at\":123456789012345678901234567890}",
      "{\"id\":\"a\",\"created_at\":100,\"title\":1e400}",
      "{\"id\":\"a\",\"created_at\":100,\"title\":\"\\udc00\"}",
      "{\"id\":\"a\",\"created_at\":100,\"title\":\"\\ud83d\\ude00\"}",
      "{\"id\":\"a\",\"created_at\":100,\"content\":\"x\\ud83dy\"}",
      "{\"id\":\"a\",\"created_at\":100,\"content\":\"\\ud83d\\u0041\",\"title\":\"\\uDE00\"}",
      "{\"id\":\"a\",\"created_at\":100,\"content\":\"\\\\ud83d \\uD83D\\uDE00\"}",
      "{\"id\":\"a\",\"created_at\":100,\"source\":[[1]],\"x\":{\"y\":[tru]}}",
      "{\"id\":\"a\",\"created_at\":100,\"x\":[tru]}",
      "{\"id\":\"a\",\"created_at\":100,\"title\":\"\\u0000\"}",
      "{\"id\":\"a\",\"created_at\":-0,\"updated_at\":1E2}",
      "{\"id\":{\"k\":1},\"created_at\":100}",
      "{\"id\":[\"k\"],\"created_at\":100,\"content\":[1,\"x\"]}",
      "{\"id\":true,\"created_at\":true}",
      "{\"id\":\"a\",\"created_at\":100}  ",
      "{\"id\":\"a\",\"created_at\":100}x",
  };
  LogGenerator gen(4242);
  for (int i = 0; i < 3000; ++i) lines.push_back(gen.record());
  for (const auto& line : lines) {
    auto fast = parser.parse(line, /*padded=*/false);
    auto slow = general(line);
    ASSERT_EQ(fast.has_value(), slow.has_value()) << line;
    if (fast) {
      EXPECT_EQ(encode_record(*fast), encode_record(*slow)) << line;
    }
  }
}

}  // namespace
}  // namespace mosslet
