/*
 * Finds a note that may still be changed, or throws the matching API error, and merges two source
 * lists into one sorted list without duplicates.
 */
#include "service/note_writer.h"

#include <algorithm>

#include "service/api_error.h"

namespace mosslet {

EntryRef _load_live_entry(ServiceContext& ctx, const std::string& uuid) {
  auto found = ctx.indexer.get_entry_by_uuid(uuid);
  if (!found) throw ApiError(404, "not_found", "Note not found: " + uuid);
  if (found->entry->is_deleted()) throw ApiError(410, "tombstone", "This note has been deleted.");
  return *found;
}

std::vector<std::string> _union_sources(const Json& old_sources, const Json& incoming) {
  std::vector<std::string> all = _normalize_source_list(old_sources);
  for (auto& s : _normalize_source_list(incoming)) all.push_back(std::move(s));
  // Byte order of UTF-8 equals code-point order.
  std::sort(all.begin(), all.end());
  // std::unique drops only neighbouring equals, so the sort must come first: b, a and b become a,
  // b, b, then a, b.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace mosslet
