/*
 * Answers configuration lookups from the process environment and, failing that, from up to three
 * .env files merged into one map. _get_env_value touches the files only when the environment gives
 * nothing but blanks; the first such lookup parses and merges them, and later lookups share that
 * map. An unreadable or ill-formed file adds no values, so the lookup moves on to the caller's
 * default.
 */
#include "service/notes/env_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/text.h"

namespace mosslet {
namespace fs = std::filesystem;

EnvValues _read_simple_env_file(const fs::path& path) {
  EnvValues values;
  std::ifstream in(path, std::ios::binary);
  if (!in) return values;
  std::ostringstream raw;
  raw << in.rdbuf();
  if (in.bad()) return values;
  const std::string text = raw.str();
  if (!is_valid_utf8(text)) return values;

  for (const std::string& raw_line : split_lines(text)) {
    std::string line = trim(raw_line);
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = trim(std::string_view(line).substr(7));
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(line).substr(0, eq));
    if (key.empty()) continue;
    std::string value = trim(std::string_view(line).substr(eq + 1));
    // A lone quote is both front and back of itself, so the size test keeps it as the value. For
    // 'a b' the outer pair goes and a b stays, with blanks inside the quotes left alone.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    values[key] = std::move(value);
  }
  return values;
}

EnvValues _read_local_env_values(const StorePaths& paths) {
  const fs::path candidates[] = {paths.BASE_DIR / ".env", paths.BASE_DIR.parent_path() / ".env",
                                 paths.DATA_DIR / ".env"};
  EnvValues merged;
  std::vector<fs::path> seen;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(candidate, ec);
    if (ec) resolved = candidate;
    bool met = false;
    for (const fs::path& earlier : seen) met = met || earlier == resolved;
    // A file reached by two paths must merge once: with data/.env linked to base/.env, a second
    // merge would put the base's values back over the parent's.
    if (met) continue;
    seen.push_back(resolved);
    if (!fs::exists(resolved, ec)) continue;
    for (auto& [key, value] : _read_simple_env_file(resolved)) merged[key] = std::move(value);
  }
  return merged;
}

const EnvValues& _load_local_env_values(const StorePaths& paths) {
  // A function-local static: built by the first caller, once, even under concurrency.
  static const EnvValues values = _read_local_env_values(paths);
  return values;
}

std::string _get_env_value(const StorePaths& paths, const std::string& name,
                           const std::string& default_value) {
  if (const char* env = std::getenv(name.c_str())) {
    std::string value = trim(env);
    if (!value.empty()) return value;
  }
  const EnvValues& local = _load_local_env_values(paths);
  auto it = local.find(name);
  if (it == local.end()) return default_value;
  // Quotes shield blanks from the parser's trim, so a value written as "  " arrives here as two
  // blanks; trimming again turns it into the default.
  std::string value = trim(it->second);
  return value.empty() ? default_value : value;
}

}  // namespace mosslet
