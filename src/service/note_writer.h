#pragma once
// Shared pieces of every read-modify-append of an existing note: the live-note lookup and
// the source union. The note writer lock itself is ServiceContext::note_writer_lock.

#include <string>
#include <vector>

#include "service/service.h"

namespace mosslet {

// The index entry of a live note. Throws ApiError 404 `not_found` ("Note not found: {uuid}",
// the id as it came) or 410 `tombstone` ("This note has been deleted.").
// Callers that append afterwards hold ctx.note_writer_lock from this lookup to their rebuild.
[[nodiscard]] EntryRef _load_live_entry(ServiceContext& ctx, const std::string& uuid);

// Distinct items of both lists after _normalize_source_list, ascending code-point order.
[[nodiscard]] std::vector<std::string> _union_sources(const Json& old_sources, const Json& incoming);

}  // namespace mosslet
