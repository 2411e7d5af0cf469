#pragma once
// The quick-note window: one always-on-top window showing the service's write page, with
// a script bridge whose close() lets the page end the window process.

#include <string>

#include "shell/toolkit.h"

namespace mosslet {

inline constexpr const char* WRITER_TITLE = "Mosslet.md";
inline constexpr int WRITER_WIDTH = 520;
inline constexpr int WRITER_HEIGHT = 680;
// The page's scripts call window.mossletBridge.close().
inline constexpr const char* WRITER_BRIDGE = "mossletBridge";

// Whether the window process must use X11 (through XWayland): on Wayland a window cannot
// keep itself above others, so when a Wayland session (WAYLAND_DISPLAY) also offers an X
// display (DISPLAY), the window goes there. An explicit GDK_BACKEND is the user's choice
// and is kept. Arguments are the values of those variables, nullptr when unset.
[[nodiscard]] bool writer_needs_x11(const char* wayland_display, const char* display,
                                    const char* gdk_backend);

// The window's properties for a page address (always on the loopback host).
[[nodiscard]] WindowSpec writer_window_spec(const std::string& url);

// Creates the window on url with the bridge and runs the toolkit's event loop until no
// window is left; returns the process exit status (0). The bridge's close() returns at
// once; a thread of its own waits 0.1 s and then destroys every window of the process.
// Call on the main thread.
int run_writer(WindowToolkit& toolkit, const std::string& url);

}  // namespace mosslet
