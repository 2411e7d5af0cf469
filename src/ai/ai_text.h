#pragma once
// Text rules the summary client needs: the white-space set, trimming, code-point cuts and
// text coercion of JSON values. They agree with the store's rules; the client keeps its
// own copy because it may not depend on the store.
//
// All functions are pure and safe from any thread. Texts are UTF-8 byte strings; lengths
// count code points.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mosslet::ai {

using Json = nlohmann::ordered_json;

// Unicode White_Space plus U+001C..U+001F.
[[nodiscard]] bool is_white_space(char32_t cp);

// Removes white space at both ends.
[[nodiscard]] std::string trim(std::string_view s);

[[nodiscard]] size_t code_point_length(std::string_view s);

// The first max_chars code points (the whole text when it is shorter).
[[nodiscard]] std::string take_code_points(std::string_view s, size_t max_chars);

// Every occurrence of from, left to right and without overlaps, replaced by to.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from,
                                      std::string_view to);

// Text coercion: null, false, 0, "", [] and {} give ""; a text gives itself; an integer
// its digits; true "true"; a fraction its JSON form; other arrays and objects their
// compact JSON text.
[[nodiscard]] std::string coerce_text(const Json& value);

// The text form of a value that is present: a text itself, anything else its compact
// JSON text (so false gives "false", unlike coerce_text).
[[nodiscard]] std::string text_form(const Json& value);

}  // namespace mosslet::ai
