#pragma once
// Text rules shared by every layer: the white-space set, trimming, code-point counts,
// UTF-8 validation and text coercion of JSON values.
//
// All functions are pure and safe from any thread. Texts are UTF-8 byte strings; lengths
// and caps count code points.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mosslet {

using Json = nlohmann::ordered_json;

// True for the Unicode White_Space characters plus U+001C..U+001F.
[[nodiscard]] bool is_white_space(char32_t cp);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// The value of a hexadecimal digit (either case), or -1 for any other character.
[[nodiscard]] int hex_digit(char c);

// Decodes the code point at s[*pos] and advances *pos. Expects valid UTF-8; an invalid
// byte is returned as itself and skipped one byte at a time.
char32_t next_code_point(std::string_view s, size_t* pos);

// Appends the UTF-8 form of code point cp (at most U+10FFFF).
inline void append_code_point(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Removes white space at both ends.
[[nodiscard]] std::string trim(std::string_view s);
[[nodiscard]] std::string_view trim_view(std::string_view s);

// Number of code points.
[[nodiscard]] size_t code_point_length(std::string_view s);

// The first max_chars code points (the whole text when it is shorter).
[[nodiscard]] std::string take_code_points(std::string_view s, size_t max_chars);

// Every occurrence of from, left to right and without overlaps, replaced by to.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from,
                                      std::string_view to);

// Every CR LF pair and every lone CR turned into LF.
[[nodiscard]] std::string unify_line_ends(std::string_view text);

// True for the line breaks of text files as the notes' rules read them: LF, VT, FF, CR,
// U+001C..U+001E, U+0085, U+2028 and U+2029.
[[nodiscard]] bool is_line_break(char32_t cp);

// The lines of a text, split at every line break (CR LF counts as one); a last line
// without a break is kept unless it is empty.
[[nodiscard]] std::vector<std::string> split_lines(std::string_view text);

// Replaces every run of white space by one space (no trimming).
[[nodiscard]] std::string collapse_white_space(std::string_view s);

// ASCII-only lower/upper case.
[[nodiscard]] std::string ascii_lower(std::string_view s);

// The words of a yes/no setting (a boolean query parameter, a preference file), in any
// letter case: true, 1, yes, on, t, y and false, 0, no, off, f, n. nullopt for any other.
[[nodiscard]] std::optional<bool> parse_bool_word(std::string_view text);

[[nodiscard]] bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);

// Text coercion of a JSON value: absent (nullptr), null, false, 0, "", [] and {} give "";
// a text gives itself; an integer its decimal digits; true gives "true"; a fraction its
// shortest JSON form; non-empty arrays and objects their compact JSON text.
[[nodiscard]] std::string coerce_text(const Json* value);
[[nodiscard]] inline std::string coerce_text(const Json& value) { return coerce_text(&value); }

// Looks up key in an object; nullptr when value is not an object or lacks the key.
[[nodiscard]] const Json* find_key(const Json& object, std::string_view key);

// The JSON text with every lone surrogate escape (a \uD800..\uDFFF escape that is not a
// high half directly followed by an escaped low half) replaced by \uFFFD, as browsers'
// encoders do; nullopt when the text holds none (the usual case, found with one scan for
// backslashes). Escaped backslashes are honoured; the text need not be valid JSON.
[[nodiscard]] std::optional<std::string> replace_lone_surrogate_escapes(std::string_view json_text);

// Parses a JSON document; nullopt when it is not valid JSON or not valid UTF-8. Lone
// surrogate escapes are read as U+FFFD (replace_lone_surrogate_escapes).
// Nesting deeper than max_depth is refused too (nlohmann's reader is iterative, but
// dumping and destroying such values is not).
[[nodiscard]] std::optional<Json> parse_json(std::string_view text, int max_depth = 512);

// Encodes as compact JSON: non-ASCII raw, lower-case \u00xx for other control characters.
// Throws std::runtime_error when a text is not valid UTF-8.
[[nodiscard]] std::string dump_json(const Json& value);

// A byte count in megabytes of 1048576 bytes with exactly one decimal ("70.0"), as the
// size messages write it.
[[nodiscard]] std::string megabytes_one_decimal(uint64_t bytes);

}  // namespace mosslet
