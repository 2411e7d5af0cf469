#pragma once
// Chat-completions summary client: turns one note (title and Markdown body) into a short
// plain-text summary with one HTTP call to the provider. It knows one provider and
// refuses any other, holds no state and never touches the note log; the caller hands over
// the settings with every call and stores the result itself.
//
// Thread rule: every function is safe from any thread; calls share nothing.

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ai/ai_text.h"

namespace mosslet::ai {

inline constexpr std::string_view DEFAULT_PROVIDER = "deepseek";
// The provider's public API base address (scheme and host, no path).
inline constexpr std::string_view DEFAULT_BASE_URL = "https://api.deepseek.com";
inline constexpr std::string_view DEFAULT_MODEL = "deepseek-chat";
// Seconds, for connecting and for each wait for data (not for the call as a whole).
inline constexpr long REQUEST_TIMEOUT = 60;
// Code points of note body sent at most.
inline constexpr size_t MAX_CONTENT_CHARS = 12000;
inline constexpr std::string_view TITLE_PLACEHOLDER = "{{title}}";
inline constexpr std::string_view CONTENT_PLACEHOLDER = "{{content}}";

// 30 lines joined by LF, 426 code points, neither placeholder.
inline constexpr std::string_view DEFAULT_SUMMARY_PROMPT_TEMPLATE =
    "请总结下面的聊天内容。\n"
    "\n"
    "注意：\n"
    "- 以下要求仅作为生成约束，不得出现在输出中\n"
    "- 不要输出“总体要求”“要求”“示例输出”等说明文字\n"
    "- 输出纯文本，不使用 Markdown，不要加粗，不要代码块，不要多余缩进\n"
    "- 用户输入是什么语言，输出总结就保持什么语言，不要切换语言\n"
    "- 只保留关键信息，不复述对话过程\n"
    "- 总字数尽量控制在 100–180 字，最多不超过 220 字\n"
    "- 如果某一项信息不足，直接省略该项，不要写“无”\n"
    "\n"
    "请严格按下面结构输出：\n"
    "\n"
    "1. 对话主题\n"
    "用 1 句话概括整段对话的核心主题。\n"
    "\n"
    "2. 关键词\n"
    "提取 3–5 个关键词，用逗号分隔。\n"
    "\n"
    "3. 核心结论\n"
    "列出 2–4 条最终结论或明确判断。\n"
    "\n"
    "4. 技术方案 / 方法\n"
    "整理对话中提到的关键实现方法、配置步骤或操作路径。\n"
    "如果信息不足可省略此项。\n"
    "\n"
    "5. 待跟进事项\n"
    "合并“未解决问题”和“下一步行动”。\n"
    "只写仍需确认的问题、风险点或下一步动作。\n"
    "如果信息不足可省略此项。";

// Sent unchanged as the system message of every call.
inline constexpr std::string_view SUMMARY_SYSTEM_MESSAGE =
    "You summarize long conversations and mosslet notes. Follow the user's requested "
    "structure exactly. The summary language must follow the main language of the input "
    "content, and you must not switch languages unless the input itself is mixed. Never "
    "restate the instructions or requirements.";

// The normalised settings of one call.
struct AISettings {
  std::string provider;  // always "deepseek" once validated
  std::string api_key;   // trimmed, never empty once validated
  std::string base_url;  // no trailing "/" and no trailing "/chat/completions"
  std::string model;
};

// The one failure the client reports; what() is the message shown to the user. It never
// holds the API key of the call.
class AIClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Normalisers. Each takes any JSON value (null for absent) and applies text coercion
// first, so absent, null and empty all count as empty text.
// Empty or blank gives "deepseek"; otherwise trimmed and lower-cased.
[[nodiscard]] std::string normalize_provider(const Json& value);
// Trimmed.
[[nodiscard]] std::string normalize_api_key(const Json& value);
// Empty or blank gives DEFAULT_BASE_URL; otherwise trimmed, every trailing "/" removed,
// then one trailing "/chat/completions" removed.
[[nodiscard]] std::string normalize_base_url(const Json& value);
// Empty or blank gives "deepseek-chat"; otherwise trimmed, letter case kept.
[[nodiscard]] std::string normalize_model(const Json& value);
// Trimmed; empty gives DEFAULT_SUMMARY_PROMPT_TEMPLATE.
[[nodiscard]] std::string normalize_prompt_template(const Json& value);

// Normalises the four values. Throws AIClientError "Unsupported provider: {provider}"
// for any provider but "deepseek" (checked first), then "Missing DeepSeek API key".
[[nodiscard]] AISettings build_settings(const Json& provider, const Json& api_key,
                                        const Json& base_url, const Json& model);

// The user message: the template (normalised) with "{{title}}" and then "{{content}}"
// filled in, followed by a "标题：" and/or "内容：" section for each placeholder the
// template lacks. The title is trimmed ("Untitled" when empty); the body is trimmed and
// cut to MAX_CONTENT_CHARS code points plus "\n\n[Truncated]".
[[nodiscard]] std::string _build_prompt(std::string_view title, std::string_view content,
                                        const Json& prompt_template = Json(""));

// Seconds a whole call may take at most, redirects included, however steadily the
// provider keeps sending: a summary request never holds its caller longer.
inline constexpr long CALL_TIME_BOUND = 180;
// Bytes of the provider's answer read at most; beyond it the call fails with
// "DeepSeek request failed: answer too large".
inline constexpr size_t MAX_ANSWER_BYTES = size_t{8} << 20;
// Comma-separated hosts (names or IP addresses) that may get the key over plain http://
// besides this machine's own loopback addresses: a model server on the home network.
inline constexpr const char* PLAIN_HTTP_HOSTS_ENV = "MOSSLET_AI_PLAIN_HTTP_HOSTS";

// Time limits of the provider call.
struct RequestLimits {
  std::chrono::milliseconds connect{REQUEST_TIMEOUT * 1000};
  // The call fails when nothing has arrived for this long: the time since the last byte,
  // so an answer that trickles in slowly but steadily completes.
  std::chrono::milliseconds wait{REQUEST_TIMEOUT * 1000};
  std::chrono::milliseconds total{CALL_TIME_BOUND * 1000};
};

// Whether the key may travel to base_url (normalised): only over https://, or over
// plain http:// to a loopback host ("localhost", 127.0.0.0/8, ::1, ::ffff:127.x.x.x) or
// to a host listed in plain_http_hosts (the value of MOSSLET_AI_PLAIN_HTTP_HOSTS). Throws
// AIClientError "DeepSeek request failed: {reason}" otherwise, also for an address
// without an http:// or https:// scheme. Sends nothing.
void _check_base_url(const std::string& base_url, const std::string& plain_http_hosts);

// One chat-completions call: POST {base_url}/chat/completions with the bearer key and a
// body of model, temperature 0.3 and the system and user messages, once _check_base_url
// (with the environment's MOSSLET_AI_PLAIN_HTTP_HOSTS) has allowed the address. Redirects
// are followed (at most 30; only http and https; libcurl drops the key when one leads to
// another host, port or scheme), certificates are verified, the answer is read up to
// MAX_ANSWER_BYTES, nothing is retried. Blocks the calling thread until the answer is read or a limit passes; the
// caller must hold no lock. Returns the trimmed summary, never empty. Throws
// AIClientError with the messages of build_settings, then "DeepSeek request failed:
// {reason}", "DeepSeek returned non-JSON response ({status})", the provider's error
// message or "DeepSeek request failed with status {status}", "DeepSeek response did not
// include choices" and "DeepSeek response was empty", in that order of checks.
[[nodiscard]] std::string generate_summary(std::string_view title, std::string_view content,
                                           const Json& provider, const Json& api_key,
                                           const Json& base_url, const Json& model,
                                           const Json& prompt_template = Json(""),
                                           const RequestLimits& limits = {});

}  // namespace mosslet::ai
