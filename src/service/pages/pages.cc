// The frame's own routes: health, the three pages, the paste script and static files.

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/console_log.h"
#include "base/text.h"
#include "service/http/api_error.h"
#include "service/pages/asset_links.h"
#include "service/notes/queries.h"
#include "service/pages/pages.h"
#include "service/pages/static_cache.h"

namespace mosslet {

extern const std::string_view PASTE_HANDLER_JS;

namespace fs = std::filesystem;

void health_check(ServiceContext& ctx, const Request&, Response& res) {
  struct stat st{};
  int64_t size = 0;
  if (::stat(ctx.paths.MOSSLET_FILE.c_str(), &st) == 0) {
    size = static_cast<int64_t>(st.st_size);
  } else if (errno != ENOENT) {
    Json err = Json::object();
    err["status"] = "error";
    err["message"] = std::string(std::strerror(errno)) + ": " + ctx.paths.MOSSLET_FILE.string();
    send_json(res, err, 500);
    return;
  }
  Json body = Json::object();
  body["status"] = "ok";
  body["version"] = SERVICE_VERSION;
  body["server_type"] = "local";
  body["mosslet_size"] = size;
  body["mosslet_size_mb"] = std::round(static_cast<double>(size) / 1048576.0 * 100.0) / 100.0;
  send_json(res, body);
}

void serve_paste_handler(ServiceContext&, const Request&, Response& res) {
  res.set_content(std::string(PASTE_HANDLER_JS), "application/javascript");
}

namespace {

// The preview's element for its first page of notes (templates/preview_shell.html).
constexpr std::string_view FIRST_PAGE_ID = "first-page";

// A page with its file addresses carrying the files' current versions (asset_links.h).
void send_page(ServiceContext& ctx, const std::string& html, Response& res);

}  // namespace

// The preview carries the first page of its list when the address asks for the list
// unfiltered (its head script then asks for nothing before the first cards); with a filter
// or a search the page asks for its list itself. It names no note the service does not
// show it, and it changes with every note, so it is never kept (a page taken back from the
// history shows the list as it is now).
void serve_preview_page(ServiceContext& ctx, const Request& req, Response& res) {
  std::string shell = ctx.renderer.render_spa_shell();
  // As the page reads its address (list-query.js): empty values, a blank search and any
  // show_deleted but "true" choose nothing. Where the two disagree, the page asks for its
  // list itself (the carried one names another request).
  bool unfiltered = req.get_param_value("show_deleted") != "true" && trim(req.get_param_value("q")).empty();
  for (std::string_view key : LIST_FILTER_KEYS) {
    if (key == "show_deleted" || key == "q") continue;
    if (!req.get_param_value(std::string(key)).empty()) unfiltered = false;
  }
  if (unfiltered) {
    try {
      shell = with_json_data(shell, FIRST_PAGE_ID, first_entries_page(ctx));
    } catch (const std::exception& e) {
      // The page asks for its list itself and shows what goes wrong then.
      log_line("[WARN]", std::string("The preview goes without its first page: ") + e.what());
    }
  }
  send_page(ctx, shell, res);
  res.set_header("Cache-Control", "no-store");
}

void serve_write_page(ServiceContext& ctx, const Request&, Response& res) {
  send_page(ctx, ctx.renderer._load_html_template("write.html"), res);
}

void serve_edit_page(ServiceContext& ctx, const Request&, Response& res) {
  send_page(ctx, ctx.renderer._load_html_template("edit.html"), res);
}

namespace {

std::string content_type_for(const fs::path& path) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "application/javascript"},     {".mjs", "application/javascript"},
      {".json", "application/json"},         {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
      {".bmp", "image/bmp"},                 {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},                {".map", "application/json"},
  };
  std::string ext = ascii_lower(path.extension().string());
  for (const auto& [e, t] : TYPES) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

// Real path of p, or empty when it does not resolve.
std::string real_path(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::string();
  return buf;
}

void not_found(Response& res) {
  Json body = Json::object();
  body["detail"] = "Not Found";
  send_json(res, body, 404);
}

// The served file a URL path names: the file under the mount with the longest matching
// prefix, confined to that mount (symbolic links and ".." resolved, then compared), and a
// regular file. False when there is none.
bool resolve_static_file(const ServiceContext& ctx, std::string_view url_path, std::string* target,
                         struct stat* st) {
  const fs::path* dir = nullptr;
  std::string_view rel;
  size_t best = 0;
  for (const auto& [prefix, d] : ctx.mounts) {
    if (url_path.size() > prefix.size() && url_path.compare(0, prefix.size(), prefix) == 0 &&
        url_path[prefix.size()] == '/' && prefix.size() + 1 > best) {
      best = prefix.size() + 1;
      dir = &d;
      rel = url_path.substr(best);
    }
  }
  if (dir == nullptr || rel.empty() || rel.find('\0') != std::string_view::npos || rel[0] == '/') return false;
  std::string root = real_path(*dir);
  *target = real_path(*dir / fs::path(std::string(rel)));
  if (root.empty() || target->size() <= root.size() + 1 || target->compare(0, root.size(), root) != 0 ||
      (*target)[root.size()] != '/') {
    return false;
  }
  return ::stat(target->c_str(), st) == 0 && S_ISREG(st->st_mode);
}

void send_page(ServiceContext& ctx, const std::string& html, Response& res) {
  std::string inlined = with_inline_scripts(html, [&ctx](std::string_view path) -> std::optional<std::string> {
    std::string target;
    struct stat st{};
    if (!resolve_static_file(ctx, path, &target, &st)) return std::nullopt;
    StaticFile file = ctx.static_files.lookup(target, st, content_type_for(target));
    if (!file.plain) return std::nullopt;
    return *file.plain;
  });
  std::string page = with_asset_versions(inlined, [&ctx](std::string_view path) -> std::optional<std::string> {
    std::string target;
    struct stat st{};
    if (!resolve_static_file(ctx, path, &target, &st)) return std::nullopt;
    return static_file_version(st);
  });
  res.set_content(std::move(page), "text/html; charset=utf-8");
}

}  // namespace

void serve_static_file(ServiceContext& ctx, const Request& req, Response& res) {
  std::string target;
  struct stat st{};
  if (!resolve_static_file(ctx, req.path, &target, &st) ||
      !serve_cached_file(ctx.static_files, req, res, target, st, content_type_for(target))) {
    not_found(res);
  }
}

}  // namespace mosslet
