// Queries on the replayed index: pages with filters and search, filter counts, lookups
// and the history of a note.

#include "store/indexer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/console_log.h"
#include "store/log_line_parser.h"
#include "store/replay.h"
#include "store/text_query.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

constexpr size_t QUERY_CACHE_SIZE = 4;        // filtered queries whose matches are kept
constexpr size_t SEARCH_CHUNK = 512;          // entries a search's thread takes at a time
constexpr size_t TEXT_PREFETCH = 1024;        // bytes of each text asked for ahead of the scan
constexpr size_t SIGNATURES_WITHOUT_SIGNER = 2048;  // per search by default, when no thread signs
constexpr size_t SIGNER_BATCH = 64;                 // notes signed between two takes of the lock
constexpr size_t SIGNER_LOOK = 2048;                // notes looked at, at most, per take of the lock
// After a build, the signing thread waits this long first, so that a burst of captures is
// signed in one go instead of one lock-and-scan per capture.
constexpr auto SIGNER_DELAY = std::chrono::milliseconds(20);
// The word index is made once no build came for a while (set_term_index; not in the middle
// of a burst of captures), and made again when this many notes changed since; a search
// reads the texts of those it does not cover, so past a few thousand it goes without it.
constexpr size_t TERM_INDEX_STALE = 512;
constexpr size_t TERM_INDEX_UNCOVERED_MAX = 4096;
// Beyond this the index is given up on (the search scans as without it). The benchmark's
// 60 MiB log needs under 5 MiB: most of its words are in many notes, kept as bitmaps.
constexpr size_t TERM_INDEX_MAX_BYTES = size_t{64} << 20;

bool entry_matches_domain(const IndexEntry& e, std::string_view domain) {
  if (domain.empty()) return true;
  if (domain == LOCAL_SOURCE_FILTER) return e.record.source.empty();
  if (domain == WEB_SOURCE_FILTER) return !e.record.source.empty();
  for (const auto& s : e.record.source) {
    if (s == domain) return true;
  }
  return false;
}

}  // namespace

MossletIndexer::MossletIndexer(fs::path file_path)
    : file_path_(std::move(file_path)), state_(std::make_unique<ReplayState>()) {
  const char* full = std::getenv("MOSSLET_FULL_REPLAY");
  if (full != nullptr && std::string(full) == "1") incremental_ = false;
}

MossletIndexer::~MossletIndexer() {
  std::thread signer;
  std::thread term_indexer;
  {
    MutexLock lock(&mu_);
    if (prefault_thread_.joinable()) prefault_thread_.join();
    signer_stop_ = true;
    signer_cv_.notify_all();
    signer = std::move(signer_);
    term_stop_ = true;
    term_abort_ = true;
    term_cv_.notify_all();
    term_indexer = std::move(term_indexer_);
  }
  if (signer.joinable()) signer.join();
  if (term_indexer.joinable()) term_indexer.join();
}

void MossletIndexer::set_term_index(bool on, std::chrono::milliseconds quiet) {
  MutexLock lock(&mu_);
  term_index_on_ = on;
  term_index_quiet_ = quiet;
  if (!on) term_index_.reset();
  term_cv_.notify_all();
}

size_t MossletIndexer::notes_outside_term_index() {
  MutexLock lock(&mu_);
  return term_coverage_locked().uncovered;
}

const MossletIndexer::TermCoverage& MossletIndexer::term_coverage_locked() {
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

std::vector<TermIndex::Note> MossletIndexer::term_index_notes_locked() const {
  std::vector<TermIndex::Note> notes;
  notes.reserve(state_->all.size());
  for (const auto& item : state_->all) notes.push_back({item.seq, item.entry});
  return notes;
}

void MossletIndexer::build_term_index_now() {
  MutexLock lock(&mu_);
  refresh_locked();
  term_index_ = TermIndex::build(
      term_index_notes_locked(),
      [](const IndexEntry& e, std::string* /*raw*/, std::string* scratch) { return e.body.view(scratch); },
      TERM_INDEX_MAX_BYTES);
}

size_t MossletIndexer::term_index_notes() {
  MutexLock lock(&mu_);
  return term_index_ ? term_index_->notes() : 0;
}

void MossletIndexer::set_replay_sizes(const ReplaySizes& sizes) {
  MutexLock lock(&mu_);
  replay_sizes_ = sizes;
}

void MossletIndexer::set_search_prefilter(bool on, size_t signatures_per_search, bool in_background) {
  MutexLock lock(&mu_);
  prefilter_ = on;
  signatures_per_search_ = signatures_per_search;
  background_signing_ = in_background;
}

size_t MossletIndexer::notes_without_signature() {
  MutexLock lock(&mu_);
  size_t n = 0;
  for (const auto& item : state_->all) n += state_->signatures.is_current(item.seq, item.entry) ? 0 : 1;
  return n;
}

void MossletIndexer::set_parallel_search_min(size_t entries) {
  MutexLock lock(&mu_);
  parallel_search_min_ = entries;
}

void MossletIndexer::set_incremental(bool on) {
  MutexLock lock(&mu_);
  incremental_ = on;
}

bool MossletIndexer::last_build_was_incremental() {
  MutexLock lock(&mu_);
  return last_incremental_;
}

void MossletIndexer::_build_index() {
  MutexLock lock(&mu_);
  build_locked();
}

void MossletIndexer::_refresh_index_if_needed() {
  MutexLock lock(&mu_);
  refresh_locked();
}

void MossletIndexer::build_locked() {
  const ReplayState* const before = state_.get();
  const ReplayOutcome done = replay_note_log(file_path_, &state_, last_, incremental_, replay_sizes_);
  last_ = done.stamp;
  last_incremental_ = done.incremental;
  filters_cache_.reset();
  ++builds_;
  if (state_.get() != before) ++state_generation_;
  if (state_->map && prefaulted_.lock() != state_->map) {
    prefaulted_ = state_->map;
    prefaulted_end_ = last_.size;
    if (prefault_thread_.joinable()) prefault_thread_.join();
    try {
      prefault_thread_ = std::thread([map = state_->map, size = static_cast<size_t>(last_.size)] { map->prefault(0, size); });
    } catch (const std::system_error&) {
      // No thread to be had: the pages are mapped as searches first read them.
    }
  }
  if (prefilter_ && background_signing_) wake_signer_locked();
  last_build_time_ = std::chrono::steady_clock::now();
  if (term_index_on_ && !term_index_too_large_) wake_term_indexer_locked();
  log_line("[Indexer]", "LWW built. Active: " + std::to_string(state_->active) +
                            ", Deleted: " + std::to_string(state_->deleted));
}

void MossletIndexer::wake_signer_locked() {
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

void MossletIndexer::sign_in_background() {
  std::vector<std::pair<uint64_t, EntryPtr>> batch;
  std::vector<size_t> at;  // batch[i] is s.all[at[i]]
  std::vector<SearchSignatures::Note> made(SIGNER_BATCH);
  std::string scratch;
  std::string raw;
  // A pass looks through the list from the newest note down for notes without a current
  // signature, a bounded stretch per hold of the lock, and signs them. Notes added or moved
  // by builds meanwhile are left to the next pass, after a rest.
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
    const std::shared_ptr<const LogMapping> mapped = prefaulted_.lock();
    const int64_t mapped_end = prefaulted_end_;
    mu_.unlock();
    // Entries are never changed once built, and their shared pointers keep them (and the
    // mapping their bodies lie in) alive meanwhile. Bodies outside the pages mapped after
    // the build (notes added since) are read from the file: mapping them here would keep
    // all of the log's later pages in memory, which no search may ever read.
    size_t n = 0;
    for (; n < batch.size() && searches_running_.load(std::memory_order_relaxed) == 0; ++n) {
      const EntryBody& body = batch[n].second->body;
      const bool mapped_already = body.mapping() == mapped.get() && body.end_offset() <= mapped_end;
      SearchSignatures::make(*batch[n].second,
                             mapped_already ? body.view(&scratch) : body.read_unmapped(&raw, &scratch), &made[n]);
    }
    mu_.lock();
    if (generation == state_generation_) {
      for (size_t i = 0; i < n; ++i) state_->signatures.store(batch[i].first, batch[i].second, made[i]);
    }
    if (n < batch.size()) cursor = at[n] + 1;  // a search came: go on from the first not made
  }
  mu_.unlock();
}

void MossletIndexer::wake_term_indexer_locked() {
  if (!term_indexer_.joinable()) {
    try {
      term_indexer_ = std::thread([this] { index_terms_in_background(); });
    } catch (const std::system_error&) {
      return;  // no thread to be had: searches go without the index
    }
  }
  term_cv_.notify_all();
}

void MossletIndexer::index_terms_in_background() {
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
    const std::shared_ptr<const LogMapping> mapped = prefaulted_.lock();
    const int64_t mapped_end = prefaulted_end_;
    mu_.unlock();
    // As for signatures: bodies past the pages mapped after the build are read from the file.
    auto read_body = [&mapped, mapped_end](const IndexEntry& e, std::string* raw, std::string* scratch) {
      const EntryBody& body = e.body;
      const bool mapped_already = body.mapping() == mapped.get() && body.end_offset() <= mapped_end;
      return mapped_already ? body.view(scratch) : body.read_unmapped(raw, scratch);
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

void MossletIndexer::refresh_locked() {
  struct stat st{};
  if (::stat(file_path_.c_str(), &st) != 0) return;
  FileStamp now = stamp_of(st);
  if (now.size != last_.size || now.mtime_ns != last_.mtime_ns) build_locked();
}

EntryRef MossletIndexer::ref_at(size_t index) const {
  return EntryRef{state_->all[index].entry, static_cast<int64_t>(index)};
}

EntryPage MossletIndexer::get_entries(int64_t page, int64_t limit, std::string_view domain,
                                      std::string_view msg_type, std::string_view start_date,
                                      std::string_view end_date, bool show_deleted,
                                      std::string_view query) {
  // The signing thread stands aside while a search runs (the count drops under the lock).
  const bool counted = !query.empty();
  if (counted) searches_running_.fetch_add(1);
  MutexLock lock(&mu_);
  struct Uncount {
    MossletIndexer* self;
    bool counted;
    ~Uncount() {
      if (counted && self->searches_running_.fetch_sub(1) == 1) self->signer_cv_.notify_all();
    }
  } uncount{this, counted};
  refresh_locked();
  const ReplayState& s = *state_;

  std::optional<int64_t> start_ts;
  std::optional<int64_t> end_ts;
  if (auto d = parse_filter_date(start_date)) {
    start_ts = local_to_unix(d->year, d->month, d->day, 0, 0, 0);
  }
  if (auto d = parse_filter_date(end_date)) {
    // Midnight of the next day minus one second, in local wall-clock time.
    if (auto next = local_to_unix(d->year, d->month, d->day + 1, 0, 0, 0)) end_ts = *next - 1;
  }
  const TextQuery text_query(query);
  const bool filtered = !domain.empty() || !msg_type.empty() || start_ts || end_ts || !text_query.blank();

  EntryPage out;
  const size_t lim = static_cast<size_t>(std::max<int64_t>(limit, 0));
  // (page - 1) * limit, saturated: a page beyond every entry skips them all.
  const uint64_t pages_before = static_cast<uint64_t>(std::max<int64_t>(page - 1, 0));
  const size_t skip = (lim != 0 && pages_before > s.all.size() / lim)
                          ? s.all.size() + 1
                          : std::min(static_cast<size_t>(pages_before * lim), s.all.size() + 1);
  // The same filters asked again in the same build (the next page of a search, a search
  // repeated) take their matches from the cache.
  std::string cache_key;
  if (filtered) {
    if (query_cache_build_ != builds_) {
      query_cache_.clear();
      query_cache_build_ = builds_;
    }
    auto part = [&cache_key](std::string_view text) {
      cache_key += std::to_string(text.size());
      cache_key += ':';
      cache_key += text;
    };
    part(query);
    part(domain);
    part(msg_type);
    part(start_ts ? std::to_string(*start_ts) : std::string());
    part(end_ts ? std::to_string(*end_ts) : std::string());
    part(show_deleted ? "1" : "0");
    for (auto it = query_cache_.begin(); it != query_cache_.end(); ++it) {
      if (it->key != cache_key) continue;
      if (it != query_cache_.begin()) std::rotate(query_cache_.begin(), it, it + 1);
      const std::vector<uint32_t>& positions = query_cache_.front().positions;
      for (size_t k = skip; k < positions.size() && out.entries.size() < lim; ++k) {
        out.entries.push_back(ref_at(positions[k]));
      }
      out.total = positions.size();
      return out;
    }
  }
  const bool searching = !text_query.blank();
  auto passes = [&](const IndexEntry& e) {
    if (e.is_deleted() != show_deleted) return false;
    if (!filtered) return true;
    if (!entry_matches_domain(e, domain)) return false;
    if (!msg_type.empty() && e.display_type != msg_type) return false;
    if (start_ts && e.record.updated_at < *start_ts) return false;
    if (end_ts && e.record.updated_at > *end_ts) return false;
    return true;
  };
  // The signatures rule out most notes that cannot hold a term; the rest are scanned.
  // Columns are made by the signing thread, and by the searches a bounded number each, so
  // that no search (the first after a start, or after a flood of captures) costs much more
  // than a plain scan; a note whose column is not made yet is scanned.
  SearchCandidates candidates;
  std::vector<unsigned char> unsigned_notes;  // by position: column not current
  if (searching && prefilter_) {
    size_t budget = signatures_per_search_;
    if (budget == 0 && !background_signing_) budget = SIGNATURES_WITHOUT_SIGNER;
    for (size_t i = s.all.size(); i-- > 0;) {
      const auto& item = s.all[i];
      if (state_->signatures.is_current(item.seq, item.entry)) continue;
      if (budget > 0) {
        state_->signatures.update(item.seq, item.entry);
        --budget;
        continue;
      }
      if (unsigned_notes.empty()) unsigned_notes.resize(s.all.size());
      unsigned_notes[i] = 1;
    }
    candidates = s.signatures.candidates(text_query);
  }
  auto may_match = [&](size_t i) {
    return candidates.may_match(s.all[i].seq) || (!unsigned_notes.empty() && unsigned_notes[i] != 0);
  };
  // A search reads every text of every candidate, and waits on memory more than it
  // computes: for a large index a second thread, kept from search to search, takes runs of
  // entries as the caller does (a thread started per search took up to a millisecond to
  // get going here), and the processor is asked early for each entry whole and for the
  // first kilobyte of each text a few steps ahead, where most terms are found.
  // Bodies are searched where they lie in the log: as they are, or, when they hold escapes,
  // in their escaped form when the query allows it (store/text_query.h), else decoded.
  auto body_matches = [&](const IndexEntry& e, std::string* scratch) {
    switch (e.body.escapes()) {
      case EntryBody::Escapes::None:
        return text_query.matches({e.record.title, e.body.raw(), e.record.ai_summary}) && !e.body.damaged();
      case EntryBody::Escapes::Plain:
        if (text_query.escaped_text_ok()) {
          return text_query.matches({e.record.title, e.record.ai_summary}, e.body.raw()) && !e.body.damaged();
        }
        break;
      case EntryBody::Escapes::Other:
        break;
    }
    return text_query.matches({e.record.title, e.body.view(scratch), e.record.ai_summary});
  };
  // The word index answers for the notes it was made from, as long as they are unchanged;
  // the others are judged as without it.
  const TermIndex* words = nullptr;
  TermIndex::Found found;
  const uint32_t* ordinals = nullptr;  // by position
  if (searching && term_index_ && !term_index_->damaged()) {
    found = term_index_->lookup(text_query);
    if (found.usable) {
      const TermCoverage& coverage = term_coverage_locked();
      if (coverage.uncovered <= TERM_INDEX_UNCOVERED_MAX) {
        words = term_index_.get();
        ordinals = coverage.ordinals.data();
      }
    }
  }
  const bool other_filters = !domain.empty() || !msg_type.empty() || start_ts || end_ts;
  std::vector<unsigned char> verdict;
  // With the word index, a note it covers is read only when it is a candidate the index
  // cannot decide, or when a filter other than the search asks for its fields.
  auto judge_indexed = [&](size_t from, size_t to) {
    std::string scratch;
    for (size_t i = to; i-- > from;) {
      const uint32_t o = ordinals[i];
      const IndexEntry& e = *s.all[i].entry;
      if (o == TermIndex::NONE) {
        verdict[i] = may_match(i) && passes(e) && body_matches(e, &scratch) ? 1 : 0;
      } else {
        verdict[i] = found.has(o) && words->deleted(o) == show_deleted && (!other_filters || passes(e)) &&
                             (found.exact || body_matches(e, &scratch))
                         ? 1
                         : 0;
      }
    }
  };
  auto judge = [&](size_t from, size_t to) {
    std::string scratch;
    for (size_t i = to; i-- > from;) {
      if (i >= from + 16) {
        const auto* entry = reinterpret_cast<const char*>(s.all[i - 16].entry.get());
        for (size_t at = 0; at < sizeof(IndexEntry); at += 64) __builtin_prefetch(entry + at);
      }
      if (i >= from + 8 && may_match(i - 8)) {
        const IndexEntry& ahead = *s.all[i - 8].entry;
        for (const std::string_view text : {std::string_view(ahead.record.title), ahead.body.raw(),
                                            std::string_view(ahead.record.ai_summary)}) {
          const size_t ends = std::min(text.size(), TEXT_PREFETCH);
          for (size_t at = 0; at < ends; at += 64) __builtin_prefetch(text.data() + at);
        }
      }
      verdict[i] = may_match(i) && passes(*s.all[i].entry) && body_matches(*s.all[i].entry, &scratch) ? 1 : 0;
    }
  };
  if (searching && words != nullptr && found.exact) {
    verdict.resize(s.all.size());
    judge_indexed(0, s.all.size());
  } else if (searching) {
    verdict.resize(s.all.size());
    const size_t n = s.all.size();
    const size_t chunks = (n + SEARCH_CHUNK - 1) / SEARCH_CHUNK;
    std::atomic<size_t> next{0};
    auto take_chunks = [&] {
      for (size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
        const size_t to = n - c * SEARCH_CHUNK;
        if (words != nullptr) {
          judge_indexed(to > SEARCH_CHUNK ? to - SEARCH_CHUNK : 0, to);
        } else {
          judge(to > SEARCH_CHUNK ? to - SEARCH_CHUNK : 0, to);
        }
      }
    };
    if (n >= parallel_search_min_) {
      scan_helper_.run(take_chunks);
    } else {
      take_chunks();
    }
  }

  size_t matched = 0;
  std::vector<uint32_t> positions;
  for (size_t i = s.all.size(); i-- > 0;) {
    if (searching ? verdict[i] == 0 : !passes(*s.all[i].entry)) continue;
    if (matched >= skip && out.entries.size() < lim) out.entries.push_back(ref_at(i));
    ++matched;
    if (filtered) positions.push_back(static_cast<uint32_t>(i));
    // Without filters the total is known: stop once the page is full.
    if (!filtered && matched >= skip + lim) break;
  }
  out.total = filtered ? matched : (show_deleted ? s.deleted : s.active);
  if (filtered) {
    if (query_cache_.size() >= QUERY_CACHE_SIZE) query_cache_.pop_back();
    query_cache_.insert(query_cache_.begin(), QueryMatches{std::move(cache_key), std::move(positions)});
  }
  return out;
}

Json MossletIndexer::get_filters() {
  MutexLock lock(&mu_);
  refresh_locked();
  if (filters_cache_) return *filters_cache_;
  std::vector<std::pair<std::string, int64_t>> domains;
  std::vector<std::pair<std::string, int64_t>> types;
  std::unordered_map<std::string, size_t> domain_at;
  std::unordered_map<std::string, size_t> type_at;
  int64_t local = 0;
  int64_t web = 0;
  auto count = [](auto& list, auto& at, const std::string& name) {
    auto it = at.find(name);
    if (it == at.end()) {
      at.emplace(name, list.size());
      list.emplace_back(name, 1);
    } else {
      ++list[it->second].second;
    }
  };
  for (const auto& item : state_->all) {
    const IndexEntry& e = *item.entry;
    if (e.is_deleted()) continue;
    if (e.record.source.empty()) {
      ++local;
    } else {
      ++web;
    }
    for (const auto& src : e.record.source) count(domains, domain_at, src);
    count(types, type_at, e.display_type);
  }
  auto by_count = [](const auto& a, const auto& b) { return a.second > b.second; };
  std::stable_sort(domains.begin(), domains.end(), by_count);
  std::stable_sort(types.begin(), types.end(), by_count);
  auto to_array = [](const auto& list) {
    Json arr = Json::array();
    for (const auto& [name, n] : list) {
      Json item = Json::object();
      item["name"] = name;
      item["count"] = n;
      arr.push_back(std::move(item));
    }
    return arr;
  };
  Json out = Json::object();
  out["domains"] = to_array(domains);
  out["types"] = to_array(types);
  Json local_group = Json::object();
  local_group["name"] = "Local";
  local_group["value"] = LOCAL_SOURCE_FILTER;
  local_group["count"] = local;
  Json web_group = Json::object();
  web_group["name"] = "Web sources";
  web_group["value"] = WEB_SOURCE_FILTER;
  web_group["count"] = web;
  web_group["domains"] = out["domains"];
  out["source_groups"] = Json::object();
  out["source_groups"]["local"] = std::move(local_group);
  out["source_groups"]["web"] = std::move(web_group);
  filters_cache_ = std::make_shared<const Json>(out);
  return out;
}

std::optional<EntryRef> MossletIndexer::get_entry_by_uuid(std::string_view uuid) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto it = state_->by_id.find(ReplayState::IdKey{uuid});
  if (it == state_->by_id.end()) return std::nullopt;
  const auto& slot = it->second;
  return ref_at(state_->index_of(slot.entry->record.updated_at, slot.seq));
}

std::optional<std::vector<LineLoc>> MossletIndexer::lines_of(std::string_view uuid) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto it = state_->by_id.find(ReplayState::IdKey{uuid});
  if (it == state_->by_id.end()) return std::nullopt;
  return it->second.lines.all();
}

std::optional<std::vector<NoteVersion>> MossletIndexer::get_history(std::string_view uuid) {
  auto lines = lines_of(uuid);
  if (!lines) return std::nullopt;
  std::vector<NoteVersion> out;
  const UniqueFd file{::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return out;
  out.reserve(lines->size());
  LogLineParser parser;
  for (const LineLoc& loc : *lines) {
    if (auto rec = read_record_at(file.fd, loc, uuid, parser, file_path_)) {
      out.push_back(NoteVersion{loc.offset, std::move(*rec)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const NoteVersion& a, const NoteVersion& b) {
    if (a.record.updated_at != b.record.updated_at) return a.record.updated_at > b.record.updated_at;
    return a.offset > b.offset;
  });
  return out;
}

std::optional<NoteVersion> MossletIndexer::get_version(std::string_view uuid, int64_t offset) {
  auto lines = lines_of(uuid);
  if (!lines) return std::nullopt;
  auto it = std::lower_bound(lines->begin(), lines->end(), offset,
                             [](const LineLoc& l, int64_t off) { return l.offset < off; });
  if (it == lines->end() || it->offset != offset) return std::nullopt;
  const UniqueFd file{::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  LogLineParser parser;
  auto rec = read_record_at(file.fd, *it, uuid, parser, file_path_);
  if (!rec) return std::nullopt;
  return NoteVersion{it->offset, std::move(*rec)};
}

std::vector<EntryRef> MossletIndexer::get_entries_in_range(const LocalDateTime& start_date,
                                                           const LocalDateTime& end_date) {
  MutexLock lock(&mu_);
  refresh_locked();
  auto start = local_to_unix(start_date);
  auto end = local_to_unix(end_date);
  std::vector<EntryRef> out;
  if (!start || !end) return out;
  for (size_t i = 0; i < state_->all.size(); ++i) {
    const IndexEntry& e = *state_->all[i].entry;
    if (e.is_deleted()) continue;
    if (e.record.updated_at >= *start && e.record.updated_at <= *end) out.push_back(ref_at(i));
  }
  return out;
}

size_t MossletIndexer::skipped_lines() {
  MutexLock lock(&mu_);
  return state_->skipped + (state_->tail_skipped ? 1 : 0);
}

}  // namespace mosslet
