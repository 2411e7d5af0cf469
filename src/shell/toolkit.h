#pragma once
// What the desktop shell needs of a user-interface toolkit, and nothing more. The
// controller and the quick-note window are written against these two interfaces; each
// platform supplies one file that implements them (GTK on Linux: *_gtk.cc), and the tests
// use the recording fake of fake_toolkit.h.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mosslet {

// A menu action. Runs on the UI thread, one at a time.
using Action = std::function<void()>;

// Items are named by small positive numbers that the toolkit hands out.
using ItemId = int;
// Stands in a menu list for a separator line.
inline constexpr ItemId SEPARATOR = 0;

// A QR code as a square of modules, row by row from the top left; true is dark. The
// quiet zone around it is not included.
struct QrCode {
  int size = 0;
  std::vector<bool> dark;
  [[nodiscard]] bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

// A small window that shows a QR code with a line of explanation above it and the encoded
// link as selectable text below it.
struct QrWindowContent {
  std::string title;
  std::string hint;
  std::string link;
  QrCode code;
};

// The status-bar (tray) menu and the platform operations around it. Every method but
// post() is called on the UI thread.
class MenuToolkit {
 public:
  virtual ~MenuToolkit() = default;

  // Creates the application: its name, the status-bar title text (empty when an icon is
  // shown) and an optional icon drawn as a monochrome template image. There is no
  // toolkit-supplied quit entry.
  virtual void create_application(const std::string& name, const std::string& title,
                                  const std::optional<std::filesystem::path>& icon) = 0;

  // A menu item with a title and an optional action; an item without an action only
  // displays its title.
  virtual ItemId create_item(const std::string& title, Action action) = 0;
  virtual void set_title(ItemId item, const std::string& title) = 0;
  virtual void set_checked(ItemId item, bool checked) = 0;
  // An empty action clears it: choosing the item then does nothing.
  virtual void set_action(ItemId item, Action action) = 0;
  // Makes item a submenu holding children, in order.
  virtual void set_submenu(ItemId item, const std::vector<ItemId>& children) = 0;
  // The status-bar menu, top to bottom; SEPARATOR draws a separator line.
  virtual void set_menu(const std::vector<ItemId>& entries) = 0;

  // A modal dialog with a title, a message and one button; returns once dismissed.
  virtual void show_alert(const std::string& title, const std::string& message) = 0;

  // Runs action on the UI thread once the current handler and any open alert are done.
  // The one method that is safe from any thread: how a service thread reaches the menu.
  virtual void post(Action action) = 0;
  // Opens the QR window, replacing one this toolkit opened before; returns at once
  // (the window is not modal and closes by itself when the user closes it).
  virtual void show_qr_window(const QrWindowContent& content) = 0;

  // Runs the event loop on the calling (main) thread until quit() is called.
  virtual void run() = 0;
  // Makes run() return; the caller then ends the process.
  virtual void quit() = 0;

  // Opens a URL in the user's default browser; does not wait.
  virtual void open_url(const std::string& url) = 0;
  // Shows a directory in the file browser and waits for the opener to end; its exit
  // status is ignored.
  virtual void open_folder(const std::filesystem::path& dir) = 0;
  // Starts the program's own executable with the single argument "--writer"; does not
  // wait, captures nothing and ignores the exit status.
  virtual void start_writer() = 0;

  // Whether the platform starts the tray controller when the user logs in, as the
  // platform has it now (read each time, not remembered).
  [[nodiscard]] virtual bool starts_at_login() = 0;
  // Registers (on) or removes (off) the start at login: an autostart entry on Linux
  // (autostart.h), a login item on macOS. Throws std::runtime_error when that fails.
  virtual void set_starts_at_login(bool on) = 0;
};

// Windows hosting a web view, for the quick-note window.
using WindowId = int;

struct WindowSpec {
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool always_on_top = false;
};

// An object the page's scripts reach as window.<name>; each method takes no argument and
// returns nothing. Methods run on the UI thread and must not block.
struct ScriptBridge {
  std::string name;
  std::map<std::string, std::function<void()>> methods;
};

class WindowToolkit {
 public:
  virtual ~WindowToolkit() = default;

  // Creates a window showing desc.url, with the bridge injected into every page it loads.
  // Web data (cookies, storage, caches) is private to the process and never persisted.
  // UI thread only, before or during run().
  virtual WindowId create_window(const WindowSpec& desc, const ScriptBridge& bridge) = 0;

  // Runs the event loop on the calling (main) thread; returns when no window is left.
  virtual void run() = 0;

  // The windows of this process that still exist. Safe from any thread.
  [[nodiscard]] virtual std::vector<WindowId> windows() = 0;
  // Destroys a window on the UI thread; a window that is already gone is ignored. Safe
  // from any thread; returns without waiting for the UI thread.
  virtual void destroy_window(WindowId window) = 0;
};

}  // namespace mosslet
