#pragma once
// Who may reach the service. Two checks run before any route, on the headers alone:
//
// - The Host check, against DNS rebinding: a page whose own name resolves to this machine
//   would otherwise talk to the service as its own origin. Only Hosts that no outside name
//   server decides are served: IP literals, localhost and *.localhost, this machine's name
//   and {name}.local, and the names the user lists in MOSSLET_ALLOWED_HOSTS.
// - The origin policy: requests without an Origin (curl, scripts), from the service's own
//   pages, from browser extensions and from origins listed in MOSSLET_ALLOWED_ORIGINS are
//   trusted. Any other origin reaches only what the extension's content scripts call with
//   the page's origin: GET /health and the routes that create notes. Everything else,
//   static files included, is refused before its body is read, and carries no CORS or
//   private-network grant.
//
// The classifiers are pure functions over header texts; the guards at the end write the
// refusal and its log line. Everything here is safe from any thread.

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosslet {

// What the checks compare against; read once per run of the service.
struct AccessSettings {
  std::string machine_host_name;             // lower case, as gethostname() gives it; may be empty
  std::vector<std::string> allowed_hosts;    // lower case names, no port
  std::vector<std::string> allowed_origins;  // lower case, no trailing '/'

  // This machine's name and the lists MOSSLET_ALLOWED_HOSTS and MOSSLET_ALLOWED_ORIGINS
  // (comma-separated; blanks around entries and empty entries are ignored).
  [[nodiscard]] static AccessSettings from_environment();
};

// Splits a comma-separated list and normalises each entry for comparison: trimmed, lower
// case, one trailing '.' (names) or '/' (origins) taken off. Empty entries are dropped.
[[nodiscard]] std::vector<std::string> parse_allowed_hosts(std::string_view list);
[[nodiscard]] std::vector<std::string> parse_allowed_origins(std::string_view list);

// True when a Host header value names this service without help from a name server
// (the rules above). The port, when present, may be any valid port; a malformed port,
// an empty value or an unbracketed IPv6 address is refused.
[[nodiscard]] bool host_allowed(std::string_view host, const AccessSettings& settings);

enum class OriginClass {
  None,       // no Origin header
  Own,        // "http://" + the request's Host
  Extension,  // chrome-extension://, moz-extension://, safari-web-extension://
  Listed,     // in MOSSLET_ALLOWED_ORIGINS
  Foreign,    // anything else, "null" and an empty value included
};

// origin: the Origin header, nullopt when the request has none. host: the request's Host
// header (empty when absent).
[[nodiscard]] OriginClass classify_origin(std::optional<std::string_view> origin, std::string_view host,
                                          const AccessSettings& settings);

// True for the routes a foreign origin may use, those the route table marks
// Reach::AnyOrigin (service/http/routes.h): GET (or HEAD) /health, POST /mosslet,
// POST /mosslet/import-markdown, POST /mosslet/import-jsonl and POST /upload-image.
// method is the request's method, or for a preflight the method it asks for.
[[nodiscard]] bool open_to_foreign_origins(std::string_view method, std::string_view path);

// True when the request comes from a web page the policy does not trust: its one Origin
// is Foreign (classify_origin), or it carries more than one. Such a request reaches only
// the routes open to foreign origins, and what it asks for is done for an untrusted page.
[[nodiscard]] bool from_foreign_origin(const httplib::Request& req, const AccessSettings& settings);

enum class AccessVerdict { Allowed, HostNotAllowed, OriginNotAllowed };

// The decision for one request, from its Host and Origin headers, method and path. A
// preflight (OPTIONS with Origin and Access-Control-Request-Method) is judged by the
// method it asks for. Two Host or two Origin headers are never trusted.
[[nodiscard]] AccessVerdict assess_access(const httplib::Request& req, const AccessSettings& settings);

// The guards of the pre-routing layer. Each writes its 403 envelope (host_not_allowed,
// origin_not_allowed) into res, marks the connection to be closed (the body was not read,
// so nothing more may be taken from it) and logs one "[ACCESS]" line with the reason and
// the remote address; true when it refused. Header values in the line are cut short.
[[nodiscard]] bool _refuse_disallowed_host(const httplib::Request& req, httplib::Response& res,
                                           const AccessSettings& settings);
[[nodiscard]] bool _refuse_foreign_origin(const httplib::Request& req, httplib::Response& res,
                                          const AccessSettings& settings);

// Headers of the pages that no other site may show in a frame (clickjacking): added to
// every HTML answer.
void set_frame_headers(httplib::Response& res);

}  // namespace mosslet
