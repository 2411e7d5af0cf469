#pragma once
// The indexer's signing thread and the search prefilter's tuning: the search signatures
// (store/search_signature.h) of new and changed notes are made on a thread of their own
// after each build, a few notes at a time, newest first, outside the indexer lock. It
// stands aside as soon as a search starts, so a search never waits for more than one
// note's signature; each search also makes a bounded number itself and scans the notes
// still without one.
//
// A part of MossletIndexer (store/indexer_core.h says how the parts fit together).
// Thread rule: the public methods are safe from any thread and take the indexer lock.

#include <condition_variable>
#include <cstddef>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"
#include "store/indexer_core.h"
#include "store/search_signature.h"

namespace mosslet {

class TextQuery;

class SigningThread : protected virtual IndexerCore {
 public:
  // When on (the default), a search compares text only in the notes whose signature holds
  // every character and pair of characters of its terms; off, it scans every note. Both
  // give the same result. Signatures are made on the signing thread (`in_background`);
  // each search also makes at most `signatures_per_search` of them. Without the thread
  // (off, or none to be had) that number is 2048 when given as 0.
  void set_search_prefilter(bool on, size_t signatures_per_search = 0, bool in_background = true)
      LOCKS_EXCLUDED(mu_);

  // The notes whose search signature is not made yet (for tests and benchmarks).
  [[nodiscard]] size_t notes_without_signature() LOCKS_EXCLUDED(mu_);

 protected:
  SigningThread() = default;
  // The thread must have been stopped (stop_signer_locked) and joined.
  ~SigningThread() = default;

  // After a build: asks the signing thread for the notes without a signature, starting it
  // when needed; nothing when signing in the background is off.
  void wake_signer_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // For a search of `query`: the notes that may match it. Signs up to the search's share of
  // notes without a current signature, newest first, and marks the rest in
  // *unsigned_notes (by position; left empty when there is none), which the search must
  // scan too. With the prefilter off, every note may match.
  [[nodiscard]] SearchCandidates candidates_locked(const TextQuery& query, std::vector<unsigned char>* unsigned_notes)
      EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // A search counts from search_began(), before it takes the indexer lock, until
  // search_ended(), which must come while it still holds it (a signing thread about to wait
  // for the count to drop would miss it otherwise); the thread goes on once none runs.
  void search_began() { searches_running_.fetch_add(1); }
  void search_ended() {
    if (searches_running_.fetch_sub(1) == 1) signer_cv_.notify_all();
  }

  // Tells the thread to stop and hands it over, to be joined once the lock is let go.
  [[nodiscard]] std::thread stop_signer_locked() EXCLUSIVE_LOCKS_REQUIRED(mu_);

 private:
  // The thread's loop, until signer_stop_.
  void sign_in_background() LOCKS_EXCLUDED(mu_);

  bool prefilter_ GUARDED_BY(mu_) = true;
  size_t signatures_per_search_ GUARDED_BY(mu_) = 0;
  bool background_signing_ GUARDED_BY(mu_) = true;
  // The thread. Its work is dropped when a whole replay replaced the state meanwhile
  // (state_generation_).
  std::thread signer_ GUARDED_BY(mu_);
  std::condition_variable_any signer_cv_;
  bool signer_wanted_ GUARDED_BY(mu_) = false;
  bool signer_stop_ GUARDED_BY(mu_) = false;
};

}  // namespace mosslet
