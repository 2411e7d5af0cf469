/*
 * Feeds hand-made strings to parse_json and is_valid_utf8 and checks which they refuse; a refused
 * body must come back as an empty optional, not as an exception or a crash.
 */
#include "store/text.h"

#include <gtest/gtest.h>

namespace mosslet {
namespace {

TEST(TextTest, HostileJsonBodiesAreRefusedNotCrashed) {
  // Both deep inputs are balanced, so only their depth gives a reason to refuse them.
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(50000, '}');
    return s;
  }();
  const std::string refused[] = {
      "",
      "{",
      "not json",
      "{\"content\":\"\xff\xfe\"}",
      "{\"content\":\"\\ud800\"}",
      "{\"content\":\"\\udc00x\"}",
      "{\"n\":1e400}",
      deep_array,
      deep_object,
  };
  for (const auto& body : refused) EXPECT_FALSE(parse_json(body).has_value()) << body.substr(0, 40);
  // Too large for 64 bits, yet accepted as a float; 1e400 above is beyond a double and refused.
  auto big = parse_json("{\"n\":123456789012345678901234567890}");
  ASSERT_TRUE(big.has_value());
  EXPECT_TRUE((*big)["n"].is_number_float());
  auto pair = parse_json("{\"e\":\"\\ud83d\\ude00\"}");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ((*pair)["e"], "😀");
}

TEST(TextTest, Utf8Validation) {
  // The false cases: an overlong NUL, surrogate U+D800, U+110000 (past the last code point), a
  // cut-off sequence, and a lone continuation byte.
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},           {"中文😀", true},         {"\xc0\x80", false},
      {"\xed\xa0\x80", false},   {"\xf4\x90\x80\x80", false}, {"\xe4\xb8", false},
      {"\x80", false},
  };
  for (const auto& [s, ok] : cases) EXPECT_EQ(is_valid_utf8(s), ok);
}

}  // namespace
}  // namespace mosslet
