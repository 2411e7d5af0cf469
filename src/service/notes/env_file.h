#pragma once
// The server-side configuration values: the process environment first, then the local
// .env files beside the notes (read once per process).

#include <filesystem>
#include <map>
#include <string>

#include "service/http/service.h"

namespace mosslet {

using EnvValues = std::map<std::string, std::string>;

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

}  // namespace mosslet
