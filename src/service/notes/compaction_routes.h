#pragma once
// The compaction endpoints: what a compaction would keep, and the compaction itself.
// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.

#include "service/http/handler.h"

namespace mosslet {

// {"ok": true, "log_bytes", "notes", "tombstones", "keep_deleted_days", "banner_bytes"}:
// what a compaction would keep now. Writes nothing.
void get_compaction_plan(ServiceContext& ctx, const Request& req, Response& res);
// Compacts the note log (the body is ignored) and answers {"ok": true, "before_bytes",
// "after_bytes", "archive", "notes", "tombstones"}; 500 `compact_failed` when it failed.
void compact_log(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
