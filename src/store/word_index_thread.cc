#include "store/word_index_thread.h"

#include <pthread.h>
#include <sched.h>

#include <string>
#include <system_error>
#include <utility>

#include "base/console_log.h"
#include "store/replay_state.h"
#include "store/text_query.h"

namespace mosslet {

namespace {

// The index is made again when this many notes changed since; a search reads the texts of
// those it does not cover, so past a few thousand it goes without it.
constexpr size_t TERM_INDEX_STALE = 512;
constexpr size_t TERM_INDEX_UNCOVERED_MAX = 4096;
// Beyond this the index is given up on (the search scans as without it). The benchmark's
// 60 MiB log needs under 5 MiB: most of its words are in many notes, kept as bitmaps.
constexpr size_t TERM_INDEX_MAX_BYTES = size_t{64} << 20;

}  // namespace

void WordIndexThread::set_term_index(bool on, std::chrono::milliseconds quiet) {
  MutexLock lock(&mu_);
  term_index_on_ = on;
  term_index_quiet_ = quiet;
  if (!on) term_index_.reset();
  term_cv_.notify_all();
}

size_t WordIndexThread::notes_outside_term_index() {
  MutexLock lock(&mu_);
  return term_coverage_locked().uncovered;
}

size_t WordIndexThread::term_index_notes() {
  MutexLock lock(&mu_);
  return term_index_ ? term_index_->notes() : 0;
}

const WordIndexThread::TermCoverage& WordIndexThread::term_coverage_locked() {
  TermCoverage& c = term_coverage_;
  const bool same_index = !c.index.owner_before(term_index_) && !term_index_.owner_before(c.index);
  if (c.build == builds_ && same_index) return c;
  const auto& all = state_->all;
  c.build = builds_;
  c.index = term_index_;
  c.ordinals.clear();
  c.uncovered = all.size();
  if (term_index_) {
    c.ordinals.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      c.ordinals[i] = term_index_->ordinal(all[i].seq, all[i].entry.get());
      if (c.ordinals[i] != TermIndex::NONE) --c.uncovered;
    }
  }
  return c;
}

std::vector<TermIndex::Note> WordIndexThread::term_index_notes_locked() const {
  std::vector<TermIndex::Note> notes;
  notes.reserve(state_->all.size());
  for (const auto& item : state_->all) notes.push_back({item.seq, item.entry});
  return notes;
}

void WordIndexThread::build_term_index_locked() {
  term_index_ = TermIndex::build(
      term_index_notes_locked(),
      [](const IndexEntry& e, std::string* /*raw*/, std::string* scratch) { return e.body.view(scratch); },
      TERM_INDEX_MAX_BYTES);
}

WordIndexThread::Lookup WordIndexThread::look_up_words_locked(const TextQuery& query) {
  Lookup out;
  if (!term_index_ || term_index_->damaged()) return out;
  out.found = term_index_->lookup(query);
  if (!out.found.usable) return out;
  const TermCoverage& coverage = term_coverage_locked();
  if (coverage.uncovered <= TERM_INDEX_UNCOVERED_MAX) {
    out.index = term_index_.get();
    out.ordinals = coverage.ordinals.data();
  }
  return out;
}

void WordIndexThread::wake_term_indexer_locked() {
  last_build_time_ = std::chrono::steady_clock::now();
  if (!term_index_on_ || term_index_too_large_) return;
  if (!term_indexer_.joinable()) {
    try {
      term_indexer_ = std::thread([this] { index_terms_in_background(); });
    } catch (const std::system_error&) {
      return;  // no thread to be had: searches go without the index
    }
  }
  term_cv_.notify_all();
}

std::thread WordIndexThread::stop_term_indexer_locked() {
  term_stop_ = true;
  term_abort_ = true;
  term_cv_.notify_all();
  return std::move(term_indexer_);
}

void WordIndexThread::index_terms_in_background() {
  // The index is worth making only with time nobody else wants: the thread runs at the
  // idle policy, so requests, captures and the service's other threads go first.
  sched_param idle{};
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
  mu_.lock();
  while (!term_stop_) {
    if (!term_index_on_ || term_index_too_large_ || term_index_seen_ == builds_) {
      term_cv_.wait(mu_);
      continue;
    }
    const auto quiet_from = last_build_time_ + term_index_quiet_;
    if (std::chrono::steady_clock::now() < quiet_from) {
      term_cv_.wait_until(mu_, quiet_from);
      continue;
    }
    term_index_seen_ = builds_;
    if (term_index_ && term_coverage_locked().uncovered < TERM_INDEX_STALE) continue;
    std::vector<TermIndex::Note> notes = term_index_notes_locked();
    const MappedPages mapped = prefault_.mapped();
    mu_.unlock();
    auto read_body = [&mapped](const IndexEntry& e, std::string* raw, std::string* scratch) {
      return mapped.body_text(e.body, raw, scratch);
    };
    // Searches have the processor to themselves: the index waits between two notes.
    auto pause = [this] {
      while (searches_running_.load(std::memory_order_relaxed) > 0 && !term_abort_.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    std::shared_ptr<const TermIndex> made = TermIndex::build(std::move(notes), read_body, TERM_INDEX_MAX_BYTES, &term_abort_, pause);
    mu_.lock();
    if (term_stop_) break;
    if (made == nullptr) {
      term_index_too_large_ = true;
      term_index_.reset();
      log_line("[Indexer]", "Word index given up: it would take more than " +
                                std::to_string(TERM_INDEX_MAX_BYTES >> 20) + " MiB");
      continue;
    }
    if (term_index_on_) {
      // The old index (its lists and its hold on every entry it was made from) is freed
      // outside the lock: that takes milliseconds a capture would otherwise wait for.
      std::shared_ptr<const TermIndex> old = std::move(term_index_);
      term_index_ = std::move(made);
      mu_.unlock();
      old.reset();
      mu_.lock();
    }
  }
  mu_.unlock();
}

}  // namespace mosslet
