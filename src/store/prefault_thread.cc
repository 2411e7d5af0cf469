/*
 * Maps a new log's pages on a background thread, and reads a body through the mapping only when it
 * lies wholly within those pages.
 */
#include "store/prefault_thread.h"

#include <system_error>

namespace mosslet {

std::string_view MappedPages::body_text(const EntryBody& body, std::string* raw, std::string* scratch) const {
  const bool mapped_already = body.mapping() == map.get() && body.end_offset() <= end;
  return mapped_already ? body.view(scratch) : body.read_unmapped(raw, scratch);
}

PrefaultThread::~PrefaultThread() {
  if (thread_.joinable()) thread_.join();
}

void PrefaultThread::after_build(const std::shared_ptr<const LogMapping>& map, int64_t size) {
  if (!map || mapped_.lock() == map) return;
  mapped_ = map;
  mapped_end_ = size;
  // Assigning to a std::thread that is still joinable ends the process, so the earlier one is
  // joined first.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([map, bytes = static_cast<size_t>(size)] { map->prefault(0, bytes); });
  } catch (const std::system_error&) {
    // No thread to be had: the pages are mapped as searches first read them.
  }
}

}  // namespace mosslet
