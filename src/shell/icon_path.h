#pragma once
// Finding the menu-bar icon: a symbolic icon, which the tray recolours to the panel's
// foreground colour (a fixed black picture would vanish on a dark panel).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosslet {

inline constexpr const char* MENU_ICON_FILE = "mosslet-symbolic.svg";

// Fixed-colour tray icons beside MENU_ICON_FILE, named by their fill: a light one for dark
// panels, a dark one for light panels. A tray that announces no colours recolours a
// symbolic icon with a dark grey whatever its background, so these are drawn as they are.
inline constexpr const char* TRAY_ICON_LIGHT = "mosslet-light";
inline constexpr const char* TRAY_ICON_DARK = "mosslet-dark";

// The tray icon name for the GTK theme in effect, chosen the way GTK chooses the theme:
// a non-empty gtk_theme_env (the GTK_THEME variable, "Name" or "Name:variant") decides
// alone; otherwise theme_name (the gtk-theme-name setting) and prefer_dark (the
// gtk-application-prefer-dark-theme setting) do. The theme is dark when its variant is
// "dark", when prefer_dark applies, or when its name ends in "-dark" (any case, e.g.
// "Adwaita-dark", "Arc-Dark"); then TRAY_ICON_LIGHT, else TRAY_ICON_DARK. Pure; safe from
// any thread.
[[nodiscard]] const char* tray_icon_name(std::string_view gtk_theme_env,
                                         std::string_view theme_name, bool prefer_dark);

// Where to look for an icon file, in order:
//   1. <executable dir>/../share/mosslet/app-icons/<file>   (an installed copy)
//   2. <executable dir>/app-icons/<file>                     (a development build links
//                                                             the checkout's folder here)
//   3. <executable dir>/../Resources/app-icons/<file>   } only inside an application
//   4. <executable dir>/../Frameworks/app-icons/<file>  } bundle (executable in .../MacOS)
// An empty executable dir gives none.
[[nodiscard]] std::vector<std::filesystem::path> _icon_candidates(const std::string& filename,
                                                                  const std::filesystem::path& executable_dir);

// The first existing candidate for this executable, or nullopt.
[[nodiscard]] std::optional<std::filesystem::path> _resolve_icon_path(const std::string& filename);

}  // namespace mosslet
