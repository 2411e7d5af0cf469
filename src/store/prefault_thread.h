#pragma once
// The prefault thread: a newly mapped note log has its pages mapped on a thread of its own
// after the build, so that the first search does not take a fault for each of them. What
// it mapped tells the indexer's background work which bodies it may read through the
// mapping (MappedPages).
//
// Thread rule: not thread-safe; its owner (the indexer, under its lock) locks. The thread
// it starts touches nothing but the mapping, which it keeps alive.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "store/entry_body.h"
#include "store/log_mapping.h"

namespace mosslet {

// The pages of the note log mapped after a build: the mapping and the file's size then.
// A value: background work takes it under the indexer lock and uses it outside.
struct MappedPages {
  std::shared_ptr<const LogMapping> map;
  int64_t end = 0;

  // The text of `body` as EntryBody::view() gives it: through the mapping when its bytes
  // lie in these pages, else read from the file (EntryBody::read_unmapped) into *raw.
  // Background work reads bodies so: mapping the pages of notes added since would keep all
  // of the log's later pages in memory, which no search may ever read. Valid while `body`,
  // *raw and *scratch live unchanged.
  [[nodiscard]] std::string_view body_text(const EntryBody& body, std::string* raw, std::string* scratch) const;
};

class PrefaultThread {
 public:
  PrefaultThread() = default;
  PrefaultThread(const PrefaultThread&) = delete;
  PrefaultThread& operator=(const PrefaultThread&) = delete;
  // Waits for the thread.
  ~PrefaultThread();

  // After a build whose state reads through `map` (none: nothing to do), the file then
  // `size` bytes long: when that is not the mapping it mapped last, maps its pages [0, size) on a thread (after
  // waiting for the one before). Without a thread to be had, the pages are mapped as
  // searches first read them.
  void after_build(const std::shared_ptr<const LogMapping>& map, int64_t size);

  // The pages it mapped last (none before the first build with a mapping).
  [[nodiscard]] MappedPages mapped() const { return MappedPages{mapped_.lock(), mapped_end_}; }

 private:
  std::weak_ptr<const LogMapping> mapped_;
  int64_t mapped_end_ = 0;
  std::thread thread_;
};

}  // namespace mosslet
