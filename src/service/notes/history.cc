// Note history: every snapshot of a note that the log holds, one snapshot by its handle,
// and restoring a snapshot (which also brings back a deleted note).
//
// A version handle is the byte offset of the snapshot's line in the note log, as text.
// The indexer keeps those places while it builds, so history reads only the note's own
// lines. A restore appends an "update" snapshot with the chosen version's fields under
// ctx.note_writer_lock, like every other read-modify-append.

#include <charconv>
#include <stdexcept>
#include <string>

#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/notes/history.h"
#include "service/notes/note_writer.h"
#include "service/http/request_values.h"
#include "store/note_log.h"

namespace mosslet {
namespace {

constexpr size_t PREVIEW_CHARS = 120;

std::string match_at(const Request& req, size_t i) {
  return req.matches.size() > i ? req.matches[i].str() : std::string();
}

// The note id of the path; 400 when blank, 404 (the single-note envelope) when unknown.
std::string known_uuid(ServiceContext& ctx, const std::string& asked) {
  const std::string uuid = trim(asked);
  if (uuid.empty()) throw ApiError(400, ErrorCode::InvalidUuid, "UUID cannot be empty.");
  if (!ctx.indexer.get_entry_by_uuid(uuid)) throw ApiError(404, ErrorCode::NotFound, "Note not found: " + asked);
  return uuid;
}

// A handle as the offset it names; nullopt unless it is plain decimal digits.
std::optional<int64_t> parse_handle(const std::string& handle) {
  if (handle.empty() || handle.size() > 18) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(handle.data(), handle.data() + handle.size(), value);
  if (ec != std::errc() || ptr != handle.data() + handle.size() || handle[0] == '+' || handle[0] == '-') {
    return std::nullopt;
  }
  return value;
}

NoteVersion find_version(ServiceContext& ctx, const std::string& uuid, const std::string& handle) {
  auto offset = parse_handle(handle);
  std::optional<NoteVersion> v = offset ? ctx.indexer.get_version(uuid, *offset) : std::nullopt;
  if (!v) throw ApiError(404, ErrorCode::VersionNotFound, "Version not found: " + handle);
  return std::move(*v);
}

Json version_json(const NoteVersion& v) {
  const NoteRecord& r = v.record;
  Json j = Json::object();
  j["version"] = std::to_string(v.offset);
  j["type"] = r.type;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  j["deleted"] = r.deleted;
  j["title"] = r.title;
  j["body"] = r.content;
  j["source"] = r.source;
  j["ai_summary"] = r.ai_summary;
  j["content_type"] = r.content_type;
  j["origin_url"] = r.origin_url;
  return j;
}

}  // namespace

void get_entry_history(ServiceContext& ctx, const Request& req, Response& res) {
  const std::string asked = match_at(req, 1);
  const std::string uuid = known_uuid(ctx, asked);
  auto versions = ctx.indexer.get_history(uuid);
  if (!versions) throw ApiError(404, ErrorCode::NotFound, "Note not found: " + asked);
  Json list = Json::array();
  for (const NoteVersion& v : *versions) {
    const NoteRecord& r = v.record;
    Json item = Json::object();
    item["version"] = std::to_string(v.offset);
    item["type"] = r.type;
    item["updated_at"] = r.updated_at;
    item["deleted"] = r.deleted;
    item["title"] = r.title;
    item["preview"] = take_code_points(trim(r.content), PREVIEW_CHARS);
    list.push_back(std::move(item));
  }
  Json body = Json::object();
  body["ok"] = true;
  body["uuid"] = uuid;
  body["versions"] = std::move(list);
  send_json(res, body);
}

void get_entry_version(ServiceContext& ctx, const Request& req, Response& res) {
  const std::string asked = match_at(req, 1);
  const std::string uuid = known_uuid(ctx, asked);
  Json body = Json::object();
  body["ok"] = true;
  body["uuid"] = uuid;
  const Json fields = version_json(find_version(ctx, uuid, match_at(req, 2)));
  for (const auto& [k, v] : fields.items()) body[k] = v;
  send_json(res, body);
}

void restore_entry(ServiceContext& ctx, const Request& req, Response& res) {
  const Json body = json_object_body(req);
  const std::string id = trim(coerce_text(find_field(body, "uuid")));
  if (id.empty()) throw ApiError(400, ErrorCode::InvalidUuid, "Missing uuid.");
  const Json* version = find_field(body, "version");
  const std::string handle = version == nullptr ? std::string()
                             : version->is_number_unsigned() || version->is_number_integer() ? version->dump()
                                                                                             : trim(coerce_text(version));
  if (handle.empty()) throw ApiError(400, ErrorCode::InvalidVersion, "Missing version.");

  NoteRecord record;
  try {
    // Live notes and tombstones alike: restoring a deleted note brings it back.
    record = note_writer::update(
        ctx, id,
        [&](const NoteRecord& cur) {
          const NoteVersion v = find_version(ctx, id, handle);
          if (v.record.deleted) throw ApiError(400, ErrorCode::DeletedVersion, "This version is a deletion.");
          return _build_record("update", cur.id, cur.created_at, note_writer::next_updated_at(cur),
                               Json(v.record.title), Json(v.record.source), Json(v.record.content), false,
                               Json(v.record.ai_summary), Json(v.record.content_type), Json(v.record.origin_url));
        },
        note_writer::Target::LiveOrDeleted);
  } catch (const NoteWriteFailure& f) {
    throw _write_error_answer(f, id);
  }
  log_line("[Restore]", record.id + " <- version " + handle);
  Json answer = Json::object();
  answer["ok"] = true;
  answer["uuid"] = record.id;
  answer["updated_at"] = record.updated_at;
  answer["version"] = handle;
  answer["title"] = record.title;
  answer["body"] = record.content;
  answer["source"] = record.source;
  answer["ai_summary"] = record.ai_summary;
  answer["content_type"] = record.content_type;
  answer["origin_url"] = record.origin_url;
  send_json(res, answer);
}

}  // namespace mosslet
