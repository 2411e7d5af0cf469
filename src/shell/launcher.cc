#include "shell/launcher.h"

// Compiled into the desktop executable, not the shell library, so that MOSSLET_HAVE_GTK
// (set only when the GTK toolkits are built) picks the toolkit here.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "base/console_log.h"
#include "service/http/service.h"
#include "shell/menu_bar_app.h"
#include "shell/quick_note.h"
#include "shell/shell_constants.h"

#if MOSSLET_HAVE_GTK
#include "shell/gtk_toolkits.h"
#endif

namespace mosslet {

namespace {

// Quitting leaves the service thread running, like a daemon thread; a record being
// appended is written whole first, and no other one starts.
[[noreturn, maybe_unused]] void end_process(int status) {
  stop_note_log_writes_for_exit();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

int run_menu_app([[maybe_unused]] ServiceContext& ctx, [[maybe_unused]] int argc,
                 [[maybe_unused]] char** argv) {
#if MOSSLET_HAVE_GTK
  // SIGINT and SIGTERM end the process like Quit, also while an alert is open.
  std::unique_ptr<MenuToolkit> toolkit =
      make_gtk_menu_toolkit(&argc, &argv, [] { end_process(0); });
  if (!toolkit) {
    log_error("mosslet: cannot open the display for the menu-bar controller");
    return 1;
  }
  MossletApp app(*toolkit, service_server_factory(ctx), default_controller_settings(ctx.paths.BASE_DIR));
  toolkit->run();
  end_process(0);
#else
  log_error("The menu-bar controller is not available in this build; use `mosslet serve`.");
  return 2;
#endif
}

int run_quick_note([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if MOSSLET_HAVE_GTK
  GtkWindowOptions options;
  const char* hook = std::getenv("MOSSLET_WRITER_TEST_HOOK");
  options.test_hook = hook != nullptr && std::strcmp(hook, "1") == 0;
  options.x11_only = writer_needs_x11(std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                                      std::getenv("GDK_BACKEND"));
  std::unique_ptr<WindowToolkit> toolkit = make_gtk_window_toolkit(&argc, &argv, options);
  if (!toolkit) {
    log_error("mosslet: cannot open the display for the quick-note window");
    return 1;
  }
  // Always the loopback address, also while LAN access is on.
  return run_writer(*toolkit, shell_url(HOST, service_port(), "/write"));
#else
  log_error("The quick-note window is not available in this build; use `mosslet serve`.");
  return 2;
#endif
}

}  // namespace

int launch_desktop(int argc, char** argv) {
  std::unique_ptr<ServiceContext> ctx;
  try {
    ctx = std::make_unique<ServiceContext>(default_base_dir());
  } catch (const std::exception& e) {
    log_error(std::string("cannot load the service: ") + e.what());
    return 1;
  }
  try {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--writer") == 0) return run_quick_note(argc, argv);
    }
    return run_menu_app(*ctx, argc, argv);
  } catch (const std::exception& e) {
    log_error(std::string("mosslet: ") + e.what());
    return 1;
  }
}

}  // namespace mosslet
