#include "store/log_line_parser.h"

#include <cstring>
#include <iterator>

#include "base/text.h"
#include "store/entry_body.h"
#include "store/record_normalize.h"

#ifdef MOSSLET_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace mosslet {

#ifdef MOSSLET_HAVE_SIMDJSON
struct LogLineParser::Fast {
  simdjson::dom::parser parser;
};

namespace {

// Copies a scalar into Json; false for values the fast path leaves to the general reader.
bool scalar_to_json(simdjson::dom::element el, Json* out) {
  using simdjson::dom::element_type;
  switch (el.type()) {
    case element_type::STRING: {
      std::string_view s;
      if (el.get(s)) return false;
      *out = std::string(s);
      return true;
    }
    case element_type::INT64: {
      int64_t v;
      if (el.get(v)) return false;
      *out = v;
      return true;
    }
    case element_type::UINT64: {
      uint64_t v;
      if (el.get(v)) return false;
      *out = v;
      return true;
    }
    case element_type::DOUBLE: {
      double v;
      if (el.get(v)) return false;
      *out = v;
      return true;
    }
    case element_type::BOOL: {
      bool v;
      if (el.get(v)) return false;
      *out = v;
      return true;
    }
    case element_type::NULL_VALUE:
      *out = nullptr;
      return true;
    default:
      return false;
  }
}

constexpr std::string_view RECORD_KEYS[] = {"type",    "id",         "created_at", "updated_at",
                                            "title",   "source",     "content",    "deleted",
                                            "ai_summary", "content_type", "origin_url"};

bool is_record_key(std::string_view key) {
  for (auto k : RECORD_KEYS) {
    if (k == key) return true;
  }
  return false;
}

// The usual line straight into a record, without a Json value in between: every record key
// holds a string, except created_at and updated_at (whole numbers), deleted (a boolean) and
// source (an array of strings). The result is the one _normalize_record gives for the same
// line (the readers' agreement test holds both to it); nullopt for anything else, and for
// lines the replay rejects, which then take the general road.
// The inside of the string value of the line's "content" key that holds exactly `content`
// once decoded; nullopt when it cannot be told. The key is looked for as written, and each
// place found is proven by decoding it, so a look-alike inside another value never counts.
std::optional<std::pair<size_t, size_t>> locate_content(std::string_view line, std::string_view content,
                                                        bool* plain) {
  constexpr std::string_view KEY = "\"content\":\"";
  for (size_t key = line.find(KEY); key != std::string_view::npos; key = line.find(KEY, key + 1)) {
    const size_t from = key + KEY.size();
    size_t end = from;
    for (;;) {
      end = line.find('"', end);
      if (end == std::string_view::npos) return std::nullopt;
      size_t slashes = 0;
      while (end - slashes > from && line[end - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) break;
      ++end;
    }
    const std::string_view raw = line.substr(from, end - from);
    if (json_string_is(raw, content, plain)) return std::make_pair(from, raw.size());
  }
  return std::nullopt;
}

std::optional<NoteRecord> direct_read(simdjson::dom::object obj, std::string_view line, BodySpan* body) {
  std::string_view id, title, content, summary, kind, content_type, origin_url;
  bool has_id = false, has_kind = false;
  int64_t created = 0, updated = 0;
  bool has_created = false;
  bool deleted = false;
  simdjson::dom::array source;
  bool has_source = false;
  auto text = [](simdjson::dom::element v, std::string_view* out) {
    return v.type() == simdjson::dom::element_type::STRING && !v.get(*out);
  };
  auto whole = [](simdjson::dom::element v, int64_t* out) {
    return v.type() == simdjson::dom::element_type::INT64 && !v.get(*out);
  };
  for (auto field : obj) {
    const std::string_view key = field.key;
    const simdjson::dom::element v = field.value;
    bool ok = true;
    if (key == "id") {
      ok = has_id = text(v, &id);
    } else if (key == "created_at") {
      ok = has_created = whole(v, &created);
    } else if (key == "updated_at") {
      ok = whole(v, &updated);
    } else if (key == "title") {
      ok = text(v, &title);
    } else if (key == "content") {
      ok = text(v, &content);
    } else if (key == "ai_summary") {
      ok = text(v, &summary);
    } else if (key == "type") {
      ok = has_kind = text(v, &kind);
    } else if (key == "content_type") {
      ok = text(v, &content_type);
    } else if (key == "origin_url") {
      ok = text(v, &origin_url);
    } else if (key == "deleted") {
      ok = v.type() == simdjson::dom::element_type::BOOL && !v.get(deleted);
    } else if (key == "source") {
      ok = has_source = v.type() == simdjson::dom::element_type::ARRAY && !v.get(source);
      if (ok) {
        for (auto item : source) ok = ok && item.type() == simdjson::dom::element_type::STRING;
      }
    }
    if (!ok) return std::nullopt;
  }
  NoteRecord r;
  r.id = has_id ? trim(id) : std::string();
  if (r.id.empty() || !has_created || created <= 0) return std::nullopt;
  r.created_at = created;
  r.updated_at = updated < created ? created : updated;
  if (has_source) {
    std::vector<std::string> texts;
    texts.reserve(source.size());
    for (auto item : source) texts.emplace_back(std::string_view(item));
    r.source = _normalize_source_texts(std::move(texts));
  }
  if (body != nullptr) {
    if (auto place = locate_content(line, content, &body->plain_escapes)) {
      body->found = true;
      body->at = place->first;
      body->length = place->second;
      // Every escape is longer than what it stands for.
      body->escaped = place->second != content.size();
    }
  }
  if (body == nullptr || !body->found) r.content = std::string(content);
  r.title = std::string(title);
  r.ai_summary = std::string(summary);
  r.deleted = deleted;
  std::string k = has_kind ? std::string(kind) : std::string();
  if (k.empty()) k = "create";
  r.type = ascii_lower(trim(k));
  r.content_type = take_code_points(trim(content_type), CONTENT_TYPE_MAX);
  r.origin_url = take_code_points(trim(origin_url), ORIGIN_URL_MAX);
  if (body != nullptr && body->found) {
    body->display_type = r.content_type.empty() ? _infer_content_type(content) : r.content_type;
  }
  return r;
}

// The record's own keys of the object as Json. nullopt: let the general reader decide.
// The line's object, or nullopt when the general reader must decide.
std::optional<simdjson::dom::object> fast_object(simdjson::dom::parser& parser, std::string_view line, bool padded) {
  // A lone surrogate escape fails this parse, so such a line takes the general road, which
  // reads lone halves as U+FFFD; a pair decodes here as it does there.
  simdjson::dom::element doc;
  if (parser.parse(reinterpret_cast<const uint8_t*>(line.data()), line.size(), !padded).get(doc)) {
    return std::nullopt;
  }
  simdjson::dom::object obj;
  if (doc.get(obj)) return std::nullopt;
  return obj;
}

std::optional<Json> fast_read(simdjson::dom::object obj) {
  Json out = Json::object();
  // Room for every record key up front: growing the object's vector key by key costs more
  // than the parse itself.
  out.get_ref<Json::object_t&>().reserve(std::size(RECORD_KEYS));
  for (auto field : obj) {
    if (!is_record_key(field.key)) continue;
    Json value;
    if (field.value.type() == simdjson::dom::element_type::ARRAY) {
      simdjson::dom::array arr;
      if (field.value.get(arr)) return std::nullopt;
      value = Json::array();
      for (auto item : arr) {
        Json v;
        if (!scalar_to_json(item, &v)) return std::nullopt;
        value.push_back(std::move(v));
      }
    } else if (!scalar_to_json(field.value, &value)) {
      return std::nullopt;
    }
    // A repeated key: the last one wins, as with the general reader.
    out[std::string(field.key)] = std::move(value);
  }
  return out;
}

}  // namespace
#else
struct LogLineParser::Fast {};
#endif

LogLineParser::LogLineParser() : fast_(std::make_unique<Fast>()) {}
LogLineParser::~LogLineParser() = default;

std::optional<NoteRecord> LogLineParser::parse(std::string_view line, bool padded, BodySpan* body) {
  if (body != nullptr) *body = BodySpan{};
#ifdef MOSSLET_HAVE_SIMDJSON
  // Lines start and end with '{' and '}' once trimmed; the fast reader takes only those
  // whose ends carry no white space, the usual case.
  if (!line.empty() && line.front() == '{' && line.back() == '}') {
    if (auto obj = fast_object(fast_->parser, line, padded)) {
      if (auto rec = direct_read(*obj, line, body)) return rec;
      if (auto json = fast_read(*obj)) return _normalize_record(std::move(*json));
    }
  }
#else
  (void)padded;
#endif
  if (body != nullptr) *body = BodySpan{};
  std::string trimmed = trim(line);
  if (trimmed.empty()) return std::nullopt;
  // A lone surrogate half (a browser cut an emoji in two) is read as U+FFFD, as in request
  // bodies; the rest of the record stays.
  if (auto repaired = replace_lone_surrogate_escapes(trimmed)) trimmed = std::move(*repaired);
  Json parsed = Json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return _normalize_record(std::move(parsed));
}

}  // namespace mosslet
