#pragma once
// A note's history: its versions, one version, and taking one back (undelete included).
// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.

#include "service/http/handler.h"

namespace mosslet {

void get_entry_history(ServiceContext& ctx, const Request& req, Response& res);
void get_entry_version(ServiceContext& ctx, const Request& req, Response& res);
void restore_entry(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
