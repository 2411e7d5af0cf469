/*
 * Decides from a request's Host and Origin headers, its method and its path whether the service
 * answers it, and writes the 403 when it does not. The settings are kept in the same normal form
 * that header values are brought to, so names and origins are compared by plain equality.
 * assess_access judges the Host first and looks at the origin only once the Host has passed; a
 * foreign origin then gets through only on routes the route table opens. Both guards run that
 * whole assessment and act on one verdict each, so at most one of them refuses a given request.
 */
#include "service/access/access_policy.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/console_log.h"
#include "base/text.h"
#include "service/http/api_error.h"
#include "service/http/routes.h"

namespace mosslet {

namespace {

// Compared with an origin already in lower case, so an entry with a capital letter would match
// nothing.
constexpr std::string_view EXTENSION_SCHEMES[] = {"chrome-extension://", "moz-extension://",
                                                  "safari-web-extension://"};

// Longest header text quoted in a log line.
constexpr size_t LOGGED_VALUE_MAX = 120;

std::string lower(std::string_view s) { return ascii_lower(std::string(s)); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool valid_port(std::string_view port) {
  // "host:" with an empty port is a valid authority; the port then is the default one.
  if (port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  // The length and digit checks above keep the number at 99999 or less, so atoi cannot overflow.
  // "65536" passes both of them and fails only here.
  return port.empty() || std::atoi(std::string(port).c_str()) <= 65535;
}

std::vector<std::string> split_list(std::string_view list, char strip_suffix) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <=, a list ending in a comma gives one last empty entry, which is dropped. When no comma
  // is left, start becomes size + 1 and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string entry = lower(trim(list.substr(start, comma - start)));
    // One suffix at most is taken off: "a.b.." becomes "a.b.", while an entry that is only "."
    // becomes empty and is dropped below.
    if (!entry.empty() && entry.back() == strip_suffix) entry.pop_back();
    if (!entry.empty()) out.push_back(std::move(entry));
    start = comma + 1;
  }
  return out;
}

bool listed(const std::vector<std::string>& list, std::string_view value) {
  for (const auto& entry : list) {
    if (entry == value) return true;
  }
  return false;
}

std::string for_log(std::string_view value) {
  std::string out(value.substr(0, LOGGED_VALUE_MAX));
  if (value.size() > LOGGED_VALUE_MAX) out.append("…");
  return out;
}

std::string logged_header(const httplib::Request& req, const char* name) {
  // Keeps a missing header apart from an empty one, which is logged as a pair of quotes.
  if (!req.has_header(name)) return "(none)";
  return "\"" + for_log(req.get_header_value(name)) + "\"";
}

void refuse(httplib::Response& res, ErrorCode code, const std::string& message) {
  _api_error(res, 403, code, message);
  // The body, if any, was never read.
  close_connection_after(res);
}

}  // namespace

std::vector<std::string> parse_allowed_hosts(std::string_view list) { return split_list(list, '.'); }

std::vector<std::string> parse_allowed_origins(std::string_view list) { return split_list(list, '/'); }

AccessSettings AccessSettings::from_environment() {
  AccessSettings s;
  char name[HOST_NAME_MAX + 1] = {};
  // The call is given one byte less than the zeroed buffer holds, so the text stays terminated
  // even if the name was cut. On failure the name stays empty and host_allowed skips the machine
  // check.
  if (::gethostname(name, sizeof name - 1) == 0) s.machine_host_name = lower(name);
  if (const char* hosts = std::getenv("MOSSLET_ALLOWED_HOSTS")) s.allowed_hosts = parse_allowed_hosts(hosts);
  if (const char* origins = std::getenv("MOSSLET_ALLOWED_ORIGINS")) {
    s.allowed_origins = parse_allowed_origins(origins);
  }
  return s;
}

namespace {

// Letters, digits, '.', '-', '_', and the ':' and brackets of ports and IPv6 literals: a
// NUL or anything else would let a comparison see less of the name than a resolver does.
bool plain_host_text(std::string_view host) {
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
                    c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool host_allowed(std::string_view host_header, const AccessSettings& settings) {
  const std::string host = lower(trim(host_header));
  // Lowering comes first because plain_host_text accepts no capital letters.
  if (host.empty() || !plain_host_text(host)) return false;
  if (host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:8124" the bracket closes at 4, rest is ":8124" and the address parsed below is
    // "::1". Anything after the bracket other than a port is refused.
    const std::string rest = host.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !valid_port(std::string_view(rest).substr(1)))) return false;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.substr(1, close - 1).c_str(), &v6) == 1;
  }
  std::string name = host;
  if (const size_t colon = host.find(':'); colon != std::string::npos) {
    // A second colon means an IPv6 address without brackets, which no Host may carry.
    if (host.find(':', colon + 1) != std::string::npos) return false;
    if (!valid_port(std::string_view(host).substr(colon + 1))) return false;
    name = host.substr(0, colon);
  }
  in_addr v4{};
  // inet_pton takes only four decimal parts, so "127.1" goes on to the name checks. This runs
  // before the trailing dot is removed, so "127.0.0.1." does not count as a literal.
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  // The dot in the suffix keeps "notlocalhost" out, and the size test (".localhost" has 10
  // characters) demands a label in front of it.
  if (name == "localhost" || (ends_with(name, ".localhost") && name.size() > 10)) return true;
  const std::string& machine = settings.machine_host_name;
  // Without the empty test, an unknown machine name would make ".local" match.
  if (!machine.empty() && (name == machine || name == machine + ".local")) return true;
  return listed(settings.allowed_hosts, name);
}

OriginClass classify_origin(std::optional<std::string_view> origin_header, std::string_view host,
                            const AccessSettings& settings) {
  // A missing header and an empty one differ: the first is None, the second is Foreign two lines
  // on.
  if (!origin_header) return OriginClass::None;
  const std::string origin = lower(trim(*origin_header));
  if (origin.empty()) return OriginClass::Foreign;
  const std::string own_host = lower(trim(host));
  if (!own_host.empty() && origin == "http://" + own_host) return OriginClass::Own;
  for (std::string_view scheme : EXTENSION_SCHEMES) {
    if (origin.size() > scheme.size() && origin.compare(0, scheme.size(), scheme) == 0) {
      return OriginClass::Extension;
    }
  }
  if (listed(settings.allowed_origins, origin)) return OriginClass::Listed;
  return OriginClass::Foreign;
}

bool open_to_foreign_origins(std::string_view method, std::string_view path) {
  // HEAD is looked up as GET. Method and path must otherwise match exactly, so "post" or a
  // trailing slash finds no route.
  const std::string_view as = method == "HEAD" ? std::string_view("GET") : method;
  for (const Route& r : fixed_routes()) {
    if (r.reach == Reach::AnyOrigin && r.method == as && r.pattern == path) return true;
  }
  return false;
}

namespace {

// The whole value: the HTTP layer's own getter stops at a NUL, which would hide the rest.
std::string whole_header(const httplib::Request& req, const char* name) {
  // Gives a single value even if the header was sent several times, so callers count the headers
  // before they rely on it.
  auto it = req.headers.find(name);
  return it == req.headers.end() ? std::string() : it->second;
}

}  // namespace

bool from_foreign_origin(const httplib::Request& req, const AccessSettings& settings) {
  const size_t origins = req.get_header_value_count("Origin");
  if (origins == 0) return false;
  // More than one Origin counts as foreign whatever the values are, even if each alone would be
  // accepted.
  if (origins > 1) return true;
  return classify_origin(whole_header(req, "Origin"), whole_header(req, "Host"), settings) == OriginClass::Foreign;
}

AccessVerdict assess_access(const httplib::Request& req, const AccessSettings& settings) {
  // No Host at all cannot come from a browser (it always sends one), so there is nothing
  // to rebind; two are ambiguous, since servers and proxies disagree on which one counts.
  const size_t hosts = req.get_header_value_count("Host");
  if (hosts > 1 || (hosts == 1 && !host_allowed(whole_header(req, "Host"), settings))) {
    return AccessVerdict::HostNotAllowed;
  }
  if (!from_foreign_origin(req, settings)) return AccessVerdict::Allowed;
  std::string method = req.method;
  // A preflight carries the method OPTIONS itself, so it is judged by the method the browser wants
  // to send next. An OPTIONS request without this header is looked up as OPTIONS.
  if (method == "OPTIONS" && req.has_header("Access-Control-Request-Method")) {
    method = trim(req.get_header_value("Access-Control-Request-Method"));
  }
  return open_to_foreign_origins(method, req.path) ? AccessVerdict::Allowed : AccessVerdict::OriginNotAllowed;
}

namespace {

// Refuses the request when the policy's verdict on it is `verdict`: one log line with the
// reason, the header that decided it and the peer, then the envelope.
bool refuse_when(AccessVerdict verdict, const httplib::Request& req, httplib::Response& res,
                 const AccessSettings& settings, const char* header, ErrorCode code,
                 const std::string& message) {
  // Returns before res is touched. With a refused Host the verdict is never OriginNotAllowed, so
  // the origin guard stays silent on such a request.
  if (assess_access(req, settings) != verdict) return false;
  std::string reason(to_string(code));
  // The log shows the code as words: host_not_allowed reads "host not allowed".
  std::replace(reason.begin(), reason.end(), '_', ' ');
  log_line("[ACCESS]", "Refused (" + reason + "): " + header + " " + logged_header(req, header) + " from " +
                           req.remote_addr + ", " + req.method + " " + for_log(req.path));
  refuse(res, code, message);
  return true;
}

}  // namespace

bool _refuse_disallowed_host(const httplib::Request& req, httplib::Response& res,
                             const AccessSettings& settings) {
  return refuse_when(AccessVerdict::HostNotAllowed, req, res, settings, "Host", ErrorCode::HostNotAllowed,
                     "This Host is not served (protection against DNS rebinding). To reach the service under "
                     "another name, add it to MOSSLET_ALLOWED_HOSTS (comma-separated).");
}

bool _refuse_foreign_origin(const httplib::Request& req, httplib::Response& res,
                            const AccessSettings& settings) {
  return refuse_when(AccessVerdict::OriginNotAllowed, req, res, settings, "Origin", ErrorCode::OriginNotAllowed,
                     "Web pages of other origins may only reach the capture routes. To trust an origin, add "
                     "it to MOSSLET_ALLOWED_ORIGINS (comma-separated).");
}

void set_frame_headers(httplib::Response& res) {
  // Both headers state the same rule; browsers that know frame-ancestors use it and ignore
  // X-Frame-Options, which serves older ones.
  res.set_header("Content-Security-Policy", "frame-ancestors 'self'");
  res.set_header("X-Frame-Options", "SAMEORIGIN");
}

}  // namespace mosslet
