// Editing and deletion endpoints: body edit, combined update, retitle, delete, delete by
// time range, and the show-deleted toggle.
//
// Notes: nothing is changed in place. Each change goes through the note writer
// (note_writer.h), which appends a full snapshot of the note (record kind "update") or a
// tombstone ("delete") and rebuilds the index; the request body is read and checked
// before. A snapshot appended before a failing rebuild (or the tombstones appended before
// a failing one) stay in the log; the index picks them up at its next refresh.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/notes/editing.h"
#include "service/notes/note_writer.h"
#include "service/http/request_values.h"

namespace mosslet {

namespace {

[[noreturn]] void missing_uuid() { throw ApiError(400, ErrorCode::InvalidUuid, "Missing uuid."); }

// Sends {"ok": true, "uuid", <extra fields>..., "updated_at"} for a stored snapshot.
void send_saved(Response& res, const NoteRecord& record, std::initializer_list<const char*> fields) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["uuid"] = record.id;
  for (const char* name : fields) {
    if (std::string_view(name) == "title") answer["title"] = record.title;
    if (std::string_view(name) == "ai_summary") answer["ai_summary"] = record.ai_summary;
  }
  answer["updated_at"] = record.updated_at;
  send_json(res, answer);
}

// Changes the live note through the note writer; its failures become the usual answers.
NoteRecord change_live_note(ServiceContext& ctx, const std::string& id, const note_writer::Change& change) {
  try {
    return note_writer::update(ctx, id, change);
  } catch (const NoteWriteFailure& f) {
    throw _write_error_answer(f, id);
  }
}

void batch_answer(Response& res, int status, const std::string& message) {
  Json body = Json::object();
  body["ok"] = false;
  body["message"] = message;
  send_json(res, body, status);
}

// A "from"/"to" value that is not empty; values that are not text are the unhandled
// failure.
std::string range_bound_text(const Json& value) {
  if (!value.is_string()) throw std::runtime_error("from/to must be a text");
  return value.get<std::string>();
}

}  // namespace

void edit_entry(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = json_object_body(req);
  const Json* uuid = find_field(body, "uuid");
  const Json* markdown = find_field(body, "body_markdown");
  const Json& source = field(body, "source");
  if (is_empty_value(uuid)) missing_uuid();
  // The id is used as it came: a value that is not text matches no note.
  if (!uuid->is_string()) throw ApiError(404, ErrorCode::NotFound, "Note not found: " + coerce_text(uuid));
  const std::string id = uuid->get<std::string>();

  const NoteRecord record = change_live_note(ctx, id, [&](const NoteRecord& cur) {
    return note_writer::snapshot(cur, Json(cur.title), Json(_union_sources(Json(cur.source), source)),
                                 Json(coerce_text(markdown)), Json(cur.ai_summary));
  });
  send_saved(res, record, {});
}

void update_entry(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = json_object_body(req);
  const std::string id = trim(coerce_text(find_field(body, "uuid")));
  if (id.empty()) missing_uuid();
  const Json* markdown = find_field(body, "body_markdown");
  const Json& title = field(body, "title");
  const Json* summary = find_field(body, "ai_summary");
  const Json& source = field(body, "source");

  const NoteRecord record = change_live_note(ctx, id, [&](const NoteRecord& cur) {
    const std::string new_body = markdown ? coerce_text(markdown) : cur.content;
    std::string new_title = _normalize_title_input(title);
    if (new_title.empty()) new_title = derive_title(std::string_view(new_body));
    const std::string new_summary = summary ? _normalize_ai_summary_input(*summary) : cur.ai_summary;
    return note_writer::snapshot(cur, Json(new_title), Json(_union_sources(Json(cur.source), source)),
                                 Json(new_body), Json(new_summary));
  });
  send_saved(res, record, {"title", "ai_summary"});
}

void edit_title(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = json_object_body(req);
  const std::string id = trim(coerce_text(find_field(body, "uuid")));
  const std::string title = _normalize_title_input(field(body, "title"));
  if (id.empty()) missing_uuid();

  const NoteRecord record = change_live_note(ctx, id, [&](const NoteRecord& cur) {
    return note_writer::snapshot(cur, Json(title), Json(cur.source), Json(cur.content), Json(cur.ai_summary));
  });
  send_saved(res, record, {"title"});
}

void delete_entry(ServiceContext& ctx, const Request& req, Response& res) {
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) throw ApiError(400, ErrorCode::InvalidJson, "Invalid JSON.");
  const Json* uuid = find_key(*body, "uuid");
  if (is_empty_value(uuid)) missing_uuid();
  const std::string id = coerce_text(uuid);

  Json answer = Json::object();
  answer["ok"] = true;
  try {
    const NoteRecord tombstone = note_writer::tombstone(ctx, id);
    answer["id"] = tombstone.id;
    answer["updated_at"] = tombstone.updated_at;
  } catch (const NoteWriteFailure& f) {
    if (f.error() != NoteWriteError::Deleted) {
      throw _write_error_answer(
          f, id, f.error() == NoteWriteError::TimeExhausted ? ErrorCode::WriteError : ErrorCode::DeleteFailed);
    }
    answer["already_deleted"] = true;
  }
  send_json(res, answer);
}

void batch_delete(ServiceContext& ctx, const Request& req, Response& res) {
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) return batch_answer(res, 400, "Invalid JSON");
  const Json* from = find_key(*body, "from");
  const Json* to = find_key(*body, "to");
  if (is_empty_value(from) || is_empty_value(to)) return batch_answer(res, 400, "Missing from/to date");
  std::string from_text = range_bound_text(*from);
  std::string to_text = range_bound_text(*to);
  if (code_point_length(from_text) == 16) from_text += ":00";
  if (code_point_length(to_text) == 16) to_text += ":59";
  std::string reason;
  auto start = parse_local_date_time(from_text, &reason);
  auto end = start ? parse_local_date_time(to_text, &reason) : std::nullopt;
  if (!start || !end) return batch_answer(res, 400, "Date format error: " + reason);

  std::vector<NoteRecord> tombstones;
  try {
    tombstones = note_writer::tombstone_range(ctx, *start, *end);
  } catch (const NoteWriteFailure& f) {
    return batch_answer(res, 500, f.what());
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["count"] = tombstones.size();
  if (tombstones.empty()) {
    answer["message"] = "No entries found in range";
  } else {
    Json ids = Json::array();
    for (const NoteRecord& t : tombstones) ids.push_back(t.id);
    answer["targets"] = std::move(ids);
  }
  send_json(res, answer);
}

void show_deleted(ServiceContext&, const Request& req, Response& res) {
  // The route refuses values that are not booleans (422) before this runs.
  const auto value = query_param(req, "enabled");
  const bool enabled = value && parse_bool_word(*value).value_or(false);
  log_line("[MOCK]", std::string("Show deleted: ") + (enabled ? "True" : "False"));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["enabled"] = enabled;
  send_json(res, answer);
}

}  // namespace mosslet
