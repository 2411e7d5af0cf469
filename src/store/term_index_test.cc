// The word index must agree with the search's own comparison of texts (TextQuery): an exact
// answer names exactly the notes that match, a narrowed one at least all of them.

#include "store/term_index.h"

#include <gtest/gtest.h>

#include <random>

#include "store/text_query.h"

namespace mosslet {
namespace {

// Builds small indexes from hand-made and random notes and holds their answers against
// TextQuery::matches or against lists written out by hand. Entries pass through one helper that
// gives the note at position i the seq i * 3 + 1, and the tests use that formula again to get from
// a position to an ordinal. Lookup bits are by ordinal, so each check first asks ordinal() with
// both the seq and the entry pointer. The last test makes its own seqs and calls build directly,
// because it varies the size limit and the stop flag.
EntryPtr note(std::string title, std::string body, std::string summary, bool deleted = false) {
  auto e = std::make_shared<IndexEntry>();
  e->record.title = std::move(title);
  e->record.ai_summary = std::move(summary);
  e->record.deleted = deleted;
  e->body = EntryBody(std::move(body));
  return e;
}

std::string_view body_of(const IndexEntry& e, std::string* /*raw*/, std::string* scratch) {
  return e.body.view(scratch);
}

// Seqs run 1, 4, 7 and so on, so a seq differs from its position and the numbers between belong to
// no note. The limit of 2^30 bytes is far above what these tests need, so nullptr here means a
// real failure.
std::shared_ptr<const TermIndex> index_of(const std::vector<EntryPtr>& entries) {
  std::vector<TermIndex::Note> notes;
  for (size_t i = 0; i < entries.size(); ++i) notes.push_back({i * 3 + 1, entries[i]});
  return TermIndex::build(notes, body_of, size_t{1} << 30);
}

// Characters of every kind the index tells apart, cased pairs, Han characters that pair up,
// and bytes that are no character.
const char* const PIECES[] = {"a", "B", "b", "c", "0", "7", "é", "É", "ß", "Σ", "σ", "ς", "ÿ", "Ÿ", "中", "文", "字",
                              "中文", "ア", "，", "😀", " ", "\n", ".", "/", "-", "\xFF", "\xE4\xB8", "　"};
constexpr size_t PIECE_COUNT = sizeof(PIECES) / sizeof(PIECES[0]);

// May return an empty text. Pieces are joined without separators, so neighbours form longer runs.
// The cut-off "\xE4\xB8" stays invalid whatever follows, as no piece begins with a continuation
// byte.
std::string random_text(std::mt19937& rng, size_t max_pieces) {
  std::string s;
  const size_t n = std::uniform_int_distribution<size_t>(0, max_pieces)(rng);
  for (size_t i = 0; i < n; ++i) s += PIECES[std::uniform_int_distribution<size_t>(0, PIECE_COUNT - 1)(rng)];
  return s;
}

TEST(TermIndexTest, AgreesWithTheTextComparisonOnRandomNotes) {
  size_t exact_answers = 0;
  size_t narrowed_answers = 0;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    // A failure prints its seed. The same seed gives the same texts only with the same compiler
    // and library, since distributions and the order of argument evaluation may differ.
    std::mt19937 rng(seed);
    std::vector<EntryPtr> entries;
    const size_t count = 1 + seed * 5;  // past 64 notes too: bitmaps of more than one word
    for (size_t i = 0; i < count; ++i) {
      entries.push_back(note(random_text(rng, 6), random_text(rng, 14), random_text(rng, 3)));
    }
    const auto index = index_of(entries);
    ASSERT_NE(index, nullptr);
    for (int q = 0; q < 60; ++q) {
      std::string query = random_text(rng, 4);
      if (q % 3 == 0) query += " " + random_text(rng, 2);
      // This replaces the query made above, any added second term included. Three picks give 3 to
      // 6 characters, long enough to need the narrowed answer.
      if (q % 4 == 1) {  // a Han term of three or more characters
        static const char* const HAN[] = {"中", "文", "字", "中文"};
        query.clear();
        for (int k = 0; k < 3; ++k) query += HAN[std::uniform_int_distribution<int>(0, 3)(rng)];
      }
      const TextQuery text_query(query);
      const TermIndex::Found found = index->lookup(text_query);
      if (!found.usable) continue;
      (found.exact ? exact_answers : narrowed_answers) += 1;
      for (size_t i = 0; i < entries.size(); ++i) {
        const IndexEntry& e = *entries[i];
        const uint32_t o = index->ordinal(i * 3 + 1, &e);
        // NONE must not reach has(), which would index far past the end of bits.
        ASSERT_NE(o, TermIndex::NONE);
        const bool matches = text_query.matches({e.record.title, e.body.text(), e.record.ai_summary});
        // An exact answer is checked both ways. A narrowed one may name notes that do not match,
        // but must not miss one that does.
        if (found.exact) {
          EXPECT_EQ(found.has(o), matches) << "seed " << seed << " query [" << query << "] note " << i;
        } else if (matches) {
          EXPECT_TRUE(found.has(o)) << "seed " << seed << " query [" << query << "] note " << i;
        }
      }
    }
  }
  // The random queries reach both kinds of answer.
  EXPECT_GT(exact_answers, 100u);
  // Without these two counts the test would pass even if every lookup were unusable.
  EXPECT_GT(narrowed_answers, 10u);
}

TEST(TermIndexTest, WhatEachKindOfTermGets) {
  const std::vector<EntryPtr> entries = {
      note("Redesign", "the DESIGN of it", ""),               // 0
      note("", "重建图片 and 笔记", "", true),                 // 1: deleted
      note("", "p/4242 x", "Ελληνικά"),                       // 2
      note("中", "", ""),                                     // 3: a Han run of one
      note("", "重建 建图 图片", ""),                            // 4: every pair apart
  };
  const auto index = index_of(entries);
  ASSERT_NE(index, nullptr);
  struct Case {
    const char* query;
    bool usable;
    bool exact;
    std::vector<size_t> notes;  // those it may match
  };
  // "SIGN the" finds note 0 because "sign" lies inside the token "design". "图片 重建" is exact, as
  // each term is a single pair.
  const Case cases[] = {
      {"design", true, true, {0}},
      {"SIGN the", true, true, {0}},
      {"ελληνικά", true, true, {2}},
      {"笔记", true, true, {1}},
      {"建", true, true, {1, 4}},
      {"中", true, true, {3}},
      {"重建图片", true, false, {1, 4}},  // note 4 has every pair, not the term
      {"图片 重建", true, true, {1, 4}},
      {"4242", true, true, {2}},
      {"zebra", true, true, {}},
      {"p/4242", false, false, {}},
      {"x中", false, false, {}},
      {"", false, false, {}},
  };
  for (const Case& c : cases) {
    const TermIndex::Found found = index->lookup(TextQuery(c.query));
    EXPECT_EQ(found.usable, c.usable) << c.query;
    // For an unusable answer the expected exact and notes values are not looked at.
    if (!found.usable) continue;
    EXPECT_EQ(found.exact, c.exact) << c.query;
    std::vector<size_t> got;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (found.has(index->ordinal(i * 3 + 1, entries[i].get()))) got.push_back(i);
    }
    EXPECT_EQ(got, c.notes) << c.query;
  }
  // Deleted notes are indexed too: "笔记" above finds note 1. Entry 1 has seq 4.
  EXPECT_TRUE(index->deleted(index->ordinal(4, entries[1].get())));
  EXPECT_FALSE(index->deleted(index->ordinal(1, entries[0].get())));
}

TEST(TermIndexTest, OnlyTheVeryEntryIndexedCounts) {
  const std::vector<EntryPtr> entries = {note("alpha", "", ""), note("beta", "", "")};
  const auto index = index_of(entries);
  ASSERT_NE(index, nullptr);
  // Equal text is not enough, since ordinal() compares the entry's address.
  const EntryPtr changed = note("alpha", "", "");
  EXPECT_EQ(index->ordinal(1, changed.get()), TermIndex::NONE);  // same seq, another entry
  EXPECT_EQ(index->ordinal(2, entries[0].get()), TermIndex::NONE);  // no such seq
  // Far above the highest seq here, 4, so the lookup must check its table's size before reading.
  EXPECT_EQ(index->ordinal(1000, entries[0].get()), TermIndex::NONE);
  EXPECT_NE(index->ordinal(4, entries[1].get()), TermIndex::NONE);
}

TEST(TermIndexTest, GivesUpPastItsSizeOrWhenStopped) {
  std::vector<EntryPtr> entries;
  for (int i = 0; i < 200; ++i) entries.push_back(note("word" + std::to_string(i), "more words " + std::to_string(i * 7), ""));
  std::vector<TermIndex::Note> notes;
  for (size_t i = 0; i < entries.size(); ++i) notes.push_back({i, entries[i]});
  EXPECT_EQ(TermIndex::build(notes, body_of, 4096), nullptr);
  // The generous size limit leaves the flag as the only reason for nullptr.
  const std::atomic<bool> stop{true};
  EXPECT_EQ(TermIndex::build(notes, body_of, size_t{1} << 30, &stop), nullptr);
  // The same notes do build when neither limit applies.
  const auto whole = TermIndex::build(notes, body_of, size_t{1} << 30);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->notes(), 200u);
}

}  // namespace
}  // namespace mosslet
