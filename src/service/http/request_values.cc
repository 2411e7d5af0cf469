/*
 * Reads values out of a request for the endpoint handlers, separating a body that does not parse
 * (ApiError) from JSON of the wrong kind (std::runtime_error).
 */
#include "service/http/request_values.h"

#include <stdexcept>

#include "service/http/api_error.h"

namespace mosslet {

std::optional<Json> parse_json_body(const httplib::Request& req) {
  if (req.body.empty()) return std::nullopt;
  return parse_json(req.body);
}

Json json_object_body(const httplib::Request& req, std::string_view message) {
  std::optional<Json> body = parse_json_body(req);
  if (!body) throw ApiError(400, ErrorCode::InvalidJson, std::string(message));
  if (!body->is_object()) throw std::runtime_error("request body is not a JSON object");
  // The move takes the tree out of the optional; returning *body would copy it.
  return std::move(*body);
}

const Json* find_field(const Json& body, std::string_view key) {
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  return find_key(body, key);
}

const Json& field(const Json& body, std::string_view key) {
  // Static because the returned reference outlives this call.
  static const Json NULL_VALUE;
  const Json* value = find_field(body, key);
  return value != nullptr ? *value : NULL_VALUE;
}

bool is_empty_value(const Json* value) {
  if (value == nullptr) return true;
  switch (value->type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value->get<bool>();
    case Json::value_t::number_integer:
      return value->get<int64_t>() == 0;
    // The JSON parser stores a plain 0 as unsigned, while an int assigned in code is
    // number_integer, so zero needs both cases.
    case Json::value_t::number_unsigned:
      return value->get<uint64_t>() == 0;
    case Json::value_t::number_float:
      return value->get<double>() == 0.0;
    case Json::value_t::string:
      return value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    // Only the element count matters: [null] has one element and is not empty.
    case Json::value_t::object:
      return value->empty();
    default:
      return false;
  }
}

std::optional<std::string> query_param(const httplib::Request& req, const std::string& name) {
  // Tells an absent parameter from a blank one: ?q= yields an empty string, not nullopt.
  if (!req.has_param(name.c_str())) return std::nullopt;
  return req.get_param_value(name.c_str());
}

}  // namespace mosslet
