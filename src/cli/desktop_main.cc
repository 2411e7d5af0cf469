// mosslet-desktop: the menu-bar controller, or the quick-note window with --writer. Started
// by `mosslet` (which keeps the headless service free of the desktop toolkits).

#include "base/process_setup.h"
#include "shell/launcher.h"

#include <cstring>

int main(int argc, char** argv) {
  // The memory tuning is for the service the controller hosts; the quick-note window
  // (and the web processes it starts) runs as the user's environment says.
  bool writer = false;
  for (int i = 1; i < argc; ++i) writer = writer || std::strcmp(argv[i], "--writer") == 0;
  if (!writer) {
    mosslet::prefer_huge_pages(argv);
    mosslet::tune_malloc();
  }
  return mosslet::launch_desktop(argc, argv);
}
