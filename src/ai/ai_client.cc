// Notes: the client is stateless. generate_summary validates the settings, builds the
// user message and the request body, makes one POST through http_post and reads the
// answer in a fixed order of checks (transport, JSON, error status, choices, content);
// the first check that fails decides the message. Messages never carry the API key:
// where a message quotes outside text (the provider's error, the transport's reason),
// the key is masked in it.

#include "ai/ai_client.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ai/http_post.h"

namespace mosslet::ai {

namespace {

// Added to the base URL by summary_of and cut off again by normalize_base_url, so a user may paste
// either the base address or the full endpoint and the path still appears once.
constexpr std::string_view CHAT_COMPLETIONS_PATH = "/chat/completions";
constexpr std::string_view TRUNCATION_MARK = "\n\n[Truncated]";
// The parser reports the outermost container at depth 0, so 512 nested arrays or objects pass and
// the 513th is refused.
constexpr int MAX_ANSWER_DEPTH = 512;
constexpr double TEMPERATURE = 0.3;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The charset parameter of a Content-Type value, lower-case and unquoted; empty when none.
std::string declared_charset(const std::string& content_type) {
  // Lower-casing the whole value lets any spelling of the parameter match: `text/html;
  // Charset="GBK"` gives gbk.
  const std::string lower = ascii_lower(content_type);
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // 8 is the length of "charset=". Later parameters are cut at the ';' before trimming, so that
  // the quotes, if any, end up as the first and last characters.
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The body as UTF-8: unchanged unless the answer declares another known charset.
// nullopt when it does and the bytes do not convert.
std::optional<std::string> body_as_utf8(const std::string& body, const std::string& content_type) {
  const std::string charset = declared_charset(content_type);
  // UTF-8 bytes are not checked here; malformed ones make the JSON parser fail later.
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return body;
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // A charset name iconv does not know is not an error: the raw bytes go on to the parser, which
  // decides.
  if (cd == reinterpret_cast<iconv_t>(-1)) return body;
  std::string out;
  std::vector<char> buf(4096);
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  bool ok = true;
  // Each pass fills at most one 4096-byte buffer, and iconv advances in and in_left itself. E2BIG
  // only means the buffer is full, so the loop goes on; an invalid sequence, or one cut off at the
  // end of the body, stops it.
  while (in_left > 0) {
    char* o = buf.data();
    size_t o_left = buf.size();
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before the result is tested, because a pass that ends in E2BIG has still produced
    // valid output.
    out.append(buf.data(), buf.size() - o_left);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

// Parses without letting a parser exception out: malformed text and too deep nesting both give
// nullopt, which summary_of reports as a non-JSON response.
std::optional<Json> parse_answer(const std::string& text) {
  bool too_deep = false;
  Json::parser_callback_t guard = [&](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= MAX_ANSWER_DEPTH) {
      too_deep = true;
    }
    // Returning false only discards the value while parsing carries on, so the flag stays set to
    // drop everything after it and is tested again once parse returns.
    return !too_deep;
  };
  try {
    Json value = Json::parse(text, guard, /*allow_exceptions=*/true);
    if (too_deep) return std::nullopt;
    return value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The result points into object and is valid only as long as that lives. A member holding JSON
// null gives a non-null pointer, so callers that care test is_null themselves.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The provider's own message in an error answer, or empty.
std::string provider_error_message(const Json& answer) {
  if (!answer.is_object()) return {};
  std::string message;
  // Accepts three shapes: {"error":{"message":"x"}}, {"error":"x"} and {"message":"x"}. The last
  // is also the fallback when error is there but yields blank text.
  if (const Json* error = member(answer, "error"); error != nullptr && !error->is_null()) {
    if (error->is_object()) {
      const Json* inner = member(*error, "message");
      message = trim(inner == nullptr ? std::string() : coerce_text(*inner));
    } else {
      message = trim(text_form(*error));
    }
  }
  if (message.empty()) {
    if (const Json* top = member(answer, "message")) message = trim(coerce_text(*top));
  }
  return message;
}

// Reads only the first choice. A missing or oddly typed message or content leaves the text empty,
// so those cases all end in the "empty" error rather than a JSON type exception.
std::string summary_from_answer(const Json& answer) {
  const Json* choices = member(answer, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) {
    throw AIClientError("DeepSeek response did not include choices");
  }
  std::string content;
  const Json& first = choices->front();
  if (first.is_object()) {
    const Json* message = member(first, "message");
    if (message == nullptr || message->is_object()) {
      const Json* text = message == nullptr ? nullptr : member(*message, "content");
      if (text != nullptr) content = coerce_text(*text);
    }
  }
  std::string summary = trim(content);
  if (summary.empty()) throw AIClientError("DeepSeek response was empty");
  return summary;
}

std::string request_body(const AISettings& settings, const std::string& user_message) {
  Json system = Json::object();
  system["role"] = "system";
  system["content"] = SUMMARY_SYSTEM_MESSAGE;
  Json user = Json::object();
  user["role"] = "user";
  user["content"] = user_message;
  Json body = Json::object();
  body["model"] = settings.model;
  body["temperature"] = TEMPERATURE;
  body["messages"] = Json::array({std::move(system), std::move(user)});
  // Compact output with non-ASCII text left unescaped. The replace handler turns invalid UTF-8 in
  // a note into U+FFFD; the default handler would throw instead.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Text that came from outside (the provider's answer, the transport's reason) with the
// key masked, in case it echoes it.
std::string masked(std::string text, const std::string& api_key) {
  return api_key.empty() ? text : replace_all(text, api_key, "***");
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // inet_pton takes no brackets, while an IPv6 host in a URL is written with them.
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string without_brackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_listed(const std::string& host, const std::string& list) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string entry = without_brackets(ascii_lower(trim(std::string_view(list).substr(start, comma - start))));
    // Empty entries, from an empty list or a doubled comma, are skipped so that they can never
    // match.
    if (!entry.empty() && entry == without_brackets(host)) return true;
    start = comma + 1;
  }
  return false;
}

std::string summary_of(std::string_view title, std::string_view content, const AISettings& settings,
                       const Json& prompt_template, const RequestLimits& limits) {
  const char* plain_hosts = std::getenv(PLAIN_HTTP_HOSTS_ENV);
  // Must come before http_post, since the request carries the key in its Authorization header.
  _check_base_url(settings.base_url, plain_hosts == nullptr ? "" : plain_hosts);
  const std::string body = request_body(settings, _build_prompt(title, content, prompt_template));
  HttpAnswer answer;
  try {
    answer = http_post(settings.base_url + std::string(CHAT_COMPLETIONS_PATH),
                       {"Authorization: Bearer " + settings.api_key, "Content-Type: application/json"},
                       body, TransferLimits{limits.connect, limits.wait, limits.total, MAX_ANSWER_BYTES});
  } catch (const TransportError& e) {
    throw AIClientError("DeepSeek request failed: " + masked(e.what(), settings.api_key));
  }
  std::optional<Json> parsed;
  // A failed charset conversion leaves parsed empty, so it shares the non-JSON error with a failed
  // parse.
  if (auto text = body_as_utf8(answer.body, answer.content_type)) parsed = parse_answer(*text);
  // Comes before the status test, so an HTML error page with status 502 is reported as non-JSON
  // (502).
  if (!parsed) {
    throw AIClientError("DeepSeek returned non-JSON response (" + std::to_string(answer.status) + ")");
  }
  if (answer.status >= 400) {
    std::string message = masked(provider_error_message(*parsed), settings.api_key);
    if (message.empty()) message = "DeepSeek request failed with status " + std::to_string(answer.status);
    throw AIClientError(message);
  }
  return summary_from_answer(*parsed);
}

}  // namespace

void _check_base_url(const std::string& base_url, const std::string& plain_http_hosts) {
  const std::string lower = ascii_lower(base_url);
  const bool https = lower.starts_with("https://");
  if (!https && !lower.starts_with("http://")) {
    throw AIClientError("DeepSeek request failed: the base URL must begin with http:// or https://");
  }
  std::optional<UrlParts> parts = parse_url(base_url);
  if (!parts || parts->host.empty()) throw AIClientError("DeepSeek request failed: the base URL is not valid");
  // https skips the host rules, but only after the URL has parsed and shown a host.
  if (https) return;
  if (is_loopback_host(parts->host) || is_listed(parts->host, plain_http_hosts)) return;
  throw AIClientError(
      "DeepSeek request failed: the key is sent over plain http:// only to this computer or to a host "
      "listed in " + std::string(PLAIN_HTTP_HOSTS_ENV) + "; use https://");
}

std::string normalize_provider(const Json& value) {
  std::string provider = ascii_lower(trim(coerce_text(value)));
  return provider.empty() ? std::string(DEFAULT_PROVIDER) : provider;
}

std::string normalize_api_key(const Json& value) { return trim(coerce_text(value)); }

std::string normalize_base_url(const Json& value) {
  std::string url = trim(coerce_text(value));
  if (url.empty()) return std::string(DEFAULT_BASE_URL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (ends_with(url, CHAT_COMPLETIONS_PATH)) url.resize(url.size() - CHAT_COMPLETIONS_PATH.size());
  return url;
}

std::string normalize_model(const Json& value) {
  std::string model = trim(coerce_text(value));
  return model.empty() ? std::string(DEFAULT_MODEL) : model;
}

std::string normalize_prompt_template(const Json& value) {
  std::string tmpl = trim(coerce_text(value));
  return tmpl.empty() ? std::string(DEFAULT_SUMMARY_PROMPT_TEMPLATE) : tmpl;
}

AISettings build_settings(const Json& provider, const Json& api_key, const Json& base_url,
                          const Json& model) {
  // Filled by position, and all four fields are strings, so a changed order in AISettings would
  // still compile but mix up the values.
  AISettings settings{normalize_provider(provider), normalize_api_key(api_key),
                      normalize_base_url(base_url), normalize_model(model)};
  if (settings.provider != DEFAULT_PROVIDER) {
    throw AIClientError("Unsupported provider: " + settings.provider);
  }
  if (settings.api_key.empty()) throw AIClientError("Missing DeepSeek API key");
  return settings;
}

std::string _build_prompt(std::string_view title, std::string_view content, const Json& prompt_template) {
  std::string safe_title = trim(title);
  if (safe_title.empty()) safe_title = "Untitled";
  std::string body = trim(content);
  // Counted in code points, so the cut never splits a multi-byte character. The mark comes on top
  // of the limit: 12001 code points become 12000 plus the mark's 13.
  if (code_point_length(body) > MAX_CONTENT_CHARS) {
    body = take_code_points(body, MAX_CONTENT_CHARS) + std::string(TRUNCATION_MARK);
  }
  const std::string tmpl = normalize_prompt_template(prompt_template);
  // The body goes in last, so a "{{title}}" written inside a note stays as it is.
  std::string message =
      trim(replace_all(replace_all(tmpl, TITLE_PLACEHOLDER, safe_title), CONTENT_PLACEHOLDER, body));

  std::vector<std::string> sections;
  // Looks in the template, not in the filled message, where the note's own text could contain a
  // placeholder. The template "Sum up" thus gives "Sum up", the title section and the body
  // section, with blank lines between them.
  if (tmpl.find(TITLE_PLACEHOLDER) == std::string::npos) sections.push_back("标题：\n" + safe_title);
  if (tmpl.find(CONTENT_PLACEHOLDER) == std::string::npos) sections.push_back("内容：\n" + body);
  if (!sections.empty()) {
    message += "\n\n" + sections.front();
    for (size_t i = 1; i < sections.size(); ++i) message += "\n\n" + sections[i];
  }
  // Trimmed again because an empty body would leave its section heading with a trailing line
  // break.
  return trim(message);
}

std::string generate_summary(std::string_view title, std::string_view content, const Json& provider,
                             const Json& api_key, const Json& base_url, const Json& model,
                             const Json& prompt_template, const RequestLimits& limits) {
  // build_settings runs while the arguments are evaluated, so a wrong provider or missing key
  // throws before the address check and any network traffic.
  return summary_of(title, content, build_settings(provider, api_key, base_url, model), prompt_template,
                    limits);
}

}  // namespace mosslet::ai
