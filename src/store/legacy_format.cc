/*
 * Writes a note as one block of the legacy Markdown log: a header with id, time and spaced JSON
 * metadata, an empty line, then the body.
 */
#include "store/legacy_format.h"

namespace mosslet {

namespace {

// JSON with ", " and ": " separators (compact otherwise), non-ASCII written raw.
void dump_spaced(const Json& value, std::string* out) {
  if (value.is_object()) {
    out->push_back('{');
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out->append(", ");
      first = false;
      // The key goes through dump_json as a string value, which supplies its quotes and escapes.
      out->append(dump_json(Json(key)));
      out->append(": ");
      dump_spaced(member, out);
    }
    out->push_back('}');
  } else if (value.is_array()) {
    out->push_back('[');
    bool first = true;
    for (const Json& element : value) {
      if (!first) out->append(", ");
      first = false;
      dump_spaced(element, out);
    }
    out->push_back(']');
  } else {
    out->append(dump_json(value));
  }
}

}  // namespace

std::string format_block(std::string_view id, std::string_view created_at, const Json& meta,
                         std::string_view body) {
  std::string block = "---\nuuid: ";
  block.append(id);
  block.append("\ncreated_at: ");
  block.append(created_at);
  block.append("\nmeta: ");
  dump_spaced(meta, &block);
  block.append("\n\n");
  block.append(body);
  return trim(block);
}

std::string normalize_timestamp(std::string_view text) {
  std::string t = trim(text);
  // Only the length is tested: "2026-02-25 10:30" has 16 characters and gains ":00", while a time
  // with seconds has 19 and passes unchanged.
  if (code_point_length(t) == 16) t += ":00";
  return t;
}

}  // namespace mosslet
