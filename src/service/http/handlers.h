#pragma once
// Every endpoint handler, one named function per route; routes.cc binds them. Handlers
// throw ApiError for envelope answers; anything else becomes the unhandled-failure answer.
// They may run concurrently on the server's worker threads: shared state is reached only
// through ServiceContext and its locks.

#include <httplib.h>

#include <array>
#include <string_view>

#include "service/http/service.h"

namespace mosslet {

using Request = httplib::Request;
using Response = httplib::Response;

// pages/pages.cc
void health_check(ServiceContext& ctx, const Request& req, Response& res);
void serve_paste_handler(ServiceContext& ctx, const Request& req, Response& res);
void serve_preview_page(ServiceContext& ctx, const Request& req, Response& res);
void serve_write_page(ServiceContext& ctx, const Request& req, Response& res);
void serve_edit_page(ServiceContext& ctx, const Request& req, Response& res);
void serve_static_file(ServiceContext& ctx, const Request& req, Response& res);

// pages/extension_folder.cc
// {"ok": true, "folder", "chromium", "firefox", "found"}: where the unpacked browser
// extension lies (base/program_files.h, _browser_extension_folder), its two builds inside,
// and whether the folder exists. Reads the file system at each call.
void get_extension_folder(ServiceContext& ctx, const Request& req, Response& res);

// notes/queries.cc
void get_filters(ServiceContext& ctx, const Request& req, Response& res);
void get_entries(ServiceContext& ctx, const Request& req, Response& res);
void get_single_entry(ServiceContext& ctx, const Request& req, Response& res);
// The page size the preview asks for, and so the size of the first page it carries.
constexpr int64_t FIRST_PAGE_LIMIT = 20;
// The query parameters that filter GET /api/entries, in the order the preview writes them
// (the search last).
inline constexpr std::array<std::string_view, 6> LIST_FILTER_KEYS = {
    "domain", "type", "start_date", "end_date", "show_deleted", "q"};
// The body GET /api/entries?page=1&limit=20 would answer now (no filters), as JSON text.
// Throws what that request's query or cards throw; logs nothing.
[[nodiscard]] std::string first_entries_page(ServiceContext& ctx);

// notes/history.cc
void get_entry_history(ServiceContext& ctx, const Request& req, Response& res);
void get_entry_version(ServiceContext& ctx, const Request& req, Response& res);
void restore_entry(ServiceContext& ctx, const Request& req, Response& res);

// capture/capture_local.cc
void save_local_note(ServiceContext& ctx, const Request& req, Response& res);

// capture/capture_extension.cc: save_extension_capture, with its size guard (capture_extension.h)
// capture/capture_clip.cc: save_clip, with its checks before the body (capture_clip.h)

// notes/editing.cc
void edit_entry(ServiceContext& ctx, const Request& req, Response& res);
void update_entry(ServiceContext& ctx, const Request& req, Response& res);
void edit_title(ServiceContext& ctx, const Request& req, Response& res);
void delete_entry(ServiceContext& ctx, const Request& req, Response& res);
void batch_delete(ServiceContext& ctx, const Request& req, Response& res);
void show_deleted(ServiceContext& ctx, const Request& req, Response& res);

// images/image_routes.cc
void upload_image(ServiceContext& ctx, const Request& req, Response& res);
void retry_images(ServiceContext& ctx, const Request& req, Response& res);
void cleanup_images(ServiceContext& ctx, const Request& req, Response& res);

// notes/summaries.cc
void set_ai_summary(ServiceContext& ctx, const Request& req, Response& res);
void generate_ai_summary(ServiceContext& ctx, const Request& req, Response& res);
// Summarises the request's `title` and `content` with the settings a generate request with
// the same body would use, and answers {"ok": true, "ai_summary": ...}; stores nothing.
// Errors as for generate: 400 `invalid_json`, 503 `pro_ai_not_configured`,
// 400 `ai_request_failed`, 502 `empty_summary`.
void test_ai_summary(ServiceContext& ctx, const Request& req, Response& res);

// notes/compaction_routes.cc
// {"ok": true, "log_bytes", "notes", "tombstones", "keep_deleted_days", "banner_bytes"}:
// what a compaction would keep now. Writes nothing.
void get_compaction_plan(ServiceContext& ctx, const Request& req, Response& res);
// Compacts the note log (the body is ignored) and answers {"ok": true, "before_bytes",
// "after_bytes", "archive", "notes", "tombstones"}; 500 `compact_failed` when it failed.
void compact_log(ServiceContext& ctx, const Request& req, Response& res);

// capture/document_imports.cc
void import_markdown(ServiceContext& ctx, const Request& req, Response& res);
void import_jsonl_record(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
