#pragma once
// The pages' routes: health, the three pages, the paste script, static files and where the
// unpacked browser extension lies.
// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.

#include "service/http/handler.h"

namespace mosslet {

void health_check(ServiceContext& ctx, const Request& req, Response& res);
void serve_paste_handler(ServiceContext& ctx, const Request& req, Response& res);
void serve_preview_page(ServiceContext& ctx, const Request& req, Response& res);
void serve_write_page(ServiceContext& ctx, const Request& req, Response& res);
void serve_edit_page(ServiceContext& ctx, const Request& req, Response& res);
void serve_static_file(ServiceContext& ctx, const Request& req, Response& res);

// {"ok": true, "folder", "chromium", "firefox", "found"}: where the unpacked browser
// extension lies (base/program_files.h, _browser_extension_folder), its two builds inside,
// and whether the folder exists. Reads the file system at each call.
void get_extension_folder(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
