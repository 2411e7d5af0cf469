#pragma once
// Pieces of the summary endpoints (summaries.cc) that tests reach directly: the settings
// of a generated summary (server-side configuration from env_file.h) and the persist step.

#include <string>

#include "service/http/handler.h"
#include "ai/ai_client.h"
#include "service/notes/env_file.h"
#include "service/http/service.h"

namespace mosslet {

// Environment variables of the server-side AI key.
inline constexpr const char* ENV_AI_API_KEY = "MOSSLET_PRO_DEEPSEEK_API_KEY";
inline constexpr const char* ENV_AI_BASE_URL = "MOSSLET_PRO_DEEPSEEK_BASE_URL";
inline constexpr const char* ENV_AI_MODEL = "MOSSLET_PRO_DEEPSEEK_MODEL";

// What generate_summary gets: all texts, normalised later by the client.
struct SummarySettings {
  std::string provider;
  std::string api_key;
  std::string base_url;
  std::string model;
  std::string prompt_template;
};

// For tests only: milliseconds that shorten the provider call's wait for data and its
// overall bound (ai::RequestLimits); a value that would lengthen them is ignored.
inline constexpr const char* TEST_AI_WAIT_MS_ENV = "MOSSLET_TEST_AI_WAIT_MS";
inline constexpr const char* TEST_AI_TOTAL_MS_ENV = "MOSSLET_TEST_AI_TOTAL_MS";

// The limits of the generate handler's provider call: a minute of silence at most, and
// ai::CALL_TIME_BOUND (180 s) for the whole call, so a generate request never waits
// longer; the two test variables above may shorten them.
[[nodiscard]] ai::RequestLimits _summary_call_limits();

// The request's own key with its provider, base URL and model; without one, the
// server-side key with the configured base URL and model. The request's prompt template
// is used either way. Throws ApiError 503 `pro_ai_not_configured` when the request brings
// no key and none is configured. data must be a JSON object. May read the .env files
// (once per process, see _load_local_env_values).
[[nodiscard]] SummarySettings _resolve_summary_ai_settings(const StorePaths& paths, const Json& data);

// Appends the "update" snapshot that sets the note's summary, built on the note's latest
// state (meta is used only when the note has vanished from the index), and rebuilds the
// index; returns the record. Takes ctx.note_writer_lock for the whole step; the caller
// holds no lock. Throws ApiError 410 `tombstone` when the note has been deleted since
// meta was read (nothing is appended then); append and rebuild failures pass on.
[[nodiscard]] NoteRecord _persist_ai_summary(ServiceContext& ctx, const EntryRef& meta,
                                             const std::string& uuid, const std::string& ai_summary);

// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.
void set_ai_summary(ServiceContext& ctx, const Request& req, Response& res);
void generate_ai_summary(ServiceContext& ctx, const Request& req, Response& res);
// Summarises the request's `title` and `content` with the settings a generate request with
// the same body would use, and answers {"ok": true, "ai_summary": ...}; stores nothing.
// Errors as for generate: 400 `invalid_json`, 503 `pro_ai_not_configured`,
// 400 `ai_request_failed`, 502 `empty_summary`.
void test_ai_summary(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
