#pragma once
// Pieces of the summary endpoints (summaries.cc) that tests reach directly: the settings
// of a generated summary, the server-side configuration from the environment and the
// .env files, and the persist step.

#include <filesystem>
#include <map>
#include <string>

#include "ai/ai_client.h"
#include "service/service.h"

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

using EnvValues = std::map<std::string, std::string>;

// The request's own key with its provider, base URL and model; without one, the
// server-side key with the configured base URL and model. The request's prompt template
// is used either way. Throws ApiError 503 `pro_ai_not_configured` when the request brings
// no key and none is configured. data must be a JSON object. May read the .env files
// (once per process, see _load_local_env_values).
[[nodiscard]] SummarySettings _resolve_summary_ai_settings(const StorePaths& paths, const Json& data);

// The process environment's value of name, trimmed, when not empty; else the local
// environment values' entry, trimmed, when not empty; else default_value.
[[nodiscard]] std::string _get_env_value(const StorePaths& paths, const std::string& name,
                                         const std::string& default_value = {});

// The key/value pairs of one .env file; empty when it cannot be read or is not UTF-8.
// Lines: blank and "#" lines skipped; an "export " prefix dropped; KEY=VALUE split at the
// first "=", both trimmed; one pair of matching outer quotes (" or ') removed from the
// value, nothing else interpreted; a later line wins.
[[nodiscard]] EnvValues _read_simple_env_file(const std::filesystem::path& path);

// The three .env files merged, read now: <base>/.env, <parent of base>/.env, <data>/.env,
// each with symbolic links resolved; a path already met is skipped; a later file wins.
[[nodiscard]] EnvValues _read_local_env_values(const StorePaths& paths);

// _read_local_env_values of the first call's paths, read once and kept for the lifetime
// of the process (later edits of the files need a restart). Safe from any thread.
[[nodiscard]] const EnvValues& _load_local_env_values(const StorePaths& paths);

// Appends the "update" snapshot that sets the note's summary, built on the note's latest
// state (meta is used only when the note has vanished from the index), and rebuilds the
// index; returns the record. Takes ctx.note_writer_lock for the whole step; the caller
// holds no lock. Throws ApiError 410 `tombstone` when the note has been deleted since
// meta was read (nothing is appended then); append and rebuild failures pass on.
[[nodiscard]] NoteRecord _persist_ai_summary(ServiceContext& ctx, const EntryRef& meta,
                                             const std::string& uuid, const std::string& ai_summary);

}  // namespace mosslet
