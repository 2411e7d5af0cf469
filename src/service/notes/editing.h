#pragma once
// The editing endpoints: body, whole note, title, deletion, batch deletion, and whether the
// list shows deleted notes.
// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.

#include "service/http/handler.h"

namespace mosslet {

void edit_entry(ServiceContext& ctx, const Request& req, Response& res);
void update_entry(ServiceContext& ctx, const Request& req, Response& res);
void edit_title(ServiceContext& ctx, const Request& req, Response& res);
void delete_entry(ServiceContext& ctx, const Request& req, Response& res);
void batch_delete(ServiceContext& ctx, const Request& req, Response& res);
void show_deleted(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
