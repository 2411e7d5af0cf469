/*
 * Turns starting at login on and off by writing or deleting a desktop entry in the XDG autostart
 * folder. The file itself is the only state: whether the setting is on is read from it each time,
 * so changes made by a desktop's own settings tool are seen. Paths pass through the quoting
 * helpers before they enter the file, and file errors on writing or removing are thrown as
 * std::runtime_error with the reason.
 */
#include "shell/autostart.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "service/access/preference_dir.h"

namespace mosslet {
namespace fs = std::filesystem;

const std::map<std::string, std::map<std::string, std::string>> LOGIN_LABELS = {
    {"en", {{"start_at_login", "Start at Login"},
            {"login_item_failed", "Start at Login could not be changed: "}}},
    {"zh", {{"start_at_login", "登录时启动"}, {"login_item_failed", "无法更改登录时启动："}}},
};

namespace {

// Characters that can stand in Exec without quotes. The percent sign is among them because it is
// doubled later, quoted or not.
bool plain_argument_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-,@=:%").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;  // UTF-8 of names in other scripts
}

// A newline in the path would end the Exec line and let the rest be read as further keys.
void reject_control_characters(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::runtime_error("a desktop entry cannot start a path with control characters");
    }
  }
}

// A string value of a desktop entry: a backslash is written "\\".
std::string string_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Dropping "\r" as well lets a file with CRLF line ends read the same.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

fs::path _autostart_dir() { return _xdg_config_home() / "autostart"; }

// Two layers of escaping apply, first the quoting of an argument, then that of a string value. The
// path /my $x becomes "/my \$x" and then "/my \\$x", quotes included. An empty path is not plain
// and comes out as a pair of quotes.
std::string _desktop_exec_argument(const std::string& path) {
  reject_control_characters(path);
  bool plain = !path.empty();
  for (char c : path) plain = plain && plain_argument_char(c);
  std::string quoted;
  if (plain) {
    quoted = path;
  } else {
    quoted += '"';
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    quoted = string_value(quoted);
  }
  std::string out;
  // A single percent sign starts a field code in Exec, so /a%b must be written /a%%b.
  for (char c : quoted) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Exec is a command line and needs the quoted form, while TryExec is a plain string and only has
// its backslashes doubled. Building Exec first also rejects control characters before TryExec is
// written.
std::string _autostart_entry(const fs::path& launcher) {
  const std::string exec = _desktop_exec_argument(launcher.string());
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=Mosslet.md\n";
  text += "Comment=Local Markdown note capture\n";
  text += "Comment[zh_CN]=本地 Markdown 笔记收集\n";
  text += "Exec=" + exec + "\n";
  // The session skips the entry once the program is gone (uninstalled, or a moved build).
  text += "TryExec=" + string_value(launcher.string()) + "\n";
  text += "Icon=mosslet\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

// No file means off; a file without either key means on. One switching-off line is enough, and a
// later line cannot undo it.
bool _autostart_enabled(const fs::path& dir) {
  std::ifstream in(dir / AUTOSTART_FILE, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool in_entry_group = false;
  bool run = true;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    if (text[0] == '[') {
      // Keys of other groups, such as desktop actions, must not count.
      in_entry_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_entry_group) continue;
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(text).substr(0, eq));
    const std::string value = trimmed(std::string_view(text).substr(eq + 1));
    if (key == "Hidden" && value == "true") run = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") run = false;
  }
  // Reaching the end of the file sets only the eof and fail bits; bad means a real read error,
  // which counts as off.
  return !in.bad() && run;
}

void _write_autostart(const fs::path& dir, const fs::path& launcher) {
  const fs::path file = dir / AUTOSTART_FILE;
  // Built before the disk is touched, so a rejected path leaves no folder or file behind.
  const std::string text = _autostart_entry(launcher);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
  // In the same folder, so the rename stays on one file system and replaces the entry in one step;
  // the process id keeps two running programs apart.
  const fs::path temp = dir / ("." + std::string(AUTOSTART_FILE) + "." + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the check, since a full disk may show only when the buffer is written.
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write " + file.string());
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    // Saved first because the remove below overwrites ec.
    const std::string reason = ec.message();
    fs::remove(temp, ec);
    throw std::runtime_error("cannot write " + file.string() + ": " + reason);
  }
}

void _remove_autostart(const fs::path& dir) {
  const fs::path file = dir / AUTOSTART_FILE;
  std::error_code ec;
  // A file that is already missing is no error, so switching off twice works.
  fs::remove(file, ec);
  if (ec) throw std::runtime_error("cannot remove " + file.string() + ": " + ec.message());
}

// Without a folder this reports off, while set_enabled throws.
bool XdgAutostart::enabled() const { return !dir.empty() && _autostart_enabled(dir); }

void XdgAutostart::set_enabled(bool on) const {
  if (dir.empty()) throw std::runtime_error("no autostart folder");
  if (on) {
    _write_autostart(dir, launcher);
  } else {
    _remove_autostart(dir);
  }
}

}  // namespace mosslet
