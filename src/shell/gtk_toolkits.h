#pragma once
// The Linux toolkits: the tray menu on GTK 3 with Ayatana AppIndicator, and the quick-note
// window on GTK 3 with WebKit2GTK. Only built when those libraries are found
// (MOSSLET_HAVE_GTK); no toolkit type appears here.

#include <functional>
#include <memory>

#include "shell/toolkit.h"

namespace mosslet {

// Initialises GTK for the process (once) and makes the tray toolkit. Menus are exported
// through AppIndicator (a status-notifier host shows them, else a tray icon does); alerts
// are modal dialogs; URLs and folders open through xdg-open. On SIGINT or SIGTERM during
// run(), on_stop_signal runs on the UI thread (even while an alert is open); when it is
// empty, run() returns as after quit(). nullptr when GTK cannot be initialised (no
// display). Main thread only.
[[nodiscard]] std::unique_ptr<MenuToolkit> make_gtk_menu_toolkit(
    int* argc, char*** argv, std::function<void()> on_stop_signal);

struct GtkWindowOptions {
  // Test hook: log "[TEST] loaded {uri} status {code}" when a page has loaded, and call the
  // page's window.mossletBridge.close() on SIGUSR1, as the write page's close button does.
  bool test_hook = false;
  // Open the window on X11 only (XWayland under a Wayland session): see writer_needs_x11.
  bool x11_only = false;
};

// Initialises GTK (once) and makes the window toolkit: windows with a WebKit view whose
// web data manager is ephemeral. nullptr when GTK cannot be initialised. Main thread only.
[[nodiscard]] std::unique_ptr<WindowToolkit> make_gtk_window_toolkit(int* argc, char*** argv,
                                                                     GtkWindowOptions options);

}  // namespace mosslet
