#pragma once
// The quick capture (POST /mosslet/local) of the quick-note window and the write page.
// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.

#include "service/http/handler.h"

namespace mosslet {

void save_local_note(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
