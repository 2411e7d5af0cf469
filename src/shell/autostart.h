#pragma once
// Starting the tray controller when the user logs in, the freedesktop way: the desktop
// session runs every entry of $XDG_CONFIG_HOME/autostart/ (~/.config/autostart/) at login,
// so "Start at Login" writes mosslet.desktop there, and removes it again. Whether the
// program starts at login is read from that file each time, never remembered, so it is
// right after a restart and after a change made in the desktop's own settings.
//
// The controller reaches this through MenuToolkit (toolkit.h), where another platform
// registers a login item of its own. Functions that take a folder use it instead of the
// user's autostart folder (tests). All are safe from any thread; none keeps a file open.

#include <filesystem>
#include <map>
#include <string>

namespace mosslet {

inline constexpr const char* AUTOSTART_FILE = "mosslet.desktop";
// The program the entry starts: the launcher beside the running executable, which runs
// the tray controller when given no argument.
inline constexpr const char* LAUNCHER_NAME = "mosslet";

// Language code ("en", "zh") -> key -> text, beside MENU_LABELS: "start_at_login" (the
// menu item), "login_item_failed" (alert text, followed by the reason).
extern const std::map<std::string, std::map<std::string, std::string>> LOGIN_LABELS;

// <_xdg_config_home()>/autostart. Reads the environment on every call.
[[nodiscard]] std::filesystem::path _autostart_dir();

// The launcher path as one argument of a desktop entry's Exec key: as it is when it holds
// only letters, digits and "/._+-,@=:%"; otherwise in double quotes, with '"', '`', '$' and
// '\' escaped, then the key's own escaping applied (so a backslash takes four). '%' is
// doubled in either form. Throws std::runtime_error for a path with a control character,
// which no desktop entry can carry.
[[nodiscard]] std::string _desktop_exec_argument(const std::string& path);

// The text of the autostart entry that starts launcher (an absolute path). Throws as
// _desktop_exec_argument does.
[[nodiscard]] std::string _autostart_entry(const std::filesystem::path& launcher);

// True when dir/mosslet.desktop exists, can be read, and the session would run it: its
// [Desktop Entry] group says neither Hidden=true nor X-GNOME-Autostart-enabled=false.
[[nodiscard]] bool _autostart_enabled(const std::filesystem::path& dir);

// Writes dir/mosslet.desktop for launcher (creating dir with its parents), through a
// temporary file renamed over it, so the session never sees half an entry. Throws
// std::runtime_error naming the file when that fails.
void _write_autostart(const std::filesystem::path& dir, const std::filesystem::path& launcher);

// Removes dir/mosslet.desktop; a missing file is fine. Throws std::runtime_error when the
// file stays.
void _remove_autostart(const std::filesystem::path& dir);

// The autostart entry of one folder and launcher, as a toolkit offers it to the controller.
// An empty folder means none: nothing starts at login, and switching it on fails.
struct XdgAutostart {
  std::filesystem::path dir;
  std::filesystem::path launcher;

  [[nodiscard]] bool enabled() const;
  // Writes (on) or removes (off) the entry; throws std::runtime_error on failure.
  void set_enabled(bool on) const;
};

}  // namespace mosslet
