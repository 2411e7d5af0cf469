#pragma once
// The route table and the layers around it (private-network layer outside the CORS layer
// outside the routes), installed on one httplib::Server per run.

#include <httplib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/service.h"

namespace mosslet {

// A typed query parameter, refused with 422 before the handler when it does not convert.
struct ParamSpec {
  enum class Kind { Integer, Boolean };
  std::string name;
  Kind kind;
  int64_t min = 0;
  int64_t max = 0;
};

using HandlerFn = void (*)(ServiceContext&, const httplib::Request&, httplib::Response&);

struct Route {
  std::string method;   // "GET" or "POST"
  std::string pattern;  // regular expression over the decoded path
  HandlerFn handler;
  std::vector<ParamSpec> params;
};

// Every route of the service, static mounts included (only those decided at load).
[[nodiscard]] std::vector<Route> route_table(const ServiceContext& ctx);

// Registers routes and layers on server. log_requests adds one access line per request.
// lan_guarded (a run listening beyond loopback) makes peers from elsewhere show the LAN
// token first (lan_access.h).
void install_routes(ServiceContext& ctx, httplib::Server& server, bool log_requests, bool lan_guarded);

// Checks a query parameter value against its declared type and bounds; the error text when it fails.
[[nodiscard]] std::optional<std::string> check_param(const ParamSpec& desc, const std::string& value);

// PrivateNetworkAccessMiddleware: adds Access-Control-Allow-Private-Network: true when the
// Origin starts with chrome-extension:// or the request asks for private-network access.
struct PrivateNetworkAccessMiddleware {
  static void dispatch(const httplib::Request& req, httplib::Response& res);
};

}  // namespace mosslet
