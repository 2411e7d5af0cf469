#pragma once
// The router: the route table, where each route names its method, path, typed query
// parameters, what it does with the request body and the check it makes before the body
// is read; and the layers around it (private-network layer outside the CORS layer outside
// the routes), installed on one httplib::Server per run.
//
// A request goes: access checks (Host, LAN token, origin), CORS preflight, 404/405 — all
// before the body is read — then run_route: typed parameters, the route's pre-body check,
// the body, the handler, the answer's coding.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/http/service.h"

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
using BoundHandler = std::function<void(ServiceContext&, const httplib::Request&, httplib::Response&)>;

// A check made before the request body is read. It either answers the request itself
// (nullopt) or gives the handler to run once the body is in, bound to what it found.
using PreBodyCheck = std::optional<BoundHandler> (*)(ServiceContext&, const httplib::Request&,
                                                    httplib::Response&);

// What a route does with the request body.
enum class BodyRule {
  None,   // reads none (GET routes)
  Bytes,  // reads it as plain bytes, whatever type it declares (the handler parses JSON)
};

// Who may call a route from a browser page (service/access/access_policy.h).
enum class Reach {
  OwnOrigins,  // the service's own pages, the extension, scripts, trusted origins
  AnyOrigin,   // also web pages of any origin: what the extension's content scripts call
};

struct Route {
  std::string method;          // "GET" or "POST"
  std::string pattern;         // regular expression over the decoded path
  HandlerFn handler = nullptr; // null for a route whose check gives the handler
  std::vector<ParamSpec> params = {};
  BodyRule body = BodyRule::None;
  PreBodyCheck check = nullptr;
  Reach reach = Reach::OwnOrigins;
  // A page for people (HTML): a LAN peer without the token gets the pairing page, not the
  // JSON envelope (service/access/lan_access.h).
  bool page = false;
};

// Reads the request body into *body; false when it could not be read (the reader has set
// the answer's status).
using BodyReader = std::function<bool(std::string* body)>;

// The routes every service has, in matching order: the one list of what each route takes
// and who may call it. Made once; safe from any thread. Routes reachable from any origin
// and page routes have literal patterns (a test holds them to it), so the access checks
// compare paths to them as text.
[[nodiscard]] const std::vector<Route>& fixed_routes();

// Every route of the service: fixed_routes() and the static mounts decided at load.
[[nodiscard]] std::vector<Route> route_table(const ServiceContext& ctx);

// One request through its route, once access is granted and the route is found: typed
// parameters (422), the pre-body check, the body (through read_body when the route takes
// one; without a reader, req.body as it is), the handler. ApiError becomes its envelope
// answer; any other failure the unhandled-failure answer (500 "Internal Server Error",
// reported on standard error). The answer leaves in its final coding.
void run_route(ServiceContext& ctx, const Route& route, const httplib::Request& req, httplib::Response& res,
               const BodyReader& read_body = nullptr);

// The request as the service answers it past its access checks: finds its route (404 and
// 405 as the server answers them), fills req.matches and runs it with req.body as the
// body. For tests and tools that drive the endpoints without a socket.
void dispatch(ServiceContext& ctx, httplib::Request& req, httplib::Response& res);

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
