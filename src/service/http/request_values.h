#pragma once
// How endpoints read a request: its JSON body, the fields of that body, and query
// parameters. Every endpoint reads through these, so a body that is not JSON, a body of
// the wrong kind and a missing field are treated alike everywhere.
//
// Pure functions of the request, safe from any thread.

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace mosslet {

// The request body as JSON; nullopt when it is empty or not JSON (lone surrogate escapes
// are read as U+FFFD).
[[nodiscard]] std::optional<Json> parse_json_body(const httplib::Request& req);

// The request body as a JSON object: ApiError 400 `invalid_json` with `message` when it is
// empty or not JSON; std::runtime_error (the unhandled-failure answer) when it is JSON of
// another kind.
[[nodiscard]] Json json_object_body(const httplib::Request& req, std::string_view message = "Invalid JSON.");

// The value of `key` in a JSON object, null when the key is missing (every text rule reads
// null as the empty text). Throws std::runtime_error when `body` is no object.
[[nodiscard]] const Json& field(const Json& body, std::string_view key);

// The value of `key` in a JSON object; nullptr when the key is missing. Throws
// std::runtime_error when `body` is no object.
[[nodiscard]] const Json* find_field(const Json& body, std::string_view key);

// An empty value: a missing key (nullptr), null, false, the number 0, "", [] or {}.
[[nodiscard]] bool is_empty_value(const Json* value);

// The query parameter's value, nullopt when the request has none of that name.
[[nodiscard]] std::optional<std::string> query_param(const httplib::Request& req, const std::string& name);

}  // namespace mosslet
