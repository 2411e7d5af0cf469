/*
 * Picks the tray icon's name from the theme and finds icon files near the executable. The two
 * halves are independent: the name choice works on its arguments alone, while the search builds an
 * ordered list of paths and then asks the file system for the first that exists.
 */
#include "shell/icon_path.h"

#include <string>
#include <system_error>

#include "base/program_files.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

bool ends_with_dark(std::string_view name) {
  constexpr std::string_view SUFFIX = "-dark";
  // Without this a shorter name such as "Dark" would make the subtraction below wrap around.
  if (name.size() < SUFFIX.size()) return false;
  std::string_view tail = name.substr(name.size() - SUFFIX.size());
  for (std::size_t i = 0; i < SUFFIX.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != SUFFIX[i]) return false;
  }
  return true;
}

}  // namespace

const char* tray_icon_name(std::string_view gtk_theme_env, std::string_view theme_name,
                           bool prefer_dark) {
  bool dark = false;
  if (!gtk_theme_env.empty()) {
    // As GTK reads it: the variant follows the last colon, and the setting is not asked.
    const std::size_t colon = gtk_theme_env.rfind(':');
    // With no colon, substr up to npos keeps the whole string as the name.
    const std::string_view name = gtk_theme_env.substr(0, colon);
    const std::string_view variant =
        colon == std::string_view::npos ? std::string_view{} : gtk_theme_env.substr(colon + 1);
    // "Adwaita:light" gives variant "light" and name "Adwaita", so it is light even when
    // prefer_dark is set.
    dark = variant == "dark" || ends_with_dark(name);
  } else {
    dark = prefer_dark || ends_with_dark(theme_name);
  }
  return dark ? TRAY_ICON_LIGHT : TRAY_ICON_DARK;
}

std::vector<fs::path> _icon_candidates(const std::string& filename, const fs::path& executable_dir) {
  std::vector<fs::path> candidates;
  if (!executable_dir.empty()) {
    candidates.push_back(installed_share_dir(executable_dir) / "app-icons" / filename);
    candidates.push_back(executable_dir / "app-icons" / filename);
    // A path ending in a slash has an empty filename and would not count as a bundle.
    if (executable_dir.filename() == "MacOS") {
      const fs::path contents = executable_dir.parent_path();
      candidates.push_back(contents / "Resources" / "app-icons" / filename);
      candidates.push_back(contents / "Frameworks" / "app-icons" / filename);
    }
  }
  return candidates;
}

std::optional<fs::path> _resolve_icon_path(const std::string& filename) {
  std::error_code ec;
  for (const fs::path& candidate :
       _icon_candidates(filename, executable_dir())) {
    // With the error_code an unreadable folder counts as not found and the search goes on, instead
    // of throwing.
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace mosslet
