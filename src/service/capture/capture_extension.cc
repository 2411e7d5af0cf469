// POST /mosslet: a capture from the browser extension becomes one new note; a remote
// picture is downloaded after the answer.
//
// Notes. The size guard reads the note log's size before the request body is received: it
// is the route's pre-body check (routes.h), which hands its reading to the handler.

#include "service/capture/capture_extension.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/access/access_policy.h"
#include "service/capture/address.h"
#include "service/http/api_error.h"
#include "service/http/background.h"
#include "service/http/handler.h"
#include "service/images/image_download.h"
#include "service/notes/note_writer.h"
#include "service/http/request_values.h"
#include "service/capture/temp_images.h"

namespace mosslet {

namespace {

double megabytes(int64_t size) { return static_cast<double>(size) / 1048576.0; }

double megabytes_two_places(int64_t size) { return std::round(megabytes(size) * 100.0) / 100.0; }

ApiError size_refusal(const SizeCheck& check) {
  return ApiError(413, ErrorCode::FileTooLarge,
                  "mosslet.jsonl exceeds the " + std::to_string(SIZE_LIMIT_MAX >> 20) + "MB limit (" + megabytes_one_decimal(static_cast<uint64_t>(check.size)) +
                      "MB). Please clean it up before continuing.",
                  {{"current_size_mb", Json(megabytes_two_places(check.size))}});
}

// The first element of a non-empty images value, as text.
std::string first_image(const Json& images) {
  if (images.is_array()) return coerce_text(images.front());
  if (images.is_string()) {
    const std::string& s = images.get_ref<const std::string&>();
    size_t pos = 0;
    next_code_point(s, &pos);
    return s.substr(0, pos);
  }
  throw std::runtime_error("images is neither a list nor a text");
}

}  // namespace

SizeCheck _check_mosslet_size(const StorePaths& paths) {
  struct stat st{};
  if (::stat(paths.MOSSLET_FILE.c_str(), &st) != 0) {
    if (errno == ENOENT) return {SizeLimitState::Ok, 0};
    log_line("[WARN]", std::string("Failed to check file size: ") + std::strerror(errno) + ": " +
                           paths.MOSSLET_FILE.string());
    return {SizeLimitState::Unknown, 0};
  }
  const auto size = static_cast<int64_t>(st.st_size);
  if (size >= SIZE_LIMIT_MAX) return {SizeLimitState::Refuse, size};
  if (size >= SIZE_LIMIT_WARN) return {SizeLimitState::Warn, size};
  return {SizeLimitState::Ok, size};
}

std::optional<SizeCheck> _pass_size_guard(ServiceContext& ctx, httplib::Response& res) {
  const SizeCheck check = _check_mosslet_size(ctx.paths);
  if (check.state == SizeLimitState::Refuse) {
    ApiError refusal = size_refusal(check);
    send_json(res, refusal.body(), refusal.status());
    close_connection_after(res);
    return std::nullopt;
  }
  return check;
}

void _add_size_warning(Json* answer, const SizeCheck& size) {
  if (size.state != SizeLimitState::Warn) return;
  (*answer)["warning"] = "mosslet.jsonl is " + megabytes_one_decimal(static_cast<uint64_t>(size.size)) + "MB and is approaching the " + std::to_string(SIZE_LIMIT_MAX >> 20) + "MB limit";
  (*answer)["current_size_mb"] = megabytes_two_places(size.size);
}

std::optional<BoundHandler> _guard_extension_capture(ServiceContext& ctx, const httplib::Request&,
                                                     httplib::Response& res) {
  const std::optional<SizeCheck> check = _pass_size_guard(ctx, res);
  if (!check) return std::nullopt;
  return [check = *check](ServiceContext& c, const httplib::Request& req, httplib::Response& r) {
    save_extension_capture(c, req, r, check);
  };
}

std::vector<std::string> _source_from_url(const Json& url) {
  const std::string text = trim(coerce_text(url));
  if (text.empty()) return {};
  std::string clean;
  for (char c : text) {
    if (c != '\t' && c != '\r' && c != '\n') clean.push_back(c);
  }
  AddressParts parts = split_address(clean);
  if (parts.authority.empty() || has_unbalanced_brackets(parts.authority)) return {text};
  size_t at = parts.authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? parts.authority : parts.authority.substr(at + 1);
  return {std::string(host)};
}

void save_extension_capture(ServiceContext& ctx, const Request& req, Response& res, const SizeCheck& size) {
  Json body = parse_json_body(req).value_or(Json::object());
  if (!body.is_object()) throw std::runtime_error("capture body is not a JSON object");
  std::string type = ascii_lower(trim(coerce_text(find_key(body, "type"))));
  const Json* images = find_key(body, "images");
  // absent, null, false, 0, "", [] and {} hold no pictures.
  const bool has_images = !is_empty_value(images);
  const std::string content = coerce_text(find_key(body, "content"));
  const std::string title_input = _normalize_title_input(field(body, "title"));
  const std::string summary = _normalize_ai_summary_input(field(body, "ai_summary"));
  const std::string source_url = coerce_text(find_key(body, "source_url"));
  if (type.empty() && has_images) type = "image";

  const std::string id = generate_uuidv7();
  const int64_t now = now_unix_seconds();
  const std::vector<std::string> sources = _source_from_url(field(body, "source_url"));

  std::string text;
  std::optional<std::string> download_url;
  if (type == "image" && has_images) {
    const std::string url = trim(first_image(*images));
    if (url.rfind("blob:", 0) == 0 || url.rfind("data:", 0) == 0) {
      text = "Image: " + url + "\nNote: image URL is browser-local (blob/data); backend cannot download.";
    } else if (!url.empty()) {
      text = "![](" + url + ")";
      download_url = url;
    }
  } else if (!trim(content).empty()) {
    text = content;
  }

  RenamedContent renamed = _rename_temp_images(ctx.paths, text, id, now);
  const std::string title = !title_input.empty() ? title_input : derive_title(std::string_view(renamed.content));
  NoteRecord record = _build_record("create", id, now, now, Json(title), Json(sources),
                                    Json(renamed.content), false, Json(summary), Json(""), Json(""));
  try {
    note_writer::create(ctx, record);
  } catch (const NoteWriteFailure& f) {
    // Not stored: give its pictures their temporary names back, then fail.
    if (f.error() == NoteWriteError::AppendFailed) undo_temp_image_renames(renamed);
    throw;
  }

  Json answer = Json::object();
  answer["ok"] = true;
  answer["id"] = id;
  answer["created_at"] = now;
  _add_size_warning(&answer, size);
  send_json(res, answer);
  if (download_url) {
    // A web page's capture may not make this service fetch from the user's own network.
    FetchLimits limits;
    if (from_foreign_origin(req, AccessSettings::from_environment())) limits.reach = FetchReach::PublicOnly;
    run_after_response(ctx.workers, res,
                       {[&ctx, url = *download_url, source_url, id, now, limits] {
                         _background_download_image(ctx, url, source_url, url, id, now, limits);
                       }});
  }
}

}  // namespace mosslet
