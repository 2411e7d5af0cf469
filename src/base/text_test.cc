#include "base/text.h"

#include <gtest/gtest.h>

namespace mosslet {
namespace {

TEST(TextTest, HostileJsonBodiesAreRefusedNotCrashed) {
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
      "{\"n\":1e400}",
      deep_array,
      deep_object,
  };
  for (const auto& body : refused) EXPECT_FALSE(parse_json(body).has_value()) << body.substr(0, 40);
  auto big = parse_json("{\"n\":123456789012345678901234567890}");
  ASSERT_TRUE(big.has_value());
  EXPECT_TRUE((*big)["n"].is_number_float());
  auto pair = parse_json("{\"e\":\"\\ud83d\\ude00\"}");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ((*pair)["e"], "😀");
}

// A browser that cuts a selection inside an emoji sends half a surrogate pair; the body is
// read with U+FFFD in its place, as browsers' own encoders do, and the rest is kept.
TEST(TextTest, LoneSurrogateEscapesReadAsReplacementCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(["\ud83d"])", "\\uFFFD"},
      {R"(["a\uDE00b"])", "a\\uFFFDb"},
      {R"(["\ud83d\ude00"])", "😀"},
      {R"(["\ud83d\ud83d\ude00"])", "\\uFFFD😀"},
      {R"(["\ude00\ud83d"])", "\\uFFFD\\uFFFD"},
      {R"(["\ud83dx\ude00"])", "\\uFFFDx\\uFFFD"},
      {R"(["\ud83d\n"])", "\\uFFFD\\n"},
      {R"(["\ud83d\u0041"])", "\\uFFFDA"},
      {R"(["\\ud83d"])", "\\\\ud83d"},
      {R"(["\\\ud83d"])", "\\\\\\uFFFD"},
      {R"(["\u00d8\uD7FF\uE000"])", "Ø\\uD7FF\\uE000"},
      {R"(["😀 plain"])", "😀 plain"},
  };
  for (const auto& [body, expected_json_text] : cases) {
    auto parsed = parse_json(body);
    ASSERT_TRUE(parsed.has_value()) << body;
    auto expected = parse_json("[\"" + expected_json_text + "\"]");
    ASSERT_TRUE(expected.has_value()) << expected_json_text;
    EXPECT_EQ(*parsed, *expected) << body;
    EXPECT_TRUE(is_valid_utf8((*parsed)[0].get<std::string>())) << body;
  }
  // Nothing to replace: no copy is made.
  EXPECT_FALSE(replace_lone_surrogate_escapes(R"({"a":"\ud83d\ude00 \\ud800 \n"})").has_value());
  // A cut-off escape at the very end is left to the JSON reader, which refuses it.
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\ud83d\ud)"), std::string(R"("\uFFFD\ud)"));
  EXPECT_FALSE(parse_json(R"(["\ud83d\ud"])").has_value());
}

TEST(TextTest, Utf8Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},           {"中文😀", true},         {"\xc0\x80", false},
      {"\xed\xa0\x80", false},   {"\xf4\x90\x80\x80", false}, {"\xe4\xb8", false},
      {"\x80", false},
  };
  for (const auto& [s, ok] : cases) EXPECT_EQ(is_valid_utf8(s), ok);
}

}  // namespace
}  // namespace mosslet
