#pragma once
// What an endpoint handler is: one named function per route, called with the service's
// shared state and the request, writing the answer; routes.cc binds them. Handlers throw
// ApiError for envelope answers; anything else becomes the unhandled-failure answer. They
// may run concurrently on the server's worker threads: shared state is reached only through
// ServiceContext and its locks. Each group declares its handlers in its own header.

#include <httplib.h>

#include "service/http/service.h"

namespace mosslet {

using Request = httplib::Request;
using Response = httplib::Response;

}  // namespace mosslet
