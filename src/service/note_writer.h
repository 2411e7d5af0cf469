#pragma once
// Shared pieces of every read-modify-append of an existing note (edits, deletions, the
// image downloader's reference swap, summary persistence): the live-note lookup and the
// source union.
//
// The note writer lock is ServiceContext::note_writer_lock (lock order in service.h). A
// writer holds it from its lookup to its rebuild, so no writer builds a snapshot on a
// state that another writer has already replaced, and _next_updated_at of the state it
// read is greater than every updated_at of that note in the log.

#include <string>
#include <vector>

#include "service/service.h"

namespace mosslet {

// The index entry of the live note with exactly this id (no trimming). Throws ApiError
// 404 `not_found` "Note not found: {uuid}" (the id as it came) or 410 `tombstone`
// "This note has been deleted.". The entry stays valid after later rebuilds.
// Callers that append afterwards hold ctx.note_writer_lock from this lookup to their
// rebuild. Safe from any thread.
[[nodiscard]] EntryRef _load_live_entry(ServiceContext& ctx, const std::string& uuid);

// Distinct items of both lists after _normalize_source_list (a text is a list of itself,
// other non-arrays add nothing), in ascending code-point order.
[[nodiscard]] std::vector<std::string> _union_sources(const Json& old_sources, const Json& incoming);

}  // namespace mosslet
