#include "service/http/routes.h"

#include <exception>
#include <regex>

#include "base/console_log.h"
#include "service/access/access_policy.h"
#include "service/http/answer_encoding.h"
#include "service/http/api_error.h"
#include "service/capture/capture_clip.h"
#include "service/capture/capture_extension.h"
#include "service/export/export_routes.h"
#include "service/capture/capture_local.h"
#include "service/capture/document_imports.h"
#include "service/images/image_routes.h"
#include "service/notes/compaction_routes.h"
#include "service/notes/editing.h"
#include "service/notes/history.h"
#include "service/notes/queries.h"
#include "service/notes/summaries.h"
#include "service/pages/pages.h"
#include "service/access/lan_access.h"
#include "service/http/request_values.h"

namespace mosslet {

namespace {

std::vector<Route> make_fixed_routes() {
  using K = ParamSpec::Kind;
  constexpr BodyRule BYTES = BodyRule::Bytes;
  std::vector<Route> routes = {
      {.method = "GET", .pattern = "/health", .handler = health_check, .reach = Reach::AnyOrigin},
      {"GET", "/shared/paste-handler\\.js", serve_paste_handler},
      {.method = "GET", .pattern = "/preview", .handler = serve_preview_page, .page = true},
      {.method = "GET", .pattern = "/write", .handler = serve_write_page, .page = true},
      {.method = "GET", .pattern = "/edit", .handler = serve_edit_page, .page = true},
      {.method = "GET", .pattern = "/pair", .handler = pair_device, .page = true},
      {"GET", "/api/filters", get_filters},
      {"GET", "/api/entries", get_entries,
       {{"page", K::Integer, 1, INT64_MAX}, {"limit", K::Integer, 1, 100}, {"show_deleted", K::Boolean}}},
      {"GET", "/api/entry/([^/]+)", get_single_entry},
      {"GET", "/api/entry/([^/]+)/history", get_entry_history},
      {"GET", "/api/entry/([^/]+)/version/([^/]+)", get_entry_version},
      {"POST", "/upload-image", upload_image, {}, BYTES, nullptr, Reach::AnyOrigin},
      {"POST", "/retry-images", retry_images, {}, BYTES},
      {"POST", "/mosslet/cleanup", cleanup_images, {}, BYTES},
      {"GET", "/mosslet/compact", get_compaction_plan},
      {"POST", "/mosslet/compact", compact_log, {}, BYTES},
      // The note log's size guard answers before a capture's body is received.
      {"POST", "/mosslet", nullptr, {}, BYTES, _guard_extension_capture, Reach::AnyOrigin},
      // The extension's clips: the body's length and the note log's size are checked first.
      {"POST", "/mosslet/clip", nullptr, {}, BYTES, _guard_clip},
      {"GET", "/mosslet/extension", get_extension_folder},
      {"POST", "/mosslet/local", save_local_note, {}, BYTES},
      {"POST", "/mosslet/edit", edit_entry, {}, BYTES},
      {"POST", "/mosslet/update", update_entry, {}, BYTES},
      {"POST", "/mosslet/title", edit_title, {}, BYTES},
      {"POST", "/mosslet/delete", delete_entry, {}, BYTES},
      {"POST", "/mosslet/restore", restore_entry, {}, BYTES},
      {"POST", "/mosslet/batch-delete", batch_delete, {}, BYTES},
      {"GET", "/mosslet/show-deleted", show_deleted, {{"enabled", K::Boolean}}},
      {"POST", "/mosslet/ai-summary", set_ai_summary, {}, BYTES},
      {"POST", "/mosslet/ai-summary/generate", generate_ai_summary, {}, BYTES},
      {"POST", "/mosslet/ai-summary/test", test_ai_summary, {}, BYTES},
      {"POST", "/mosslet/import-markdown", import_markdown, {}, BYTES, nullptr, Reach::AnyOrigin},
      {"POST", "/mosslet/import-jsonl", import_jsonl_record, {}, BYTES, nullptr, Reach::AnyOrigin},
      {"GET", "/api/export\\.zip", export_all_notes},
      // An archive too large for the restore is refused before it is received.
      {"POST", "/mosslet/import-export", nullptr, {}, BYTES, _guard_export_upload},
  };
  return routes;
}

}  // namespace

const std::vector<Route>& fixed_routes() {
  static const std::vector<Route> routes = make_fixed_routes();
  return routes;
}

std::vector<Route> route_table(const ServiceContext& ctx) {
  std::vector<Route> routes = fixed_routes();
  for (const auto& [prefix, dir] : ctx.mounts) {
    routes.push_back({"GET", prefix + "/(.*)", serve_static_file});
  }
  return routes;
}

std::optional<std::string> check_param(const ParamSpec& desc, const std::string& value) {
  if (desc.kind == ParamSpec::Kind::Boolean) {
    if (parse_bool_word(value)) return std::nullopt;
    return "Input should be a valid boolean, unable to interpret input";
  }
  std::string t = trim(value);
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
  int64_t n = std::stoll(digits) * (neg ? -1 : 1);
  if (n < desc.min) return "Input should be greater than or equal to " + std::to_string(desc.min);
  if (n > desc.max) return "Input should be less than or equal to " + std::to_string(desc.max);
  return std::nullopt;
}

void PrivateNetworkAccessMiddleware::dispatch(const httplib::Request& req, httplib::Response& res) {
  std::string origin = trim(req.get_header_value("Origin"));
  if (origin.rfind("chrome-extension://", 0) == 0 ||
      req.get_header_value("Access-Control-Request-Private-Network") == "true") {
    res.set_header("Access-Control-Allow-Private-Network", "true");
  }
}

namespace {

void send_detail(httplib::Response& res, int status, const std::string& detail) {
  Json body = Json::object();
  body["detail"] = detail;
  send_json(res, body, status);
}

// A request with neither a length nor chunked coding has an empty body (HTTP/1.1), where
// the HTTP layer would wait for the connection to close: it gets an explicit length of 0.
// The request object itself is not const; only the hook's view is.
void give_bodyless_post_a_length(const httplib::Request& req) {
  if (req.method != "POST") return;
  if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
    const_cast<httplib::Request&>(req).headers.emplace("Content-Length", "0");
  }
}

// POST bodies are JSON whatever type they declare, so the body must be read as plain
// bytes. The HTTP layer would read a multipart declaration as parts (refusing anything
// else with a bare 400), so that declaration is taken away before the body is read.
void declare_plain_bytes(const httplib::Request& req) {
  const std::string type = ascii_lower(req.get_header_value("Content-Type"));
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0 || type.rfind("multipart/form-data", 0) == 0) {
    auto& writable = const_cast<httplib::Request&>(req);
    writable.headers.erase("Content-Type");
    writable.headers.emplace("Content-Type", "application/octet-stream");
  }
}

bool is_preflight(const httplib::Request& req) {
  return req.method == "OPTIONS" && req.has_header("Origin") &&
         req.has_header("Access-Control-Request-Method");
}

void answer_preflight(const httplib::Request& req, httplib::Response& res) {
  res.status = 200;
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
  std::string asked = req.get_header_value("Access-Control-Request-Headers");
  if (!asked.empty()) res.set_header("Access-Control-Allow-Headers", asked);
  res.set_header("Access-Control-Max-Age", "600");
  res.set_content("OK", "text/plain");
}

// The typed query parameters' failures as a 422 answer; false when every one converts.
bool refuse_bad_params(const Route& route, const httplib::Request& req, httplib::Response& res) {
  Json errors = Json::array();
  for (const auto& desc : route.params) {
    if (!req.has_param(desc.name.c_str())) continue;
    std::string value = req.get_param_value(desc.name.c_str());
    if (auto msg = check_param(desc, value)) {
      Json e = Json::object();
      e["type"] = desc.kind == ParamSpec::Kind::Boolean ? "bool_parsing" : "int_parsing";
      e["loc"] = Json::array({"query", desc.name});
      e["msg"] = *msg;
      e["input"] = is_valid_utf8(value) ? value : std::string();
      errors.push_back(std::move(e));
    }
  }
  if (errors.empty()) return false;
  Json body = Json::object();
  body["detail"] = std::move(errors);
  send_json(res, body, 422);
  return true;
}

// The routes with their patterns compiled, in table order.
class Router {
 public:
  explicit Router(const ServiceContext& ctx) {
    for (auto& r : route_table(ctx)) {
      std::regex re(r.pattern);
      routes_.push_back({std::move(r), std::move(re)});
    }
  }

  struct Compiled {
    Route route;
    std::regex re;
  };
  [[nodiscard]] const std::vector<Compiled>& routes() const { return routes_; }

  // The route of the request, or nullptr after answering 404 or 405 (HEAD is GET).
  const Compiled* find(const httplib::Request& req, httplib::Response& res) const {
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    std::vector<std::string> allowed;
    for (const auto& c : routes_) {
      if (!std::regex_match(req.path, c.re)) continue;
      if (c.route.method == method) return &c;
      allowed.push_back(c.route.method);
    }
    if (allowed.empty()) {
      send_detail(res, 404, "Not Found");
    } else {
      std::string allow;
      for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
      res.set_header("Allow", allow);
      send_detail(res, 405, "Method Not Allowed");
    }
    return nullptr;
  }

 private:
  std::vector<Compiled> routes_;
};

void answer_unhandled_failure(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
  std::string what = "unknown failure";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "non-standard exception";
  }
  log_error("[Error] Unhandled failure in " + req.method + " " + req.path + ": " + what);
  res.status = 500;
  res.set_content("Internal Server Error", "text/plain; charset=utf-8");
}

}  // namespace

void run_route(ServiceContext& ctx, const Route& route, const httplib::Request& req, httplib::Response& res,
               const BodyReader& read_body) {
  try {
    if (refuse_bad_params(route, req, res)) return encode_answer(req, res);
    BoundHandler handler = route.handler;
    if (route.check != nullptr) {
      std::optional<BoundHandler> bound = route.check(ctx, req, res);
      if (!bound) return encode_answer(req, res);
      handler = std::move(*bound);
    }
    if (route.body == BodyRule::Bytes && read_body) {
      declare_plain_bytes(req);
      std::string body;
      if (!read_body(&body)) {
        // The rest of the body is unread: this connection cannot carry another request.
        if (res.status == -1) res.status = 400;
        close_connection_after(res);
        return;
      }
      // Filled as the HTTP layer fills it for a route that lets it read the body.
      const_cast<httplib::Request&>(req).body = std::move(body);
    }
    try {
      handler(ctx, req, res);
    } catch (const ApiError& e) {
      send_json(res, e.body(), e.status());
    }
  } catch (...) {
    answer_unhandled_failure(req, res, std::current_exception());
  }
  encode_answer(req, res);
}

void dispatch(ServiceContext& ctx, httplib::Request& req, httplib::Response& res) {
  // Compiling the table costs more than most requests: the router is kept while the
  // static mounts it was made for stay the same.
  static Mutex mu;
  static std::shared_ptr<const Router> kept;
  static std::vector<std::pair<std::string, std::filesystem::path>> kept_mounts;
  std::shared_ptr<const Router> router;
  {
    MutexLock lock(&mu);
    if (!kept || kept_mounts != ctx.mounts) {
      kept = std::make_shared<const Router>(ctx);
      kept_mounts = ctx.mounts;
    }
    router = kept;
  }
  const auto* found = router->find(req, res);
  if (found == nullptr) return encode_answer(req, res);
  std::regex_match(req.path, req.matches, found->re);
  run_route(ctx, found->route, req, res);
}

void install_routes(ServiceContext& ctx, httplib::Server& server, bool log_requests, bool lan_guarded) {
  const auto router = std::make_shared<const Router>(ctx);
  const auto access = std::make_shared<const AccessSettings>(AccessSettings::from_environment());

  // What runs before any body is read: Host check, LAN token, origin check, CORS
  // preflight, 404/405. Its answers leave in their final coding (answer_encoding.h).
  server.set_pre_routing_handler([router, access, &ctx, lan_guarded](const httplib::Request& req,
                                                                      httplib::Response& res) {
    const bool refused = _refuse_disallowed_host(req, res, *access) ||
                         (lan_guarded && _guard_lan_access(ctx, req, res)) ||
                         _refuse_foreign_origin(req, res, *access);
    if (!refused) {
      give_bodyless_post_a_length(req);
      if (is_preflight(req)) {
        answer_preflight(req, res);
      } else if (router->find(req, res) != nullptr) {
        return httplib::Server::HandlerResponse::Unhandled;
      }
    }
    encode_answer(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const auto& c : router->routes()) {
    const Route* route = &c.route;
    if (route->method == "GET") {
      server.Get(route->pattern, [router, route, &ctx](const httplib::Request& req, httplib::Response& res) {
        run_route(ctx, *route, req, res);
      });
    } else {
      // The route reads the body itself, after its pre-body check.
      server.Post(route->pattern, [router, route, &ctx](const httplib::Request& req, httplib::Response& res,
                                                        const httplib::ContentReader& reader) {
        run_route(ctx, *route, req, res, [&reader](std::string* body) {
          return reader([body](const char* data, size_t len) {
            body->append(data, len);
            return true;
          });
        });
      });
    }
  }

  // Failures that escape a route (there should be none: run_route answers them).
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    answer_unhandled_failure(req, res, ep);
    encode_answer(req, res);
  });
  // Frame headers of pages; then, except on refusals, the CORS answer header and the
  // private-network layer (outermost).
  server.set_post_routing_handler([access](const httplib::Request& req, httplib::Response& res) {
    if (res.get_header_value("Content-Type").rfind("text/html", 0) == 0) set_frame_headers(res);
    if (assess_access(req, *access) != AccessVerdict::Allowed) return;
    if (req.has_header("Origin") && !res.has_header("Access-Control-Allow-Origin")) {
      res.set_header("Access-Control-Allow-Origin", "*");
    }
    PrivateNetworkAccessMiddleware::dispatch(req, res);
  });

  if (log_requests) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      log_plain("INFO:     " + req.remote_addr + ":" + std::to_string(req.remote_port) + " - \"" +
                req.method + " " + req.path + " " + req.version + "\" " + std::to_string(res.status));
    });
  }
}

}  // namespace mosslet
