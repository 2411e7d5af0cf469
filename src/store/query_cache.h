#pragma once
// The matches of the last few filtered queries of one build, so that the same filters asked
// again (the next page of a search, a search repeated) need no scan. Every build drops
// them.
//
// Thread rule: not thread-safe; its owner (the indexer, under its lock) locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosslet {

class QueryCache {
 public:
  // The key of a filtered query: each filter as asked (the query text untrimmed, the dates
  // as the Unix times they bound, or none).
  [[nodiscard]] static std::string key(std::string_view query, std::string_view domain, std::string_view msg_type,
                                       std::optional<int64_t> start_ts, std::optional<int64_t> end_ts,
                                       bool show_deleted);

  // The matches kept for `key` (positions in the list, newest first), which become the most
  // recently asked; nullptr when none are kept. Drops every match kept first when `build` is
  // not the build they were found in. The result is valid until the next call.
  [[nodiscard]] const std::vector<uint32_t>* find(uint64_t build, const std::string& key);

  // Keeps the matches of `key`, found in the build last given to find(), as the most
  // recently asked; the least recently asked beyond the last few are dropped.
  void put(std::string key, std::vector<uint32_t> positions);

 private:
  struct Matches {
    std::string key;
    std::vector<uint32_t> positions;
  };
  std::vector<Matches> kept_;  // most recently asked first
  uint64_t build_ = 0;
};

}  // namespace mosslet
