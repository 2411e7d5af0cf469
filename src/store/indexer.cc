// Queries on the replayed index: pages with filters and search, filter counts, lookups
// and the history of a note.

#include "store/indexer.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "store/log_line_parser.h"
#include "store/replay.h"
#include "store/replay_state.h"
#include "store/text_query.h"

namespace mosslet {

namespace {

constexpr size_t SEARCH_CHUNK = 512;    // entries a search's thread takes at a time
constexpr size_t TEXT_PREFETCH = 1024;  // bytes of each text asked for ahead of the scan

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

void MossletIndexer::set_parallel_search_min(size_t entries) {
  MutexLock lock(&mu_);
  parallel_search_min_ = entries;
}

EntryRef MossletIndexer::ref_at(size_t index) const {
  return EntryRef{state_->all[index].entry, static_cast<int64_t>(index)};
}

EntryPage MossletIndexer::get_entries(int64_t page, int64_t limit, std::string_view domain,
                                      std::string_view msg_type, std::string_view start_date,
                                      std::string_view end_date, bool show_deleted,
                                      std::string_view query) {
  // The background threads stand aside while a search runs (the count drops under the lock).
  const bool counted = !query.empty();
  if (counted) search_began();
  MutexLock lock(&mu_);
  struct Uncount {
    MossletIndexer* self;
    bool counted;
    ~Uncount() {
      if (counted) self->search_ended();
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
    cache_key = QueryCache::key(query, domain, msg_type, start_ts, end_ts, show_deleted);
    if (const std::vector<uint32_t>* kept = query_cache_.find(builds_, cache_key)) {
      const std::vector<uint32_t>& positions = *kept;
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
  if (searching) candidates = candidates_locked(text_query, &unsigned_notes);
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
  const Lookup word_lookup = searching ? look_up_words_locked(text_query) : Lookup{};
  const TermIndex* const words = word_lookup.index;
  const TermIndex::Found& found = word_lookup.found;
  const uint32_t* const ordinals = word_lookup.ordinals;  // by position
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
  if (filtered) query_cache_.put(std::move(cache_key), std::move(positions));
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
