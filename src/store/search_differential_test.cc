// A search must answer exactly like a plain scan of the decoded texts, whichever way the
// indexer gets there: the signatures' prefilter (signed by the signing thread, by the
// searches, or both), the word index, a scan shared with a second thread, or the matches
// kept from the last queries.
//
// MOSSLET_LONG_TESTS=1 runs many more sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/indexer.h"
#include "store/note_record.h"
#include "store/text_query.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;

// Texts for the search's comparison: words in several scripts and cases, letters the fold
// maps (and some it leaves alone: ß, ſ, İ, ı, full-width forms), CJK, emoji.
class SearchTextGenerator {
 public:
  explicit SearchTextGenerator(uint32_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string piece() {
    static const char* PIECES[] = {
        "alpha", "Alpha", "ALPHA", "beta", "gamma", "Gamma", "p/4242", "x", "Q", "q", "a", "é",
        "école", "ÉCOLE", "Łódź", "ŁÓDŹ", "łódź", "σοφία", "ΣΟΦΊΑ", "ς", "Σ", "ёж", "ЁЖ", "привет",
        "ПРИВЕТ", "Straße", "STRASSE", "ſ", "İ", "ı", "Ａ", "ａ", "笔记", "索引", "性能", "测试", "中",
        "文", "😀", " ", " ", " ", "\n", "  ", "　", "-", "\"", "ǅ", "ǆ", "Ǆ", "Ω", "ω", "µ", "μ",
        // escaped in the log, and pieces of what escapes look like there
        "\\", "\t", "\x01", "\r\n", "n", "t", "u0001", "00", "/"};
    return PIECES[pick(static_cast<int>(std::size(PIECES)))];
  }

  std::string text(int max_pieces) {
    std::string out;
    const int n = pick(max_pieces + 1);
    for (int i = 0; i < n; ++i) out += piece();
    return out;
  }

  // A query: pieces, cuts of known texts at code points, raw bytes, terms longer than any
  // note, blanks.
  std::string query(const std::vector<std::string>& texts) {
    std::string q;
    const int terms = 1 + pick(3);
    for (int t = 0; t < terms; ++t) {
      if (t > 0) q += pick(4) == 0 ? "　" : " ";
      switch (pick(6)) {
        case 0:
        case 1: q += piece(); break;
        case 2: q += piece() + piece(); break;
        case 3: {
          if (texts.empty()) break;
          const std::string& from = texts[static_cast<size_t>(pick(static_cast<int>(texts.size())))];
          std::vector<size_t> starts;  // where code points begin
          for (size_t i = 0; i < from.size(); ++i) {
            if ((static_cast<unsigned char>(from[i]) & 0xC0) != 0x80) starts.push_back(i);
          }
          starts.push_back(from.size());
          if (starts.size() < 2) break;
          const size_t a = static_cast<size_t>(pick(static_cast<int>(starts.size()) - 1));
          const size_t b = a + 1 + static_cast<size_t>(pick(std::min<int>(6, static_cast<int>(starts.size() - a - 1))));
          std::string cut = from.substr(starts[a], starts[b] - starts[a]);
          for (char& ch : cut) {
            if (pick(2) == 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
          }
          q += cut;
          break;
        }
        case 4: q += pick(2) ? "\xE4" : "\xB8\xAD"; break;  // bytes inside 中, not characters
        default: q += std::string(40, 'a') + piece(); break;  // longer than a note
      }
    }
    return q;
  }

 private:
  std::mt19937 rng_;
};

// The prefilter only spares the scan notes that cannot match, and bodies are searched in
// their escaped form where the log holds them: every search must answer as a plain scan of
// the decoded texts does (which notes, their order, the total), also as notes are edited,
// deleted and added between searches, and across blocks of the signatures.
TEST(SearchDifferentialTest, PrefilteredSearchEqualsThePlainScan) {
  const bool longer = std::getenv("MOSSLET_LONG_TESTS") != nullptr;
  const int sequences = longer ? 200 : 12;
  TempDir dir;
  size_t matched = 0;
  size_t compared = 0;
  for (int seq = 0; seq < sequences; ++seq) {
    SearchTextGenerator gen(static_cast<uint32_t>(seq));
    auto file = dir.path() / ("search-" + std::to_string(seq) + ".jsonl");
    const int notes = seq % 3 == 0 ? 1100 : 20 + gen.pick(120);  // the first over two blocks
    std::vector<std::string> texts;
    std::string log;
    int64_t now = 1000;
    auto add = [&](int i, std::string_view kind) {
      std::string title = gen.text(3);
      std::string body = gen.text(12);
      std::string summary = gen.pick(4) == 0 ? gen.text(4) : "";
      texts.push_back(title);
      texts.push_back(body);
      texts.push_back(summary);
      std::string line = encode_record(_build_record(kind, "n" + std::to_string(i), 1000, now++, Json(title),
                                                     gen.pick(2) ? Json::array({"ChatGPT"}) : Json::array(),
                                                     Json(body), kind == "delete", Json(summary)));
      // Some lines as other writers put them: with escapes this service never writes.
      if (gen.pick(4) == 0) {
        for (auto [from, to] : {std::pair<std::string, std::string>{"é", "\\u00e9"}, {"/", "\\/"}}) {
          for (size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size())) {
            line.replace(at, from.size(), to);
          }
        }
      }
      log += line;
    };
    for (int i = 0; i < notes; ++i) add(i, "create");
    testing::write_file(file, log);
    MossletIndexer fast(file);
    // Signatures made by the signing thread as the searches come, by the searches alone, or
    // both; some searches make few, so that many meet notes without one.
    const size_t per_search = seq % 2 == 1 ? static_cast<size_t>(1 + gen.pick(40)) : 0;
    fast.set_search_prefilter(true, per_search, seq % 4 < 2);
    // Half the runs share every scan with the second thread, in runs that end mid-index.
    if (seq % 6 < 3) fast.set_parallel_search_min(1);
    // Two runs in three have a word index, made at the start and again now and then, so
    // that searches meet notes it covers and notes changed since.
    const bool word_index = seq % 3 != 2;
    fast.set_term_index(word_index);
    MossletIndexer plain(file);
    plain.set_search_prefilter(false);
    plain.set_term_index(false);
    ::testing::internal::CaptureStdout();
    for (int round = 0; round < 6; ++round) {
      if (round > 0) {
        // Edits, deletions and new notes, read incrementally by both.
        log.clear();
        for (int k = 0; k < 1 + gen.pick(8); ++k) {
          const int which = gen.pick(notes + 10);
          add(which, which >= notes ? "create" : (gen.pick(4) == 0 ? "delete" : "update"));
        }
        testing::append_file(file, log);
      }
      if (word_index && (round == 0 || gen.pick(3) == 0)) {
        fast.build_term_index_now();
        ASSERT_GT(fast.term_index_notes(), 0u);
      }
      for (int k = 0; k < 40; ++k) {
        const std::string q = gen.query(texts);
        const bool deleted = gen.pick(5) == 0;
        const std::string domain = gen.pick(4) == 0 ? "ChatGPT" : "";
        const int64_t page = 1 + gen.pick(2);
        auto got = fast.get_entries(page, 7, domain, {}, {}, {}, deleted, q);
        auto scanned = plain.get_entries(page, 7, domain, {}, {}, {}, deleted, q);
        // The oracle: every listed note, its decoded texts matched one by one.
        const TextQuery query(q);
        std::vector<int64_t> found;
        for (const auto& ref : plain.get_entries(1, 1000000, domain, {}, {}, {}, deleted).entries) {
          const IndexEntry& e = *ref.entry;
          if (query.blank() || query.matches({e.record.title, e.content(), e.record.ai_summary})) {
            found.push_back(ref.position);
          }
        }
        auto wanted = [&found](int64_t pg) {
          std::string out = std::to_string(found.size()) + ":";
          for (size_t at = static_cast<size_t>(pg - 1) * 7; at < found.size() && at < static_cast<size_t>(pg) * 7; ++at) {
            out += " " + std::to_string(found[at]);
          }
          return out;
        };
        const std::string want = wanted(page);
        auto listed = [](const EntryPage& p) {
          std::string out = std::to_string(p.total) + ":";
          for (const auto& ref : p.entries) out += " " + std::to_string(ref.position);
          return out;
        };
        const std::string a = listed(got);
        const std::string b = listed(scanned);
        // The other page of the same search, as the matches kept from this one give it.
        const int64_t other = 3 - page;
        const std::string c = listed(fast.get_entries(other, 7, domain, {}, {}, {}, deleted, q));
        if (a != want || b != want || c != wanted(other)) (void)::testing::internal::GetCapturedStdout();
        ASSERT_EQ(a, want) << "seed " << seq << " round " << round << " query [" << q << "]";
        ASSERT_EQ(b, want) << "seed " << seq << " round " << round << " query [" << q << "] (no prefilter)";
        ASSERT_EQ(c, wanted(other)) << "seed " << seq << " round " << round << " query [" << q << "] (page " << other << ")";
        matched += found.size();
        ++compared;
      }
    }
    (void)::testing::internal::GetCapturedStdout();
  }
  // The comparison means something only if many searches found notes.
  EXPECT_GT(matched, compared);
}

}  // namespace
}  // namespace mosslet
