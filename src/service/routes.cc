/*
 * Builds the table of routes and wires it into the HTTP server together with the checks around it.
 * A request first passes the guards, which either answer it themselves or let it through to the
 * handler registered for its pattern; a failure in a handler becomes a JSON error or a plain 500.
 * Each of these paths ends in encode_answer, and the post-routing hook then adds the frame and
 * cross-origin headers. The guards match against their own compiled copy of the same table, so
 * both views of the routes agree.
 */
#include "service/routes.h"

#include <exception>
#include <regex>

#include "service/answer_encoding.h"
#include "service/access_policy.h"
#include "service/api_error.h"
#include "service/capture_extension.h"
#include "service/handlers.h"
#include "service/lan_access.h"
#include "store/log.h"

namespace mosslet {

// Patterns are matched against the whole path, so "/mosslet" does not catch "/mosslet/edit". The
// guards take the first entry whose pattern and method both fit, which makes the order matter when
// two patterns overlap.
std::vector<Route> route_table(const ServiceContext& ctx) {
  using K = ParamSpec::Kind;
  std::vector<Route> routes = {
      {"GET", "/health", health_check, {}},
      {"GET", "/shared/paste-handler\\.js", serve_paste_handler, {}},
      {"GET", "/preview", serve_preview_page, {}},
      {"GET", "/write", serve_write_page, {}},
      {"GET", "/edit", serve_edit_page, {}},
      {"GET", "/pair", pair_device, {}},
      {"GET", "/api/filters", get_filters, {}},
      {"GET", "/api/entries", get_entries,
       {{"page", K::Integer, 1, INT64_MAX}, {"limit", K::Integer, 1, 100}, {"show_deleted", K::Boolean}}},
      {"GET", "/api/entry/([^/]+)", get_single_entry, {}},
      {"GET", "/api/entry/([^/]+)/history", get_entry_history, {}},
      {"GET", "/api/entry/([^/]+)/version/([^/]+)", get_entry_version, {}},
      {"POST", "/upload-image", upload_image, {}},
      {"POST", "/retry-images", retry_images, {}},
      {"POST", "/mosslet/cleanup", cleanup_images, {}},
      {"POST", "/mosslet", save_extension_capture, {}},
      {"POST", "/mosslet/local", save_local_note, {}},
      {"POST", "/mosslet/edit", edit_entry, {}},
      {"POST", "/mosslet/update", update_entry, {}},
      {"POST", "/mosslet/title", edit_title, {}},
      {"POST", "/mosslet/delete", delete_entry, {}},
      {"POST", "/mosslet/restore", restore_entry, {}},
      {"POST", "/mosslet/batch-delete", batch_delete, {}},
      {"GET", "/mosslet/show-deleted", show_deleted, {{"enabled", K::Boolean}}},
      {"POST", "/mosslet/ai-summary", set_ai_summary, {}},
      {"POST", "/mosslet/ai-summary/generate", generate_ai_summary, {}},
      {"POST", "/mosslet/ai-summary/test", test_ai_summary, {}},
      {"POST", "/mosslet/import-markdown", import_markdown, {}},
      {"POST", "/mosslet/import-jsonl", import_jsonl_record, {}},
  };
  // The prefix enters the pattern unescaped, so it must be valid as a regular expression. The
  // group captures the rest of the path below the mount. Mounts come last, after the fixed routes.
  for (const auto& [prefix, dir] : ctx.mounts) {
    routes.push_back({"GET", prefix + "/(.*)", serve_static_file, {}});
  }
  return routes;
}

std::optional<std::string> check_param(const ParamSpec& desc, const std::string& value) {
  if (desc.kind == ParamSpec::Kind::Boolean) {
    static const char* WORDS[] = {"true", "false", "1", "0", "yes", "no", "on", "off", "t", "f", "y", "n"};
    // Lower-casing first makes "True" and "YES" pass as well.
    std::string v = ascii_lower(value);
    for (const char* w : WORDS) {
      if (v == w) return std::nullopt;
    }
    return "Input should be a valid boolean, unable to interpret input";
  }
  std::string t = trim(value);
  // Skips one optional sign, so " +7 " is read as 7. An empty value or a lone sign leaves no
  // digits and is refused next.
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  if (i >= t.size()) return "Input should be a valid integer, unable to parse string as an integer";
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') {
      return "Input should be a valid integer, unable to parse string as an integer";
    }
  }
  bool neg = t[0] == '-';
  // Anything longer than 18 digits is out of every bound we use.
  std::string digits = t.substr(i);
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  if (digits.size() > 18) {
    return neg ? "Input should be greater than or equal to " + std::to_string(desc.min)
               : "Input should be less than or equal to " + std::to_string(desc.max);
  }
  // At most 18 digits get here, and 999999999999999999 fits in int64_t, so neither stoll nor the
  // sign change can overflow. With a minimum of 1, "-0012" loses its zeros, becomes -12 and fails
  // the lower bound.
  int64_t n = std::stoll(digits) * (neg ? -1 : 1);
  if (n < desc.min) return "Input should be greater than or equal to " + std::to_string(desc.min);
  if (n > desc.max) return "Input should be less than or equal to " + std::to_string(desc.max);
  return std::nullopt;
}

void PrivateNetworkAccessMiddleware::dispatch(const httplib::Request& req, httplib::Response& res) {
  std::string origin = trim(req.get_header_value("Origin"));
  // rfind with position 0 is a prefix test: it looks for a match at the start only.
  if (origin.rfind("chrome-extension://", 0) == 0 ||
      req.get_header_value("Access-Control-Request-Private-Network") == "true") {
    res.set_header("Access-Control-Allow-Private-Network", "true");
  }
}

namespace {

// Keeps the compiled expression beside its route, so that the guards need not compile patterns for
// each request.
struct CompiledRoute {
  Route route;
  std::regex re;
};

void send_detail(httplib::Response& res, int status, const std::string& detail) {
  Json body = Json::object();
  body["detail"] = detail;
  send_json(res, body, status);
}

// POST bodies are JSON whatever type they declare, so the HTTP layer must read every body
// as plain bytes. It would read a form-encoded body as form fields (refusing one over
// 8 KiB) and a multipart one as parts (refusing anything else with a bare 400), so both
// declarations are taken away before the body is read. A request with neither a length
// nor chunked coding has an empty body (HTTP/1.1), where the HTTP layer would wait for
// the connection to close; it gets an explicit length of 0. The request object itself is
// not const; only the hook's view is.
void read_post_body_as_bytes(const httplib::Request& req) {
  if (req.method != "POST") return;
  auto& writable = const_cast<httplib::Request&>(req);
  const std::string type = ascii_lower(req.get_header_value("Content-Type"));
  // Compared as prefixes because parameters such as a charset or boundary may follow the type.
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0 || type.rfind("multipart/form-data", 0) == 0) {
    // Headers are a multimap: emplace alone would leave the old declaration in place beside the
    // new one.
    writable.headers.erase("Content-Type");
    writable.headers.emplace("Content-Type", "application/octet-stream");
  }
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
    writable.headers.emplace("Content-Length", "0");
  }
}

// An OPTIONS request lacking either header is no preflight; it goes on to route matching like any
// other method.
bool is_preflight(const httplib::Request& req) {
  return req.method == "OPTIONS" && req.has_header("Origin") &&
         req.has_header("Access-Control-Request-Method");
}

}  // namespace

// The handlers hold ctx by reference, so ctx must outlive the server. The compiled routes and the
// access settings are shared pointers owned by the lambdas and live as long as those do.
void install_routes(ServiceContext& ctx, httplib::Server& server, bool log_requests, bool lan_guarded) {
  auto compiled = std::make_shared<std::vector<CompiledRoute>>();
  for (auto& r : route_table(ctx)) {
    std::regex re(r.pattern);
    compiled->push_back({r, re});
  }

  // Taken from the environment once, so the guards and the post-routing hook judge a request by
  // the same settings.
  const auto access = std::make_shared<const AccessSettings>(AccessSettings::from_environment());

  // Guards that run before the body is read: Host check, LAN token, origin check, CORS
  // preflight, 404/405, typed parameters, the note-log size guard of POST /mosslet.
  auto guards = [compiled, access, &ctx, lan_guarded](const httplib::Request& req, httplib::Response& res) {
    // The order matters: the three access checks come before anything that would tell a refused
    // caller about routes or parameters. A true result ends the request with what res holds by
    // then.
    if (_refuse_disallowed_host(req, res, *access)) return httplib::Server::HandlerResponse::Handled;
    if (lan_guarded && _guard_lan_access(ctx, req, res)) return httplib::Server::HandlerResponse::Handled;
    if (_refuse_foreign_origin(req, res, *access)) return httplib::Server::HandlerResponse::Handled;
    read_post_body_as_bytes(req);
    // Answered before route matching, since no route has the method OPTIONS and the preflight
    // would otherwise end as 404 or 405.
    if (is_preflight(req)) {
      res.status = 200;
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
      // The requested header names are echoed back, so no list of accepted headers has to be kept
      // here.
      std::string asked = req.get_header_value("Access-Control-Request-Headers");
      if (!asked.empty()) res.set_header("Access-Control-Allow-Headers", asked);
      res.set_header("Access-Control-Max-Age", "600");
      res.set_content("OK", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // HEAD has no entries of its own; the HTTP library serves it through the GET handlers, so it
    // is matched as GET.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    const CompiledRoute* match = nullptr;
    std::vector<std::string> allowed;
    // Collects the methods of every pattern that fits the path until one also fits the method.
    // Without a match, an empty list means an unknown path (404), otherwise the list becomes the
    // Allow header: GET on /upload-image gives 405 with "Allow: POST", unless a mount's pattern
    // fits too.
    for (const auto& c : *compiled) {
      if (!std::regex_match(req.path, c.re)) continue;
      allowed.push_back(c.route.method);
      if (c.route.method == method) {
        match = &c;
        break;
      }
    }
    if (match == nullptr) {
      if (allowed.empty()) {
        send_detail(res, 404, "Not Found");
      } else {
        std::string allow;
        for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
        res.set_header("Allow", allow);
        send_detail(res, 405, "Method Not Allowed");
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    // Failures are gathered over all declared parameters, so one 422 answer names each bad value.
    // An absent parameter is no error here.
    Json errors = Json::array();
    for (const auto& desc : match->route.params) {
      if (!req.has_param(desc.name.c_str())) continue;
      std::string value = req.get_param_value(desc.name.c_str());
      if (auto msg = check_param(desc, value)) {
        Json e = Json::object();
        e["type"] = desc.kind == ParamSpec::Kind::Boolean ? "bool_parsing" : "int_parsing";
        e["loc"] = Json::array({"query", desc.name});
        e["msg"] = *msg;
        // Bytes that are not UTF-8 are replaced by an empty string, because the JSON library's
        // dump throws on them by default.
        e["input"] = is_valid_utf8(value) ? value : std::string();
        errors.push_back(std::move(e));
      }
    }
    if (!errors.empty()) {
      Json body = Json::object();
      body["detail"] = std::move(errors);
      send_json(res, body, 422);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Tied to the handler's address and not to the path, so the guard follows the handler if its
    // pattern changes.
    if (match->route.handler == save_extension_capture && _guard_extension_capture(ctx, req, res)) {
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  };
  // Every answer leaves in its final coding (see answer_encoding.h), the guards' as well.
  server.set_pre_routing_handler([guards](const httplib::Request& req, httplib::Response& res) {
    auto handled = guards(req, res);
    // Only answers finished by the guards are coded here; a request let through gets its coding
    // from the wrapped handler or the exception handler.
    if (handled == httplib::Server::HandlerResponse::Handled) encode_answer(req, res);
    return handled;
  });

  for (const auto& c : *compiled) {
    HandlerFn fn = c.route.handler;
    auto wrapped = [&ctx, fn](const httplib::Request& req, httplib::Response& res) {
      try {
        // An ApiError carries its own status and body. Any other exception passes through to the
        // exception handler below and skips the coding step here.
        fn(ctx, req, res);
      } catch (const ApiError& e) {
        send_json(res, e.body(), e.status());
      }
      encode_answer(req, res);
    };
    // Whatever is not GET is registered as POST, so a route with a third method would need a
    // branch of its own.
    if (c.route.method == "GET") {
      server.Get(c.route.pattern, wrapped);
    } else {
      server.Post(c.route.pattern, wrapped);
    }
  }

  // Unhandled failures: short plain text, reported on standard error, service goes on.
  server.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown failure";
        try {
          // Rethrowing is the way to reach the exception behind an exception_ptr. Its text goes to
          // the log only; the client gets the fixed message.
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
          what = "non-standard exception";
        }
        log_error("[Error] Unhandled failure in " + req.method + " " + req.path + ": " + what);
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain; charset=utf-8");
        encode_answer(req, res);
      });

  // Frame headers of pages; then, except on refusals, the CORS answer header and the
  // private-network layer (outermost).
  server.set_post_routing_handler([access](const httplib::Request& req, httplib::Response& res) {
    if (res.get_header_value("Content-Type").rfind("text/html", 0) == 0) set_frame_headers(res);
    // Refused requests get no cross-origin header, and without it a browser keeps the answer from
    // a page of another origin.
    if (assess_access(req, *access) != AccessVerdict::Allowed) return;
    // set_header adds to what is there, so a preflight answer, which already has the header, would
    // otherwise carry it twice, and browsers reject that.
    if (req.has_header("Origin") && !res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Origin", "*");
    }
    PrivateNetworkAccessMiddleware::dispatch(req, res);
  });

  if (log_requests) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      // req.path leaves out the query string, so parameter values stay out of the access log.
      log_plain("INFO:     " + req.remote_addr + ":" + std::to_string(req.remote_port) + " - \"" +
                req.method + " " + req.path + " " + req.version + "\" " + std::to_string(res.status));
    });
  }
}

}  // namespace mosslet
