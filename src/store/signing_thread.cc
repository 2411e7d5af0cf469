#include "store/signing_thread.h"

// Notes: a pass of the thread looks through the list from the newest note down for notes
// without a current signature, a bounded stretch per hold of the lock, and signs a batch of
// them outside it. Entries are never changed once built, and their shared pointers keep
// them (and the mapping their bodies lie in) alive meanwhile. Notes added or moved by
// builds during a pass are left to the next pass, after a rest; after a build it rests
// first, so that a burst of captures is signed in one go instead of one lock-and-scan per
// capture.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "store/replay_state.h"
#include "store/text_query.h"

namespace mosslet {

namespace {

constexpr size_t SIGNATURES_WITHOUT_SIGNER = 2048;  // per search by default, when no thread signs
constexpr size_t SIGNER_BATCH = 64;                 // notes signed between two takes of the lock
constexpr size_t SIGNER_LOOK = 2048;                // notes looked at, at most, per take of the lock
constexpr auto SIGNER_DELAY = std::chrono::milliseconds(20);  // the rest after a build

}  // namespace

void SigningThread::set_search_prefilter(bool on, size_t signatures_per_search, bool in_background) {
  MutexLock lock(&mu_);
  prefilter_ = on;
  signatures_per_search_ = signatures_per_search;
  background_signing_ = in_background;
}

size_t SigningThread::notes_without_signature() {
  MutexLock lock(&mu_);
  size_t n = 0;
  for (const auto& item : state_->all) n += state_->signatures.is_current(item.seq, item.entry) ? 0 : 1;
  return n;
}

SearchCandidates SigningThread::candidates_locked(const TextQuery& query, std::vector<unsigned char>* unsigned_notes) {
  if (!prefilter_) return SearchCandidates{};
  ReplayState& s = *state_;
  size_t budget = signatures_per_search_;
  if (budget == 0 && !background_signing_) budget = SIGNATURES_WITHOUT_SIGNER;
  for (size_t i = s.all.size(); i-- > 0;) {
    const auto& item = s.all[i];
    if (s.signatures.is_current(item.seq, item.entry)) continue;
    if (budget > 0) {
      s.signatures.update(item.seq, item.entry);
      --budget;
      continue;
    }
    if (unsigned_notes->empty()) unsigned_notes->resize(s.all.size());
    (*unsigned_notes)[i] = 1;
  }
  return s.signatures.candidates(query);
}

void SigningThread::wake_signer_locked() {
  if (!prefilter_ || !background_signing_) return;
  signer_wanted_ = true;
  if (!signer_.joinable()) {
    try {
      signer_ = std::thread([this] { sign_in_background(); });
    } catch (const std::system_error&) {
      background_signing_ = false;  // no thread to be had: the searches sign
      return;
    }
  }
  signer_cv_.notify_all();
}

std::thread SigningThread::stop_signer_locked() {
  signer_stop_ = true;
  signer_cv_.notify_all();
  return std::move(signer_);
}

void SigningThread::sign_in_background() {
  std::vector<std::pair<uint64_t, EntryPtr>> batch;
  std::vector<size_t> at;  // batch[i] is s.all[at[i]]
  std::vector<SearchSignatures::Note> made(SIGNER_BATCH);
  std::string scratch;
  std::string raw;
  bool in_pass = false;
  size_t cursor = 0;  // in a pass: the list below this position is still to be looked at
  uint64_t pass_build = 0;
  bool rested = false;
  mu_.lock();
  while (!signer_stop_) {
    if (!signer_wanted_ || !prefilter_ || !background_signing_) {
      signer_cv_.wait(mu_);
      rested = false;
      continue;
    }
    if (searches_running_.load() > 0) {
      signer_cv_.wait(mu_);
      continue;
    }
    if (!rested) {
      // The whole rest: the builds of the burst wake it meanwhile.
      rested = true;
      const auto until = std::chrono::steady_clock::now() + SIGNER_DELAY;
      while (!signer_stop_ && signer_cv_.wait_until(mu_, until) != std::cv_status::timeout) {
      }
      continue;
    }
    const ReplayState& s = *state_;
    if (!in_pass) {
      in_pass = true;
      cursor = s.all.size();
      pass_build = builds_;
    }
    cursor = std::min(cursor, s.all.size());
    batch.clear();
    at.clear();
    for (size_t looked = 0; cursor > 0 && batch.size() < SIGNER_BATCH && looked < SIGNER_LOOK; ++looked) {
      const auto& item = s.all[--cursor];
      if (!s.signatures.is_current(item.seq, item.entry)) {
        batch.emplace_back(item.seq, item.entry);
        at.push_back(cursor);
      }
    }
    if (batch.empty()) {
      if (cursor > 0) {
        // Nothing to sign in this stretch: let writers and searches waiting in first.
        mu_.unlock();
        std::this_thread::yield();
        mu_.lock();
        continue;
      }
      in_pass = false;
      if (pass_build == builds_) {
        signer_wanted_ = false;
      } else {
        rested = false;  // built during the pass: another pass, after a rest
      }
      continue;
    }
    const uint64_t generation = state_generation_;
    const MappedPages mapped = prefault_.mapped();
    mu_.unlock();
    size_t n = 0;
    for (; n < batch.size() && searches_running_.load(std::memory_order_relaxed) == 0; ++n) {
      const IndexEntry& entry = *batch[n].second;
      SearchSignatures::make(entry, mapped.body_text(entry.body, &raw, &scratch), &made[n]);
    }
    mu_.lock();
    if (generation == state_generation_) {
      for (size_t i = 0; i < n; ++i) state_->signatures.store(batch[i].first, batch[i].second, made[i]);
    }
    if (n < batch.size()) cursor = at[n] + 1;  // a search came: go on from the first not made
  }
  mu_.unlock();
}

}  // namespace mosslet
