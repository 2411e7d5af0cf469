#pragma once
// The export and restore endpoints (handlers as service/http/handler.h describes them).
//   GET  /api/export.zip          200 application/zip, an attachment named
//                                 mosslet-export-YYYYmmdd-HHMMSS.zip (local time), streamed
//                                 from a file; 500 `export_failed`.
//   POST /mosslet/import-export   the body is the archive's bytes; 200 {"ok", "created",
//                                 "skipped", "images_copied", "images_skipped"}; 400
//                                 `invalid_export` saying what is wrong; 413
//                                 `export_too_large` before the body is read; 500
//                                 `write_error` when writing fails part way.

#include <httplib.h>

#include <cstdint>
#include <optional>

#include "service/http/routes.h"
#include "service/http/service.h"

namespace mosslet {

// The largest archive the restore endpoint takes (the command line takes any).
inline constexpr uint64_t RESTORE_UPLOAD_MAX_BYTES = uint64_t{256} << 20;

void export_all_notes(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res);
void restore_from_export(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res);

// The restore route's check before its body is read: 413 `export_too_large` for a declared
// length above RESTORE_UPLOAD_MAX_BYTES (longer chunked bodies meet the server's own limit).
[[nodiscard]] std::optional<BoundHandler> _guard_export_upload(ServiceContext& ctx, const httplib::Request& req,
                                                               httplib::Response& res);

}  // namespace mosslet
