// POST /mosslet/local: the write page's direct path. Append, rebuild, then answer; no size
// guard and nothing queued for after the answer.

#include <stdexcept>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/capture/capture_local.h"
#include "service/notes/note_writer.h"
#include "service/http/request_values.h"
#include "service/capture/temp_images.h"

namespace mosslet {
namespace {

[[noreturn]] void local_write_error(const std::exception& e) {
  log_line("[LOCAL-WRITE-ERROR]", e.what());
  throw ApiError(500, ErrorCode::WriteError, e.what());
}

}  // namespace

void save_local_note(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = json_object_body(req);
  const std::string content = trim(coerce_text(field(body, "content")));
  const std::string title = _normalize_title_input(field(body, "title"));
  const std::string summary = _normalize_ai_summary_input(field(body, "ai_summary"));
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
    note_writer::create(ctx, record);
  } catch (const NoteWriteFailure& f) {
    // Not stored: give the pasted images back their temporary names so the same text sent
    // again finds them. (A failed rebuild leaves the note stored; the next query's refresh
    // indexes it.)
    if (f.error() == NoteWriteError::AppendFailed) undo_temp_image_renames(renamed);
    local_write_error(f);
  }
  send_json(res, Json{{"ok", true}, {"id", id}, {"created_at", now}});
}

}  // namespace mosslet
