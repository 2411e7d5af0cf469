// Import endpoints: a local Markdown file or a conversation record from the browser
// extension becomes one new note. Imports never read an existing note, so they need no
// lock beyond the ones _append_record and _build_index take.

#include "service/capture/document_imports.h"

#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/capture/document_imports.h"
#include "service/notes/note_writer.h"
#include "service/http/request_values.h"

namespace mosslet {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";  // U+FEFF

std::string normalize_import_body(const std::string& text) {
  std::string out = unify_line_ends(text);
  size_t skip = 0;
  while (out.compare(skip, BYTE_ORDER_MARK.size(), BYTE_ORDER_MARK) == 0) skip += BYTE_ORDER_MARK.size();
  out.erase(0, skip);
  return out;
}

// Reads the request, builds, appends and rebuilds. `log_tag` prefixes write failures.
void import_document(ServiceContext& ctx, const Request& req, Response& res, const char* log_tag,
                     bool from_extension) {
  const std::optional<Json> body = parse_json_body(req);
  if (!body) throw ApiError(400, ErrorCode::InvalidJson, "Invalid JSON.");
  ImportFields fields;
  fields.filename = field(*body, "filename");
  fields.title = field(*body, "title");
  const Json* content = find_field(*body, "content");
  if (from_extension && is_empty_value(content)) content = find_field(*body, "markdown");
  fields.content = content ? *content : Json();
  const Json* source = find_field(*body, "source");
  if (source != nullptr) {
    fields.source = *source;
  } else if (from_extension) {
    fields.source = Json::array({"ChatGPT"});
  }
  if (const Json* type = find_field(*body, "content_type")) fields.content_type = *type;
  fields.origin_url = field(*body, "origin_url");
  fields.ai_summary = field(*body, "ai_summary");

  ImportRecord made;
  try {
    made = _create_import_record(fields);
  } catch (const ImportRejected& e) {
    const std::string message = e.what();
    throw ApiError(400, message == "Markdown file is empty" ? ErrorCode::ImportEmptyContent : ErrorCode::InvalidJson,
                   message);
  }
  try {
    note_writer::create(ctx, made.record);
  } catch (const NoteWriteFailure& e) {
    log_line(log_tag, e.what());
    throw ApiError(500, ErrorCode::WriteError, e.what());
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["id"] = made.id;
  answer["created_at"] = made.created_at;
  answer["filename"] = made.filename;
  send_json(res, answer);
}

}  // namespace

std::string _file_name_title(const std::string& filename) {
  if (filename.empty()) return std::string();
  std::string last;
  size_t start = 0;
  while (start <= filename.size()) {
    size_t slash = filename.find('/', start);
    if (slash == std::string::npos) slash = filename.size();
    std::string component = filename.substr(start, slash - start);
    if (!component.empty() && component != ".") last = std::move(component);
    start = slash + 1;
  }
  const size_t dot = last.rfind('.');
  if (dot != std::string::npos && dot > 0 && dot + 1 < last.size()) last.resize(dot);
  return trim(last);
}

ImportRecord _create_import_record(const ImportFields& fields) {
  ImportRecord out;
  out.filename = trim(coerce_text(fields.filename));
  const std::string title = _normalize_title_input(fields.title);
  const std::string body = normalize_import_body(coerce_text(fields.content));
  const std::vector<std::string> sources = _normalize_source_list(fields.source);
  std::string content_type = _normalize_content_type_input(fields.content_type);
  if (content_type.empty()) content_type = "Import";
  const std::string origin_url = _normalize_origin_url(fields.origin_url);
  const std::string summary = _normalize_ai_summary_input(fields.ai_summary);
  if (trim(body).empty()) throw ImportRejected("Markdown file is empty");

  out.id = generate_uuidv7();
  out.created_at = now_unix_seconds();
  std::string final_title = title;
  if (final_title.empty()) final_title = derive_title(std::string_view(body));
  if (final_title.empty()) final_title = _file_name_title(out.filename);
  out.record = _build_record("create", out.id, out.created_at, out.created_at, Json(final_title),
                             Json(sources), Json(body), false, Json(summary), Json(content_type),
                             Json(origin_url));
  return out;
}

void import_markdown(ServiceContext& ctx, const Request& req, Response& res) {
  import_document(ctx, req, res, "[IMPORT-MARKDOWN-ERROR]", /*from_extension=*/false);
}

void import_jsonl_record(ServiceContext& ctx, const Request& req, Response& res) {
  import_document(ctx, req, res, "[IMPORT-JSONL-ERROR]", /*from_extension=*/true);
}

}  // namespace mosslet
