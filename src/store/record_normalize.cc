/*
 * Decides whether a parsed log line is usable and turns it into a note record. _normalize_record
 * checks the id and both times before it moves any text, so a rejected line leaves its JSON value
 * untouched; the keys read after that fall back to empty or default values instead of rejecting
 * the line. The display type is worked out separately, from the finished record.
 */
#include "store/record_normalize.h"

#include "base/clock.h"
#include "base/text.h"

namespace mosslet {

namespace {

// Whole-number conversion of the replay rules; nullopt when the value cannot convert.
std::optional<int64_t> whole_number(const Json* v) {
  // A missing key reads as 0, like null: for created_at that rejects the line, for updated_at it
  // is raised to created_at.
  if (v == nullptr) return 0;
  switch (v->type()) {
    case Json::value_t::null:
      return 0;
    case Json::value_t::boolean:
      return v->get<bool>() ? 1 : 0;
    case Json::value_t::string:
      if (trim(v->get_ref<const std::string&>()).empty()) {
        // The empty text converts to 0, but one of white space alone does not convert and so
        // rejects the line.
        return v->get_ref<const std::string&>().empty() ? std::optional<int64_t>(0) : std::nullopt;
      }
      return timestamp_from_json(*v);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return timestamp_from_json(*v);
    default:
      return std::nullopt;
  }
}

// Texts and containers count by emptiness, not by meaning: the text "false" is true here.
bool truthy(const Json* v) {
  if (v == nullptr) return false;
  switch (v->type()) {
    case Json::value_t::boolean:
      return v->get<bool>();
    case Json::value_t::number_integer:
      return v->get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v->get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return v->get<double>() != 0.0;
    case Json::value_t::string:
      return !v->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v->empty();
    default:
      return false;
  }
}

// Text coercion, except that a whole number always gives its digits: an id of 0 is "0".
// false, "", [] and {} give the empty text, which rejects the line.
std::string id_text(const Json* v) {
  // is_number_integer holds for unsigned values too, so both kinds take this path.
  if (v != nullptr && v->is_number_integer()) return v->dump();
  return coerce_text(v);
}

// Text coercion that takes a text out of the value instead of copying it.
std::string take_text(Json* v, bool may_move) {
  // The text is moved out, so the key must not be read again afterwards.
  if (may_move && v != nullptr && v->is_string()) return std::move(v->get_ref<std::string&>());
  return coerce_text(v);
}

}  // namespace

std::optional<NoteRecord> _normalize_record(const Json& rec) {
  Json copy = rec;
  // The move selects the overload that takes the texts; without it this function would call itself
  // without end.
  return _normalize_record(std::move(copy));
}

std::optional<NoteRecord> _normalize_record(Json&& rec) {
  if (!rec.is_object()) return std::nullopt;
  NoteRecord r;
  // Trimmed before the test, so an id of white space alone is rejected as well.
  r.id = trim(id_text(find_key(rec, "id")));
  if (r.id.empty()) return std::nullopt;
  auto created = whole_number(find_key(rec, "created_at"));
  auto updated = whole_number(find_key(rec, "updated_at"));
  if (!created || !updated || *created <= 0) return std::nullopt;
  r.created_at = *created;
  // With created_at 10 and no updated_at, the latter reads as 0 and becomes 10.
  r.updated_at = *updated < *created ? *created : *updated;
  const Json* source = find_key(rec, "source");
  r.source = source ? _normalize_source_list(*source) : std::vector<std::string>{};
  // Gives access that is not const, which take_text needs to move a text out.
  auto mutable_key = [&](const char* key) -> Json* {
    auto it = rec.find(key);
    return it == rec.end() ? nullptr : &*it;
  };
  r.content = take_text(mutable_key("content"), true);
  r.title = take_text(mutable_key("title"), true);
  r.ai_summary = take_text(mutable_key("ai_summary"), true);
  r.deleted = truthy(find_key(rec, "deleted"));
  std::string kind = coerce_text(find_key(rec, "type"));
  // A missing or empty type counts as a creation; others are trimmed and lower-cased, so " Update"
  // becomes "update".
  if (kind.empty()) kind = "create";
  r.type = ascii_lower(trim(kind));
  r.content_type = take_code_points(trim(coerce_text(find_key(rec, "content_type"))), CONTENT_TYPE_MAX);
  r.origin_url = take_code_points(trim(coerce_text(find_key(rec, "origin_url"))), ORIGIN_URL_MAX);
  return r;
}

// The first matching mark wins, so the order of the tests matters: a body with both a code fence
// and "$$" is "Code", and a quote holding an image is "Quote". The ">" counts only as the first
// character after trimming, the other marks anywhere.
std::string _infer_content_type(std::string_view content) {
  std::string_view text = trim_view(content);
  if (text.find("```") != std::string_view::npos) return "Code";
  if (text.find("$$") != std::string_view::npos || text.find("\\[") != std::string_view::npos ||
      text.find("\\begin{") != std::string_view::npos) {
    return "LaTeX";
  }
  if (!text.empty() && text[0] == '>') return "Quote";
  if (text.find("![") != std::string_view::npos) return "Image";
  return "Text";
}

std::string _normalize_content_type(const Json& content_type) {
  return take_code_points(trim(coerce_text(content_type)), CONTENT_TYPE_MAX);
}

// A stored content_type goes first, so the body is searched only when there is none.
std::string display_type_of(const NoteRecord& record) {
  if (!record.content_type.empty()) return record.content_type;
  return _infer_content_type(record.content);
}

}  // namespace mosslet
