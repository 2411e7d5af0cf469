#pragma once
// What MossletIndexer's queries and its background work share: the indexer lock and the
// replayed state it guards.
//
// The indexer is made of parts, each in files of its own: the signing thread
// (store/signing_thread.h) and the word index thread (store/word_index_thread.h), each
// with its tuning, and MossletIndexer itself (store/indexer.h: builds, queries, history).
// Each part derives from this core, virtually, so that there is one of it and every part
// names the one lock as `mu_`: clang then checks every access to shared state against it,
// across the parts, as if they were one class.
//
// Thread rule: every field but `searches_running_` is guarded by `mu_`.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/mutex.h"
#include "store/prefault_thread.h"

namespace mosslet {

struct ReplayState;

class IndexerCore {
 protected:
  // An empty state; nothing is read.
  IndexerCore();
  IndexerCore(const IndexerCore&) = delete;
  IndexerCore& operator=(const IndexerCore&) = delete;
  ~IndexerCore();

  // The indexer lock. Its place in the lock order is written where the note writer lock is
  // declared (service/http/service.h).
  Mutex mu_;
  // The replay's result; a whole replay replaces it.
  std::unique_ptr<ReplayState> state_ GUARDED_BY(mu_);
  uint64_t builds_ GUARDED_BY(mu_) = 0;            // builds so far
  uint64_t state_generation_ GUARDED_BY(mu_) = 0;  // times state_ was replaced
  PrefaultThread prefault_ GUARDED_BY(mu_);
  // Searches under way (counted before they take the lock): the background threads stand
  // aside for them.
  std::atomic<int> searches_running_{0};
};

}  // namespace mosslet
