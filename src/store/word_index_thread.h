#pragma once
// The indexer's word index thread and its tuning: once no build came for a while, a thread
// of its own makes a word index of the notes (store/term_index.h), outside the indexer lock
// and pausing while searches run, and makes it again when many notes changed since. A
// search for words it can look up then reads the texts of only the notes changed since, and
// of the candidates a long Han term leaves. Before the index is made, or without it,
// searches go as without it; both give the same result.
//
// A part of MossletIndexer (store/indexer_core.h says how the parts fit together).
// Thread rule: the public methods are safe from any thread and take the indexer lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "store/indexer_core.h"
#include "store/term_index.h"

namespace mosslet {

class TextQuery;

class WordIndexThread : protected virtual IndexerCore {
 public:
  // On by default. `quiet` is how long no build must have come before the index is made
  // (tests make it short). Off drops the index.
  void set_term_index(bool on, std::chrono::milliseconds quiet = std::chrono::milliseconds(1000))
      LOCKS_EXCLUDED(mu_);
  // The notes the word index was made from; 0 without one (tests and benchmarks).
  [[nodiscard]] size_t term_index_notes() LOCKS_EXCLUDED(mu_);
  // The notes of the list the word index does not cover as they are now (all without one).
  [[nodiscard]] size_t notes_outside_term_index() LOCKS_EXCLUDED(mu_);

 protected:
  WordIndexThread() = default;
  // The thread must have been stopped (stop_term_indexer_locked) and joined.
  ~WordIndexThread() = default;

  // Makes the word index now, in the caller's thread, from the notes of the state as it is.
  void build_term_index_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // After a build: the quiet time starts again, and the thread (started when needed) looks
  // at the list once it is over.
  void wake_term_indexer_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // What the word index says of a search: nothing (index null) when there is no index, it
  // cannot narrow the query, or it covers too few of the notes as they are now. Else the
  // index, its answer, and each note's ordinal in it by position (TermIndex::NONE: not
  // covered, to be judged as without the index). Valid while the lock is held.
  struct Lookup {
    const TermIndex* index = nullptr;
    TermIndex::Found found;
    const uint32_t* ordinals = nullptr;
  };
  [[nodiscard]] Lookup look_up_words_locked(const TextQuery& query) EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Tells the thread to stop (also in the middle of making an index) and hands it over, to
  // be joined once the lock is let go.
  [[nodiscard]] std::thread stop_term_indexer_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

 private:
  // The thread's loop, until term_stop_.
  void index_terms_in_background() LOCKS_EXCLUDED(mu_);
  // The notes of the list, for a word index.
  [[nodiscard]] std::vector<TermIndex::Note> term_index_notes_locked() const EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Where each note of the list lies in the word index (TermIndex::NONE: not covered), and
  // how many it does not cover; worked out once for each build and each index.
  struct TermCoverage {
    uint64_t build = UINT64_MAX;  // none yet
    std::weak_ptr<const TermIndex> index;  // compared by owner, so a freed index never matches
    std::vector<uint32_t> ordinals;        // by position; empty without an index
    size_t uncovered = 0;
  };
  const TermCoverage& term_coverage_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // The index, and what the thread knows. builds_ as it was when the notes were taken is
  // kept, so a later build is looked at again.
  std::shared_ptr<const TermIndex> term_index_ GUARDED_BY(mu_);
  TermCoverage term_coverage_ GUARDED_BY(mu_);
  bool term_index_on_ GUARDED_BY(mu_) = true;
  std::chrono::milliseconds term_index_quiet_ GUARDED_BY(mu_){1000};
  bool term_index_too_large_ GUARDED_BY(mu_) = false;  // given up on for this process
  uint64_t term_index_seen_ GUARDED_BY(mu_) = 0;       // the last build the thread looked at
  std::chrono::steady_clock::time_point last_build_time_ GUARDED_BY(mu_);
  std::thread term_indexer_ GUARDED_BY(mu_);
  std::condition_variable_any term_cv_;
  bool term_stop_ GUARDED_BY(mu_) = false;
  std::atomic<bool> term_abort_{false};
};

}  // namespace mosslet
