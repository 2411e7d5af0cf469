#include "store/log_line_parser.h"

#include <cstring>
#include <iterator>

#include "store/indexer.h"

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

// The record's own keys of a line as Json. nullopt: let the general reader decide.
std::optional<Json> fast_read(simdjson::dom::parser& parser, std::string_view line, bool padded) {
  // Surrogate escapes are left to the general reader, which refuses lone halves.
  if (line.find("\\ud") != std::string_view::npos || line.find("\\uD") != std::string_view::npos) {
    return std::nullopt;
  }
  simdjson::dom::element doc;
  if (parser.parse(reinterpret_cast<const uint8_t*>(line.data()), line.size(), !padded).get(doc)) {
    return std::nullopt;
  }
  simdjson::dom::object obj;
  if (doc.get(obj)) return std::nullopt;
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

std::optional<NoteRecord> LogLineParser::parse(std::string_view line, bool padded) {
#ifdef MOSSLET_HAVE_SIMDJSON
  // Lines start and end with '{' and '}' once trimmed; the fast reader takes only those
  // whose ends carry no white space, the usual case.
  if (!line.empty() && line.front() == '{' && line.back() == '}') {
    if (auto rec = fast_read(fast_->parser, line, padded)) {
      return MossletIndexer::_normalize_record(std::move(*rec));
    }
  }
#else
  (void)padded;
#endif
  std::string trimmed = trim(line);
  if (trimmed.empty()) return std::nullopt;
  Json parsed = Json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return MossletIndexer::_normalize_record(std::move(parsed));
}

}  // namespace mosslet
