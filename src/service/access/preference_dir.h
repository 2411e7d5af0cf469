#pragma once
// Where the program keeps its preferences: the desktop shell's lang.txt and lan.txt, and
// the LAN token that the service checks and the shell shows.

#include <filesystem>

namespace mosslet {

// The preference directory: ~/Library/Application Support/MossletMd on macOS;
// $XDG_CONFIG_HOME/MossletMd elsewhere, with ~/.config when XDG_CONFIG_HOME is unset,
// empty or relative. HOME, else the password database, gives the home folder. Reads the
// environment on every call; creates nothing. Safe from any thread.
[[nodiscard]] std::filesystem::path _app_support_dir();

// The freedesktop configuration folder: $XDG_CONFIG_HOME, or ~/.config when that is unset,
// empty or relative (the home folder as above). Reads the environment on every call;
// creates nothing. Safe from any thread.
[[nodiscard]] std::filesystem::path _xdg_config_home();

}  // namespace mosslet
