// POST /mosslet/local: the write page's direct path. Append, rebuild, then answer; no size
// guard and nothing queued for after the answer.

#include <stdexcept>

#include "service/api_error.h"
#include "service/handlers.h"
#include "service/temp_images.h"
#include "store/clock.h"
#include "store/log.h"

namespace mosslet {
namespace {

const Json& value_or_null(const Json& object, std::string_view key) {
  static const Json NULL_VALUE;
  const Json* v = find_key(object, key);
  return v != nullptr ? *v : NULL_VALUE;
}

[[noreturn]] void local_write_error(const std::exception& e) {
  log_line("[LOCAL-WRITE-ERROR]", e.what());
  throw ApiError(500, "write_error", e.what());
}

}  // namespace

void save_local_note(ServiceContext& ctx, const Request& req, Response& res) {
  std::optional<Json> body = parse_json_body(req);
  if (!body) throw ApiError(400, "invalid_json", "Invalid JSON.");
  if (!body->is_object()) throw std::runtime_error("request body is not a JSON object");

  const std::string content = trim(coerce_text(find_key(*body, "content")));
  const std::string title = _normalize_title_input(value_or_null(*body, "title"));
  const std::string summary = _normalize_ai_summary_input(value_or_null(*body, "ai_summary"));
  if (content.empty()) {
    send_json(res, Json{{"ok", true}, {"ignored", true}});
    return;
  }

  const std::string id = generate_uuidv7();
  const int64_t now = now_unix_seconds();
  // A refused rename throws past this handler: the unhandled-failure answer, nothing stored.
  RenamedContent renamed = _rename_temp_images(ctx.paths, content, id, now);

  NoteRecord record = _build_record("create", id, now, now,
                                    Json(title.empty() ? derive_title(std::string_view(renamed.content)) : title),
                                    Json::array(), Json(renamed.content), false, Json(summary));
  try {
    _append_record(ctx.paths.MOSSLET_FILE, record);
  } catch (const std::exception& e) {
    // The note was not stored: give the pasted images back their temporary names so the
    // same text sent again finds them.
    undo_temp_image_renames(renamed);
    local_write_error(e);
  }
  try {
    ctx.indexer._build_index();
  } catch (const std::exception& e) {
    // Stored all the same; the next query's refresh indexes it.
    local_write_error(e);
  }
  send_json(res, Json{{"ok", true}, {"id", id}, {"created_at", now}});
}

}  // namespace mosslet
