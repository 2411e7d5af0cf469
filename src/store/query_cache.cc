/*
 * Keeps the matches of recent filtered queries in a short vector ordered by last use. find must
 * run before put for a given build: it alone drops the matches of an older build and records the
 * new number, while put stores under whatever build was recorded last.
 */
#include "store/query_cache.h"

#include <algorithm>

namespace mosslet {

namespace {

constexpr size_t QUERY_CACHE_SIZE = 4;  // filtered queries whose matches are kept

}  // namespace

std::string QueryCache::key(std::string_view query, std::string_view domain, std::string_view msg_type,
                            std::optional<int64_t> start_ts, std::optional<int64_t> end_ts, bool show_deleted) {
  std::string out;
  // Each part with its length, so no two different queries give the same key.
  auto part = [&out](std::string_view text) {
    out += std::to_string(text.size());
    out += ':';
    out += text;
  };
  part(query);
  part(domain);
  part(msg_type);
  // An absent bound becomes "0:", which differs from a bound of 0, "1:0".
  part(start_ts ? std::to_string(*start_ts) : std::string());
  part(end_ts ? std::to_string(*end_ts) : std::string());
  part(show_deleted ? "1" : "0");
  return out;
}

const std::vector<uint32_t>* QueryCache::find(uint64_t build, const std::string& key) {
  if (build_ != build) {
    kept_.clear();
    build_ = build;
  }
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if (it->key != key) continue;
    // Brings the hit to the front and keeps the others in order: A B C with a hit on C becomes C A
    // B.
    if (it != kept_.begin()) std::rotate(kept_.begin(), it, it + 1);
    return &kept_.front().positions;
  }
  return nullptr;
}

void QueryCache::put(std::string key, std::vector<uint32_t> positions) {
  if (kept_.size() >= QUERY_CACHE_SIZE) kept_.pop_back();
  kept_.insert(kept_.begin(), Matches{std::move(key), std::move(positions)});
}

}  // namespace mosslet
