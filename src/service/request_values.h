#pragma once
// How the editing and import endpoints read fields of a JSON request body.

#include <stdexcept>
#include <string>
#include <string_view>

#include "store/text.h"

namespace mosslet {

// An empty value: a missing key (nullptr), null, false, the number 0, "", [] or {}.
[[nodiscard]] inline bool is_empty_value(const Json* value) {
  if (value == nullptr) return true;
  switch (value->type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value->get<uint64_t>() == 0;
    case Json::value_t::number_float:
      return value->get<double>() == 0.0;
    case Json::value_t::string:
      return value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value->empty();
    default:
      return false;
  }
}

// The field of a body that must be a JSON object; nullptr when the key is missing.
// Throws std::runtime_error (the unhandled-failure answer) when body is no object: the
// endpoints that read this way only refuse bodies that are not JSON at all.
[[nodiscard]] inline const Json* object_field(const Json& body, std::string_view key) {
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  return find_key(body, key);
}

}  // namespace mosslet
