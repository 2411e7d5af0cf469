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

}  // namespace mosslet
