/*
 * Keeps two user choices, language and LAN access, as one short text file each. Both loaders go
 * through read_text and turn its nullopt into their default, while both savers go through
 * write_text, which reports nothing. There is no cache, so a load sees what the last successful
 * save left on disk.
 */
#include "shell/preferences.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "base/text.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

// The whole file as UTF-8 text; nullopt when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file sets the fail bit on text, not on in, so it comes back as an empty string.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = text.str();
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

void write_text(const fs::path& dir, const fs::path& path, const std::string& text) {
  std::error_code ec;
  // The error_code overload reports failure in ec instead of throwing; a directory that already
  // exists is no error.
  fs::create_directories(dir, ec);
  if (ec) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

fs::path _lang_storage_path(const fs::path& dir) { return dir / "lang.txt"; }

fs::path _lan_storage_path(const fs::path& dir) { return dir / "lan.txt"; }

std::string _load_saved_lang(const fs::path& dir) {
  std::optional<std::string> text = read_text(_lang_storage_path(dir));
  if (!text) return "en";
  std::string code = ascii_lower(trim(*text));
  if (code == "zh" || code == "zh-cn" || code == "zh_cn") return "zh";
  return "en";
}

void _save_lang(const std::string& lang, const fs::path& dir) {
  // The code is written unchecked; a saved "fr" would load as "en".
  write_text(dir, _lang_storage_path(dir), lang);
}

bool _load_lan_enabled(const fs::path& dir) {
  std::optional<std::string> text = read_text(_lan_storage_path(dir));
  if (!text) return false;
  std::string value = trim(*text);
  return value == "1" || value == "true" || value == "on" || value == "yes";
}

void _save_lan_enabled(bool enabled, const fs::path& dir) {
  write_text(dir, _lan_storage_path(dir), enabled ? "1" : "0");
}

}  // namespace mosslet
