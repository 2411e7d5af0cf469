#pragma once
// The controller's two preference files, lang.txt and lan.txt, in the preference
// directory. Every read or write error is swallowed: a failed read gives the default,
// a failed write leaves the choice in effect for this run only.
//
// Functions that take a directory use it instead of the preference directory (tests).
// All are safe from any thread; none keeps a file open.

#include <filesystem>
#include <string>

#include "service/access/preference_dir.h"

namespace mosslet {

[[nodiscard]] std::filesystem::path _lang_storage_path(
    const std::filesystem::path& dir = _app_support_dir());
[[nodiscard]] std::filesystem::path _lan_storage_path(
    const std::filesystem::path& dir = _app_support_dir());

// lang.txt trimmed and lower-cased: "zh", "zh-cn" or "zh_cn" give "zh"; anything else,
// a missing file or a read error give "en".
[[nodiscard]] std::string _load_saved_lang(const std::filesystem::path& dir = _app_support_dir());
// Creates the directory with its parents and writes the code with no line end.
void _save_lang(const std::string& lang, const std::filesystem::path& dir = _app_support_dir());

// lan.txt trimmed, compared case-sensitively: exactly "1", "true", "on" or "yes" is on;
// anything else, a missing file or a read error is off.
[[nodiscard]] bool _load_lan_enabled(const std::filesystem::path& dir = _app_support_dir());
// Creates the directory with its parents and writes "1" or "0" with no line end.
void _save_lan_enabled(bool enabled, const std::filesystem::path& dir = _app_support_dir());

}  // namespace mosslet
