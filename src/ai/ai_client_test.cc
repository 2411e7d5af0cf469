/*
 * Tests the summary client from its small text rules up to whole calls. The normalisers, the
 * prompt builder and the address check are called directly, while the request tests run
 * generate_summary against a FakeProvider: they set its answer, make the call, then look at the
 * result and at the requests received. Failures go through failure_of, which turns an
 * AIClientError into its message, so an outcome compares as an optional string: nullopt for
 * success, text for failure.
 */
#include "ai/ai_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdlib.h>

#include "support/fake_provider.h"
#include "support/test_support.h"

namespace mosslet::ai {
namespace {

using mosslet::testing::FakeProvider;
using namespace std::chrono_literals;

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// Counts overlapping matches too, as each search resumes one byte after the last match began: "aa"
// occurs twice in "aaa".
size_t count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The client's failure message, or nullopt when it returned a summary (stored in *summary).
std::optional<std::string> failure_of(const std::function<std::string()>& call, std::string* summary = nullptr) {
  // An exception of another type is not caught and fails the test, so a passing case also shows
  // which type was thrown. *summary is left untouched on failure.
  try {
    std::string s = call();
    if (summary != nullptr) *summary = s;
    return std::nullopt;
  } catch (const AIClientError& e) {
    return std::string(e.what());
  }
}

TEST(AIClientTest, NormalisersFollowTheirRules) {
  struct Case {
    const char* what;
    std::function<std::string(const Json&)> fn;
    Json input;
    std::string expected;
  };
  const std::string def_url(DEFAULT_BASE_URL);
  // Where a default exists, the absent, blank, false and 0 inputs tried here give it. A trailing
  // slash must not hide the URL suffix: "/api/chat/completions/" ends as "/api". The suffix is
  // matched by case and goes once, so a doubled one keeps its first copy.
  const Case cases[] = {
      {"provider trimmed and lower-cased", normalize_provider, " DeepSeek ", "deepseek"},
      {"provider absent", normalize_provider, Json(), "deepseek"},
      {"provider blank", normalize_provider, "   ", "deepseek"},
      {"provider kept otherwise", normalize_provider, "Other", "other"},
      {"key trimmed", normalize_api_key, "  sk-1 \n", "sk-1"},
      {"key number", normalize_api_key, 42, "42"},
      {"base url blank", normalize_base_url, "   ", def_url},
      {"base url null", normalize_base_url, Json(), def_url},
      {"base url suffix and slash", normalize_base_url, "https://h.example/api/chat/completions/", "https://h.example/api"},
      {"base url suffix once", normalize_base_url, "https://h.example/chat/completions/chat/completions",
       "https://h.example/chat/completions"},
      {"base url slashes", normalize_base_url, " http://h.example/v1/// ", "http://h.example/v1"},
      {"base url case kept", normalize_base_url, "HTTPS://H.example/Chat/Completions", "HTTPS://H.example/Chat/Completions"},
      {"model blank", normalize_model, "  ", "deepseek-chat"},
      {"model case kept", normalize_model, " DeepSeek-Chat ", "DeepSeek-Chat"},
      {"model the number 0 (text coercion gives no text)", normalize_model, 0, "deepseek-chat"},
      {"template blank", normalize_prompt_template, " \n\t ", std::string(DEFAULT_SUMMARY_PROMPT_TEMPLATE)},
      {"template false", normalize_prompt_template, false, std::string(DEFAULT_SUMMARY_PROMPT_TEMPLATE)},
      {"template trimmed", normalize_prompt_template, "\n Say {{content}} \n", "Say {{content}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.input), c.expected) << c.what;
}

TEST(AIClientTest, BuildSettingsChecksProviderBeforeKey) {
  // Provider and key are both wrong here, so the message tells which check comes first.
  EXPECT_EQ(failure_of([] { return build_settings("other", "", "", "").provider; }),
            "Unsupported provider: other");
  EXPECT_EQ(failure_of([] { return build_settings(" OpenX ", "k", "", "").provider; }),
            "Unsupported provider: openx");
  EXPECT_EQ(failure_of([] { return build_settings("deepseek", "   ", "", "").provider; }),
            "Missing DeepSeek API key");
  AISettings s = build_settings(Json(), " sk-9 ", "https://h.example/v1/", Json());
  EXPECT_EQ(s.provider, "deepseek");
  EXPECT_EQ(s.api_key, "sk-9");
  EXPECT_EQ(s.base_url, "https://h.example/v1");
  EXPECT_EQ(s.model, "deepseek-chat");
}

TEST(AIClientTest, DefaultTemplateIsThirtyLinesWithItsPunctuation) {
  const std::string_view t = DEFAULT_SUMMARY_PROMPT_TEMPLATE;
  EXPECT_EQ(code_point_length(t), 426u);
  // Thirty lines have 29 breaks because the last line has none. That also lets _build_prompt
  // append its sections after exactly one blank line.
  EXPECT_EQ(count(t, "\n"), 29u);
  EXPECT_NE(t.back(), '\n');
  EXPECT_EQ(count(t, "\u2013"), 3u);  // EN DASH in 100–180, 3–5, 2–4
  EXPECT_EQ(count(t, "\u201C"), 6u);
  EXPECT_EQ(count(t, "\u201D"), 6u);
  // With no placeholder in the default template, title and body both reach the prompt as appended
  // sections, which the "defaults" row of the next test relies on.
  EXPECT_EQ(count(t, "{{"), 0u);
  EXPECT_EQ(t.substr(0, t.find('\n')), "请总结下面的聊天内容。");
  EXPECT_TRUE(t.ends_with("\n如果信息不足可省略此项。"));
}

TEST(AIClientTest, PromptFillsPlaceholdersAndAppendsMissingSections) {
  const std::string def(DEFAULT_SUMMARY_PROMPT_TEMPLATE);
  struct Case {
    const char* what;
    std::string title, content, tmpl, expected;
  };
  // The title is filled in before the body. With title "{{content}}", the template "{{title}} and
  // {{content}}" first becomes "{{content}} and {{content}}" and then "B and B", whereas a
  // "{{title}}" inside the body arrives too late to be replaced. Whether a section is appended
  // depends on the template before filling. The result is trimmed at the end, which is why an
  // empty body leaves "内容：" with no line break after it.
  const Case cases[] = {
      {"defaults", "", "", "", def + "\n\n标题：\nUntitled\n\n内容："},
      {"default template with text", "  T  ", "\n body \n", "", def + "\n\n标题：\nT\n\n内容：\nbody"},
      {"blank template is no template", "T", "B", " \n ", def + "\n\n标题：\nT\n\n内容：\nB"},
      {"both placeholders", "T", "B", "Summary of {{title}}: {{content}}", "Summary of T: B"},
      {"content only", "T", "B", "Summarise: {{content}}", "Summarise: B\n\n标题：\nT"},
      {"title only", "T", "B", "About {{title}}", "About T\n\n内容：\nB"},
      {"every occurrence", "T", "B", "{{title}}/{{title}} {{content}}{{content}}", "T/T BB"},
      {"title brings a content placeholder", "{{content}}", "B", "{{title}} and {{content}}", "B and B"},
      {"body keeps a title placeholder", "T", "see {{title}}", "{{title}}: {{content}}", "T: see {{title}}"},
      {"filled text trimmed", "T", "", "{{content}} x {{title}}", "x T"},
      {"sections judged on the template", "{{title}}", "B", "No placeholders", "No placeholders\n\n标题：\n{{title}}\n\n内容：\nB"},
  };
  for (const auto& c : cases) EXPECT_EQ(_build_prompt(c.title, c.content, c.tmpl), c.expected) << c.what;
}

TEST(AIClientTest, PromptCutsTheBodyAtTwelveThousandCodePoints) {
  // Compared with EXPECT_TRUE so a failure does not print 36 KB.
  const std::string exact = repeat("字", MAX_CONTENT_CHARS);
  // The body is trimmed before it is measured: the three extra whitespace characters do not count,
  // so a body of exactly the limit is kept whole and gets no marker.
  EXPECT_TRUE(_build_prompt("T", "  " + exact + "\n", "{{title}}:{{content}}") == "T:" + exact);
  // One code point over the limit drops the "x" and adds the marker, which comes on top of the
  // limit rather than inside it.
  EXPECT_TRUE(_build_prompt("T", exact + "x", "{{title}}:{{content}}") == "T:" + exact + "\n\n[Truncated]");
  // Cut by code points, never inside a multi-byte character.
  EXPECT_TRUE(_build_prompt("T", "a" + exact, "{{title}}:{{content}}") ==
              "T:a" + repeat("字", MAX_CONTENT_CHARS - 1) + "\n\n[Truncated]");
}

class AIClientRequestTest : public ::testing::Test {
 protected:
  // generate_summary against the fake with key "sk-test" and model "m-1".
  std::optional<std::string> call(std::string* summary = nullptr, RequestLimits limits = {}) {
    return failure_of(
        [&] {
          return generate_summary("Title", "Body", "deepseek", "sk-test", provider_.base_url(), "m-1", "", limits);
        },
        summary);
  }

  FakeProvider provider_;
};

TEST_F(AIClientRequestTest, SendsTheDocumentedRequest) {
  provider_.answer(FakeProvider::summary("\n  The summary.\n\n"));
  std::string summary;
  ASSERT_EQ(failure_of(
                [&] {
                  // Provider, key, title and model carry spaces to show that each is trimmed on
                  // the way. The address already ends in the endpoint path, which is cut off and
                  // added back, so the request goes to "/v1/chat/completions" and not to a doubled
                  // path.
                  return generate_summary(" My title ", "The body", " DeepSeek ", "  sk-secret  ",
                                          provider_.base_url() + "/v1/chat/completions/", " DeepSeek-Chat ",
                                          "Sum {{title}}");
                },
                &summary),
            std::nullopt);
  EXPECT_EQ(summary, "The summary.");

  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/v1/chat/completions");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer sk-secret");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");

  Json body = Json::parse(got[0].body);
  std::vector<std::string> keys;
  // The order counts as well as the names: sorted keys would start with "messages", so Json has to
  // keep insertion order for this to hold.
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "temperature", "messages"}));
  EXPECT_EQ(body["model"], "DeepSeek-Chat");
  EXPECT_NE(got[0].body.find("\"temperature\":0.3"), std::string::npos) << got[0].body;
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0].dump(), Json({{"role", "system"}, {"content", SUMMARY_SYSTEM_MESSAGE}}).dump());
  EXPECT_EQ(body["messages"][1].dump(),
            Json({{"role", "user"}, {"content", "Sum My title\n\n内容：\nThe body"}}).dump());
}

TEST_F(AIClientRequestTest, MapsEveryAnswerToItsOutcome) {
  const std::string html = "<html><body>Bad gateway</body></html>";
  struct Case {
    const char* what;
    FakeProvider::Answer answer;
    std::string expected;  // the error message, or "=summary" for a success
  };
  // For an error status the message comes from error.message, then from error itself when it is a
  // plain value, then from the outer message, and last from the status number:
  // {"error":{"code":1},"message":"outer"} gives "outer". null counts as absent, but false gives
  // "false". In the charset row the lone byte 0xE9 is not valid UTF-8, so the answer has to be
  // converted from ISO-8859-1 before it is parsed.
  const Case cases[] = {
      {"401 error object", {401, R"({"error":{"message":" Authentication Fails ","type":"auth"}})"}, "Authentication Fails"},
      {"400 error text", {400, R"({"error":"  bad request text "})"}, "bad request text"},
      {"400 message", {400, R"({"message":"plain message"})"}, "plain message"},
      {"400 empty object", {400, "{}"}, "DeepSeek request failed with status 400"},
      {"error object without message falls back", {422, R"({"error":{"code":1},"message":"outer"})"}, "outer"},
      {"error number", {429, R"({"error":42})"}, "42"},
      {"error false is still a value", {400, R"({"error":false})"}, "false"},
      {"error null", {500, R"({"error":null})"}, "DeepSeek request failed with status 500"},
      {"error status with array", {503, "[1,2]"}, "DeepSeek request failed with status 503"},
      {"502 html", {502, html, "text/html"}, "DeepSeek returned non-JSON response (502)"},
      {"200 empty body", {200, ""}, "DeepSeek returned non-JSON response (200)"},
      {"200 no choices", {200, R"({"id":"x"})"}, "DeepSeek response did not include choices"},
      {"200 empty choices", {200, R"({"choices":[]})"}, "DeepSeek response did not include choices"},
      {"200 choices not array", {200, R"({"choices":{"0":1}})"}, "DeepSeek response did not include choices"},
      {"200 array answer", {200, "[]"}, "DeepSeek response did not include choices"},
      {"null content", {200, R"({"choices":[{"message":{"content":null}}]})"}, "DeepSeek response was empty"},
      {"blank content", {200, R"({"choices":[{"message":{"content":" \n\t "}}]})"}, "DeepSeek response was empty"},
      {"no message", {200, R"({"choices":[{}]})"}, "DeepSeek response was empty"},
      {"choice not object", {200, R"({"choices":["text"]})"}, "DeepSeek response was empty"},
      {"message not object", {200, R"({"choices":[{"message":"text"}]})"}, "DeepSeek response was empty"},
      {"usable choices beat an error key", {200, R"({"error":"x","choices":[{"message":{"content":"ok"}}]})"},
       "=ok"},
      {"number content", {200, R"({"choices":[{"message":{"content":7}}]})"}, "=7"},
      {"declared charset", {200, "{\"choices\":[{\"message\":{\"content\":\"caf\xE9\"}}]}", "application/json; charset=ISO-8859-1"},
       "=caf\u00E9"},
  };
  for (const auto& c : cases) {
    // The provider is shared by all rows, so each row replaces the answer before its call; the
    // fresh summary string keeps a result from an earlier row from passing.
    provider_.answer(c.answer);
    std::string summary;
    std::optional<std::string> failure = call(&summary);
    if (c.expected.starts_with("=")) {
      EXPECT_EQ(failure, std::nullopt) << c.what;
      EXPECT_EQ(summary, c.expected.substr(1)) << c.what;
    } else {
      EXPECT_EQ(failure, c.expected) << c.what;
    }
  }
  EXPECT_EQ(provider_.received().size(), std::size(cases));  // one request each, no retry
}

TEST_F(AIClientRequestTest, SettingsErrorsSendNothing) {
  EXPECT_EQ(failure_of([&] { return generate_summary("T", "B", "other", "k", provider_.base_url(), "", ""); }),
            "Unsupported provider: other");
  EXPECT_EQ(failure_of([&] { return generate_summary("T", "B", "", "  ", provider_.base_url(), "", ""); }),
            "Missing DeepSeek API key");
  EXPECT_TRUE(provider_.received().empty());
}

TEST_F(AIClientRequestTest, FollowsRedirectsWithTheBody) {
  // 307 asks for the same method and body at the new address; after a 302 libcurl would by default
  // go on with a GET and no body. The client adds the endpoint path to "/old", which gives the
  // first address here.
  provider_.answer_at("/old/chat/completions", {307, "", "text/plain", "/new/chat/completions"});
  provider_.answer_at("/new/chat/completions", FakeProvider::summary("moved"));
  std::string summary;
  EXPECT_EQ(failure_of([&] { return generate_summary("T", "B", "", "k", provider_.base_url() + "/old", "", ""); },
                       &summary),
            std::nullopt);
  EXPECT_EQ(summary, "moved");
  auto got = provider_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].body, got[0].body);
}

TEST_F(AIClientRequestTest, TransportFailuresAreReported) {
  const int closed = mosslet::testing::free_port();
  // Three ways to fail before any answer: a port where nothing listens, a scheme other than http
  // or https, and text that is no URL. The explicit std::string gives the list elements one type,
  // which the loop needs.
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(closed), std::string("file:///etc"),
                                  std::string("not a url")}) {
    auto failure = failure_of([&] { return generate_summary("T", "B", "", "k", base, "", ""); });
    ASSERT_TRUE(failure.has_value()) << base;
    EXPECT_TRUE(failure->starts_with("DeepSeek request failed: ")) << *failure;
    EXPECT_GT(failure->size(), std::string("DeepSeek request failed: ").size()) << *failure;
  }
}

TEST_F(AIClientRequestTest, SilentProviderFailsAfterTheWaitLimit) {
  provider_.hold();
  const auto start = std::chrono::steady_clock::now();
  auto failure = call(nullptr, RequestLimits{5000ms, 1000ms});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(*failure, "DeepSeek request failed: no data for 1000 ms");
  // libcurl calls the progress check about once a second, so the silence may be noticed up to a
  // second late: near 2 s for a 1 s limit. The bound of 3 s leaves room for that.
  EXPECT_LT(waited, 3s);
  EXPECT_EQ(provider_.received().size(), 1u);
}

// One byte every 1.5 s against a 3 s limit: an average-speed check of one byte per second
// over the limit (libcurl's low-speed limit) gives up after about nine seconds, yet the
// provider is never silent for the limit.
TEST_F(AIClientRequestTest, TricklingAnswerCompletes) {
  FakeProvider::Answer slow = FakeProvider::summary("Trickled.");
  // Seven bytes at 1.5 s intervals take about ten seconds, yet no gap reaches 3 s. The total limit
  // stays at its default, which has to be longer than that.
  slow.trickle_bytes = 7;
  slow.trickle_every = 1500ms;
  provider_.answer(slow);
  std::string summary;
  EXPECT_EQ(call(&summary, RequestLimits{5000ms, 3000ms}), std::nullopt);
  EXPECT_EQ(summary, "Trickled.");
}

TEST_F(AIClientRequestTest, WholeCallIsBoundedEvenWhileDataKeepsComing) {
  FakeProvider::Answer slow = FakeProvider::summary("Never finished.");
  // Twenty bytes at 300 ms intervals would take 6 s. The gaps stay far below the 2 s silence
  // limit, so the third limit, 1.5 s for the whole call, is what has to end it.
  slow.trickle_bytes = 20;
  slow.trickle_every = 300ms;
  provider_.answer(slow);
  const auto start = std::chrono::steady_clock::now();
  auto failure = call(nullptr, RequestLimits{5000ms, 2000ms, 1500ms});
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("DeepSeek request failed: ")) << *failure;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// A body of exactly n bytes that is a valid answer.
std::string answer_of_size(size_t n) {
  const std::string head = R"({"choices":[{"message":{"content":"ok"}}],"pad":")";
  const std::string tail = "\"}";
  // head and tail take 49 and 2 bytes, so n = 100 gets 49 bytes of padding. n must be at least 51,
  // as the unsigned subtraction would wrap below that.
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST_F(AIClientRequestTest, AnswerIsReadUpToEightMebibytes) {
  // The limit itself is still accepted and one byte more is refused, so the comparison in the
  // reader must be strict.
  provider_.answer({200, answer_of_size(MAX_ANSWER_BYTES)});
  std::string summary;
  EXPECT_EQ(call(&summary), std::nullopt);
  EXPECT_EQ(summary, "ok");

  provider_.answer({200, answer_of_size(MAX_ANSWER_BYTES + 1)});
  EXPECT_EQ(call(), "DeepSeek request failed: answer too large");
  // The size limit comes before the status and the content type: an oversized 500 page is reported
  // as too large, not by its status.
  provider_.answer({500, std::string(MAX_ANSWER_BYTES + 4096, ' '), "text/plain"});
  EXPECT_EQ(call(), "DeepSeek request failed: answer too large");
}

TEST(AIClientAddressTest, KeyTravelsOnlyOverHttpsOrToAllowedPlainHosts) {
  struct Case {
    const char* base_url;
    const char* plain_hosts;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.com", "", true},
      {"HTTPS://api.example.com/v1", "", true},
      {"http://127.0.0.1:9000", "", true},
      {"http://127.8.9.10", "", true},
      {"http://localhost:11434/v1", "", true},
      {"http://[::1]:9000", "", true},
      {"http://[::ffff:127.0.0.1]:9000", "", true},
      {"http://api.example.com", "", false},
      {"http://192.168.1.20:8000", "", false},
      {"http://0.0.0.0:9000", "", false},
      {"http://127.0.0.1.example.com", "", false},
      {"http://127.0.0.1:80@api.example.com", "", false},
      {"http://localhost.example.com", "", false},
      {"http://192.168.1.20:8000", " 10.0.0.2 , 192.168.1.20 ", true},
      {"http://Model-Box.lan:8000/v1", "model-box.lan", true},
      {"http://[fd00::5]:8000", "[fd00::5]", true},
      {"http://[fd00::5]:8000", "fd00::5", true},
      {"http://model-box.lan.evil.example", "model-box.lan", false},
      {"api.example.com", "", false},
      {"127.0.0.1:9000", "127.0.0.1", false},
      {"ftp://127.0.0.1", "", false},
      {"file:///etc/passwd", "", false},
      {"//api.example.com", "", false},
      {"https://", "", false},
  };
  for (const auto& c : cases) {
    auto failure = failure_of([&] {
      _check_base_url(c.base_url, c.plain_hosts);
      return std::string();
    });
    EXPECT_EQ(!failure.has_value(), c.allowed) << c.base_url << " with [" << c.plain_hosts << "]: "
                                               << failure.value_or("allowed");
    if (failure) {
      EXPECT_TRUE(failure->starts_with("DeepSeek request failed: ")) << *failure;
    }
  }
}

TEST_F(AIClientRequestTest, RefusedAddressesSendNothing) {
  provider_.answer(FakeProvider::summary("sent"));
  // 0.0.0.0 reaches this machine's services on Linux, but is no loopback name: the key
  // goes there only once the user lists it.
  const std::string wildcard = "http://0.0.0.0:" + std::to_string(provider_.port());
  const std::string no_scheme = "127.0.0.1:" + std::to_string(provider_.port());
  ::unsetenv(PLAIN_HTTP_HOSTS_ENV);
  for (const std::string& base : {wildcard, no_scheme}) {
    auto failure = failure_of([&] { return generate_summary("T", "B", "", "sk-test", base, "", ""); });
    ASSERT_TRUE(failure.has_value()) << base;
    EXPECT_TRUE(failure->starts_with("DeepSeek request failed: ")) << *failure;
  }
  EXPECT_TRUE(provider_.received().empty());

  ::setenv(PLAIN_HTTP_HOSTS_ENV, "0.0.0.0", 1);
  std::string summary;
  // The same address now passes within the same process, so the list has to be read again for a
  // later call rather than kept from the first.
  EXPECT_EQ(failure_of([&] { return generate_summary("T", "B", "", "sk-test", wildcard, "", ""); }, &summary),
            std::nullopt);
  ::unsetenv(PLAIN_HTTP_HOSTS_ENV);
  // The variable is cleared before these checks, since a failing ASSERT returns at once and would
  // leave it set for later tests.
  EXPECT_EQ(summary, "sent");
  ASSERT_EQ(provider_.received().size(), 1u);
  EXPECT_EQ(provider_.received()[0].header("Authorization"), "Bearer sk-test");
}

TEST_F(AIClientRequestTest, KeyNeverAppearsInAnError) {
  provider_.answer({401, R"({"error":{"message":"Invalid key sk-test, check it"}})"});
  auto failure = call();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->find("sk-test"), std::string::npos) << *failure;
  EXPECT_EQ(*failure, "Invalid key ***, check it");
}

}  // namespace
}  // namespace mosslet::ai
