// The frame's own routes: health, the three pages, the paste script and static files.

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "service/api_error.h"
#include "service/handlers.h"
#include "service/static_cache.h"
#include "store/log.h"

namespace mosslet {

// A const at namespace scope is private to its source file by default; extern makes this name the
// definition that lives elsewhere.
extern const std::string_view PASTE_HANDLER_JS;

namespace fs = std::filesystem;

void not_built_yet(Response& res) {
  res.status = 501;
  res.set_content("Not Implemented", "text/plain; charset=utf-8");
}

// Healthy means that the log's size can be read. A log that doesn't exist yet counts as healthy
// with size 0; any other stat failure, such as a denied directory, is a 500 carrying the system's
// message.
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
  // Rounded to two decimals by scaling up and down again: 1500000 bytes is 1.4305 MB, 143.05
  // rounds to 143, and the answer is 1.43.
  body["mosslet_size_mb"] = std::round(static_cast<double>(size) / 1048576.0 * 100.0) / 100.0;
  send_json(res, body);
}

void serve_paste_handler(ServiceContext&, const Request&, Response& res) {
  res.set_content(std::string(PASTE_HANDLER_JS), "application/javascript");
}

void serve_preview_page(ServiceContext& ctx, const Request&, Response& res) {
  res.set_content(ctx.renderer.render_spa_shell(), "text/html; charset=utf-8");
}

void serve_write_page(ServiceContext& ctx, const Request&, Response& res) {
  res.set_content(ctx.templates._load_html_template("write.html"), "text/html; charset=utf-8");
}

void serve_edit_page(ServiceContext& ctx, const Request&, Response& res) {
  res.set_content(ctx.templates._load_html_template("edit.html"), "text/html; charset=utf-8");
}

namespace {

// Chooses by the last extension alone, in any letter case: "A.PNG" is image/png, and "app.js.map"
// is looked up as ".map". An unknown or absent extension gets the generic binary type.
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
  // realpath writes up to PATH_MAX bytes into a buffer supplied by the caller. It also fails for a
  // path that doesn't exist, so a missing file comes back as the empty string.
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::string();
  return buf;
}

void not_found(Response& res) {
  Json body = Json::object();
  body["detail"] = "Not Found";
  send_json(res, body, 404);
}

}  // namespace

// Picks a mount, resolves the rest of the path inside it, and serves the result only if it is a
// regular file under the mount's real directory. Each refusal gives the same 404, whatever the
// reason.
void serve_static_file(ServiceContext& ctx, const Request& req, Response& res) {
  // The longest mount prefix that this path lies under.
  const fs::path* dir = nullptr;
  std::string rel;
  size_t best = 0;
  for (const auto& [prefix, d] : ctx.mounts) {
    // With the slash added, a mount "/static" doesn't claim "/static2/x".
    std::string with_slash = prefix + "/";
    // With mounts "/a" and "/a/b", the path "/a/b/c.png" matches lengths 3 and 5, so the second
    // wins in either order and rel becomes "c.png".
    if (req.path.rfind(with_slash, 0) == 0 && with_slash.size() > best) {
      best = with_slash.size();
      dir = &d;
      rel = req.path.substr(with_slash.size());
    }
  }
  // Joining a path that starts with "/" would discard the mount directory, and a NUL would cut the
  // name short when it is passed on as a C string.
  if (dir == nullptr || rel.empty() || rel.find('\0') != std::string::npos || rel[0] == '/') {
    not_found(res);
    return;
  }
  // Confine to the mount: resolve symbolic links and ".." and compare real paths.
  std::string root = real_path(*dir);
  std::string target = real_path(*dir / rel);
  // The length test comes first so that target[root.size()] exists, and it also rules out the root
  // itself. The slash test rules out siblings sharing the prefix: for root "/srv/img", the target
  // "/srv/img2/x" has "2" at index 8 and is refused.
  if (root.empty() || target.empty() || target.size() <= root.size() + 1 ||
      target.compare(0, root.size(), root) != 0 || target[root.size()] != '/') {
    not_found(res);
    return;
  }
  struct stat st{};
  // Directories, pipes and devices are turned away here, before anything tries to read them.
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    not_found(res);
    return;
  }
  // The type comes from the resolved name, so for a symbolic link the extension of the file it
  // points to decides.
  if (!serve_cached_file(ctx.static_files, req, res, target, st, content_type_for(target))) not_found(res);
}

}  // namespace mosslet
