// Editing and deletion endpoints: body edit, combined update, retitle, delete, delete by
// time range, and the show-deleted toggle.
//
// Notes: nothing is changed in place. Each change appends a full snapshot of the note
// (record kind "update") or a tombstone ("delete") and then rebuilds the index so the next
// query sees it. The lookup of the note's current state, _next_updated_at, the build, the
// append and the rebuild run as one step under ctx.note_writer_lock; the request body is
// read and checked before the lock is taken. A batch delete holds the lock from finding
// its targets to its single rebuild. A snapshot appended before a failing rebuild (or the
// tombstones appended before a failing one) stay in the log; the index picks them up at
// its next refresh.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/api_error.h"
#include "service/handlers.h"
#include "service/note_writer.h"
#include "service/request_values.h"
#include "store/log.h"

namespace mosslet {

namespace {

// The body as JSON; ApiError 400 `invalid_json` when it is empty or not JSON.
Json parse_body(const Request& req) {
  auto body = parse_json_body(req);
  if (!body) throw ApiError(400, "invalid_json", "Invalid JSON.");
  return std::move(*body);
}

[[noreturn]] void missing_uuid() { throw ApiError(400, "invalid_uuid", "Missing uuid."); }

Json source_json(const std::vector<std::string>& sources) { return Json(sources); }

int64_t created_at_of(const NoteRecord& current, int64_t next) {
  return current.created_at > 0 ? current.created_at : next;
}

// Appends the snapshot and rebuilds the index; any failure becomes 500 with `code` and the
// failure text. REQUIRES: ctx.note_writer_lock held.
void commit(ServiceContext& ctx, const NoteRecord& record, const char* code)
    EXCLUSIVE_LOCKS_REQUIRED(ctx.note_writer_lock) {
  try {
    _append_record(ctx.paths.MOSSLET_FILE, record);
    ctx.indexer._build_index();
  } catch (const std::exception& e) {
    throw ApiError(500, code, e.what());
  }
}

// _next_updated_at, refused as `write_error` when the note's time cannot rise any more.
int64_t next_time_or_write_error(int64_t prev_updated_at) {
  try {
    return _next_updated_at(prev_updated_at);
  } catch (const std::overflow_error& e) {
    throw ApiError(500, "write_error", e.what());
  }
}

// An update snapshot of the live note `ref` with the given changes.
NoteRecord update_snapshot(const EntryRef& ref, const std::string& asked_id, const Json& title,
                           const Json& source, const Json& content, const Json& ai_summary) {
  const NoteRecord& cur = ref.entry->record;
  const int64_t next = next_time_or_write_error(cur.updated_at);
  return _build_record("update", cur.id.empty() ? asked_id : cur.id, created_at_of(cur, next),
                       next, title, source, content, false, ai_summary, Json(cur.content_type),
                       Json(cur.origin_url));
}

// The tombstone of a note: title, sources, body and summary emptied; content type and
// origin URL kept.
NoteRecord tombstone_of(const NoteRecord& cur, const std::string& asked_id) {
  const int64_t next = next_time_or_write_error(cur.updated_at);
  return _build_record("delete", cur.id.empty() ? asked_id : cur.id, created_at_of(cur, next),
                       next, Json(""), Json::array(), Json(""), true, Json(""),
                       Json(cur.content_type), Json(cur.origin_url));
}

// --- batch delete ---------------------------------------------------------------------

void batch_answer(Response& res, int status, const std::string& message) {
  Json body = Json::object();
  body["ok"] = false;
  body["message"] = message;
  send_json(res, body, status);
}

// Reads 1..max_digits ASCII digits at text[*pos]; nullopt when there are none.
std::optional<int> read_number(const std::string& text, size_t* pos, size_t min_digits,
                               size_t max_digits) {
  size_t start = *pos;
  int value = 0;
  while (*pos < text.size() && *pos - start < max_digits && text[*pos] >= '0' && text[*pos] <= '9') {
    value = value * 10 + (text[*pos] - '0');
    ++*pos;
  }
  if (*pos - start < min_digits) return std::nullopt;
  return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Parses a local "YYYY-MM-DD HH:MM:SS" (four-digit year; the other fields one or two
// digits; nothing may follow). On failure sets *reason and returns nullopt.
std::optional<LocalDateTime> parse_local_date_time(const std::string& text, std::string* reason) {
  static const char SEPARATORS[] = {'-', '-', ' ', ':', ':'};
  int fields[6] = {};
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != SEPARATORS[i - 1]) {
        *reason = "'" + text + "' does not match the form YYYY-MM-DD HH:MM:SS";
        return std::nullopt;
      }
      ++pos;
    }
    auto n = i == 0 ? read_number(text, &pos, 4, 4) : read_number(text, &pos, 1, 2);
    if (!n) {
      *reason = "'" + text + "' does not match the form YYYY-MM-DD HH:MM:SS";
      return std::nullopt;
    }
    fields[i] = *n;
  }
  if (pos != text.size()) {
    *reason = "unconverted data remains: " + text.substr(pos);
    return std::nullopt;
  }
  LocalDateTime t{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
  if (t.year < 1) {
    *reason = "year " + std::to_string(t.year) + " is out of range";
  } else if (t.month < 1 || t.month > 12) {
    *reason = "month must be in 1..12";
  } else if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    *reason = "day is out of range for month";
  } else if (t.hour > 23) {
    *reason = "hour must be in 0..23";
  } else if (t.minute > 59) {
    *reason = "minute must be in 0..59";
  } else if (t.second > 59) {
    *reason = "second must be in 0..59";
  } else {
    return t;
  }
  return std::nullopt;
}

// A "from"/"to" value that is not empty; values that are not text are the unhandled
// failure.
std::string range_bound_text(const Json& value) {
  if (!value.is_string()) throw std::runtime_error("from/to must be a text");
  return value.get<std::string>();
}

}  // namespace

void edit_entry(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = parse_body(req);
  const Json* uuid = object_field(body, "uuid");
  const Json* markdown = object_field(body, "body_markdown");
  const Json* source = object_field(body, "source");
  if (is_empty_value(uuid)) missing_uuid();
  // The id is used as it came: a value that is not text matches no note.
  if (!uuid->is_string()) throw ApiError(404, "not_found", "Note not found: " + coerce_text(uuid));
  const std::string id = uuid->get<std::string>();

  NoteRecord record;
  {
    MutexLock lock(&ctx.note_writer_lock);
    const EntryRef ref = _load_live_entry(ctx, id);
    const NoteRecord& cur = ref.entry->record;
    record = update_snapshot(ref, id, Json(cur.title),
                             source_json(_union_sources(Json(cur.source), source ? *source : Json())),
                             Json(coerce_text(markdown)), Json(cur.ai_summary));
    commit(ctx, record, "write_error");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["uuid"] = record.id;
  answer["updated_at"] = record.updated_at;
  send_json(res, answer);
}

void update_entry(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = parse_body(req);
  const std::string id = trim(coerce_text(object_field(body, "uuid")));
  if (id.empty()) missing_uuid();
  const Json* markdown = object_field(body, "body_markdown");
  const Json* title = object_field(body, "title");
  const Json* summary = object_field(body, "ai_summary");
  const Json* source = object_field(body, "source");

  NoteRecord record;
  {
    MutexLock lock(&ctx.note_writer_lock);
    const EntryRef ref = _load_live_entry(ctx, id);
    const NoteRecord& cur = ref.entry->record;
    const std::string new_body = markdown ? coerce_text(markdown) : cur.content;
    std::string new_title = _normalize_title_input(title ? *title : Json());
    if (new_title.empty()) new_title = derive_title(std::string_view(new_body));
    const std::string new_summary = summary ? _normalize_ai_summary_input(*summary) : cur.ai_summary;
    record = update_snapshot(ref, id, Json(new_title),
                             source_json(_union_sources(Json(cur.source), source ? *source : Json())),
                             Json(new_body), Json(new_summary));
    commit(ctx, record, "write_error");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["uuid"] = record.id;
  answer["title"] = record.title;
  answer["ai_summary"] = record.ai_summary;
  answer["updated_at"] = record.updated_at;
  send_json(res, answer);
}

void edit_title(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = parse_body(req);
  const std::string id = trim(coerce_text(object_field(body, "uuid")));
  const Json* title_field = object_field(body, "title");
  const std::string title = _normalize_title_input(title_field ? *title_field : Json());
  if (id.empty()) missing_uuid();

  NoteRecord record;
  {
    MutexLock lock(&ctx.note_writer_lock);
    const EntryRef ref = _load_live_entry(ctx, id);
    const NoteRecord& cur = ref.entry->record;
    record = update_snapshot(ref, id, Json(title), source_json(cur.source), Json(cur.content),
                             Json(cur.ai_summary));
    commit(ctx, record, "write_error");
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["uuid"] = record.id;
  answer["title"] = record.title;
  answer["updated_at"] = record.updated_at;
  send_json(res, answer);
}

void delete_entry(ServiceContext& ctx, const Request& req, Response& res) {
  auto body = parse_json_body(req);
  if (!body || !body->is_object()) throw ApiError(400, "invalid_json", "Invalid JSON.");
  const Json* uuid = find_key(*body, "uuid");
  if (is_empty_value(uuid)) missing_uuid();
  const std::string id = coerce_text(uuid);

  Json answer = Json::object();
  answer["ok"] = true;
  {
    MutexLock lock(&ctx.note_writer_lock);
    auto found = ctx.indexer.get_entry_by_uuid(id);
    if (!found) throw ApiError(404, "not_found", "Note not found: " + id);
    if (found->entry->is_deleted()) {
      answer["already_deleted"] = true;
    } else {
      const NoteRecord tombstone = tombstone_of(found->entry->record, id);
      commit(ctx, tombstone, "delete_failed");
      answer["id"] = tombstone.id;
      answer["updated_at"] = tombstone.updated_at;
    }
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

  Json answer = Json::object();
  answer["ok"] = true;
  {
    MutexLock lock(&ctx.note_writer_lock);
    const std::vector<EntryRef> targets = ctx.indexer.get_entries_in_range(*start, *end);
    if (targets.empty()) {
      answer["count"] = 0;
      answer["message"] = "No entries found in range";
      return send_json(res, answer);
    }
    std::vector<NoteRecord> tombstones;
    Json ids = Json::array();
    try {
      for (const EntryRef& ref : targets) {
        ids.push_back(ref.entry->uuid());
        if (!ref.entry->uuid().empty()) tombstones.push_back(tombstone_of(ref.entry->record, ref.entry->uuid()));
      }
    } catch (const ApiError& e) {
      return batch_answer(res, 500, e.what());
    }
    if (tombstones.empty()) {
      answer["count"] = 0;
      return send_json(res, answer);
    }
    try {
      for (const NoteRecord& t : tombstones) _append_record(ctx.paths.MOSSLET_FILE, t);
      ctx.indexer._build_index();
    } catch (const std::exception& e) {
      return batch_answer(res, 500, e.what());
    }
    answer["count"] = tombstones.size();
    answer["targets"] = std::move(ids);
  }
  send_json(res, answer);
}

void show_deleted(ServiceContext&, const Request& req, Response& res) {
  // The route refuses values that are not booleans (422) before this runs.
  bool enabled = false;
  if (auto value = query_param(req, "enabled")) {
    const std::string v = ascii_lower(*value);
    enabled = v == "true" || v == "1" || v == "yes" || v == "on" || v == "t" || v == "y";
  }
  log_line("[MOCK]", std::string("Show deleted: ") + (enabled ? "True" : "False"));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["enabled"] = enabled;
  send_json(res, answer);
}

}  // namespace mosslet
