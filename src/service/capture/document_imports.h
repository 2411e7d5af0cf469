#pragma once
// The builder shared by the two import endpoints: one whole document becomes one new note.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "service/http/handler.h"
#include "store/note_record.h"

namespace mosslet {

// The builder's rejection of its input; the only one is "Markdown file is empty".
class ImportRejected : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Request values, by name (a null Json stands for a missing or empty value).
struct ImportFields {
  Json filename;
  Json title;
  Json content;
  Json source;
  Json content_type = Json("Import");
  Json origin_url;
  Json ai_summary;
};

struct ImportRecord {
  NoteRecord record;     // record kind "create", not yet appended
  std::string id;        // the new note id
  int64_t created_at = 0;  // Unix seconds
  std::string filename;  // the file name, trimmed
};

// Normalises the fields (body: CR LF and CR become LF, leading U+FEFF removed, not
// trimmed) and builds a "create" record with a fresh id and the current time. The title
// is the normalised title, else the body's derived title, else the file name's stem.
// Throws ImportRejected("Markdown file is empty") when the body is blank; nothing is
// generated then. Writes nothing. Safe from any thread.
[[nodiscard]] ImportRecord _create_import_record(const ImportFields& fields);

// The file-name title: the stem of the last path component (split at "/", empty and "."
// components skipped; the last extension dropped when its dot is neither the first nor the
// last character), trimmed. Empty for an empty name.
[[nodiscard]] std::string _file_name_title(const std::string& filename);

// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.
void import_markdown(ServiceContext& ctx, const Request& req, Response& res);
void import_jsonl_record(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
