#pragma once
// Finding the menu-bar icon: a symbolic icon, which the tray recolours to the panel's
// foreground colour (a fixed black picture would vanish on a dark panel).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mosslet {

inline constexpr const char* MENU_ICON_FILE = "mosslet-symbolic.svg";

// Where to look for an icon file, in order:
//   1. <executable dir>/app-icons/<file>
//   2. <executable dir>/../Resources/app-icons/<file>   } only inside an application
//   3. <executable dir>/../Frameworks/app-icons/<file>  } bundle (executable in .../MacOS)
//   4. <program root>/../browser-extension/icons/<file>
//   5. <program root>/app-icons/<file>
// The program root is the tree the shell's code belongs to: for a compiled build, the
// source checkout it was built from. An empty executable dir skips 1 to 3.
[[nodiscard]] std::vector<std::filesystem::path> _icon_candidates(
    const std::string& filename, const std::filesystem::path& executable_dir,
    const std::filesystem::path& program_root);

// The first existing candidate for this executable and checkout, or nullopt.
[[nodiscard]] std::optional<std::filesystem::path> _resolve_icon_path(const std::string& filename);

}  // namespace mosslet
