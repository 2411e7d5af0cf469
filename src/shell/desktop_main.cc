// mosslet-desktop: the menu-bar controller, or the quick-note window with --writer. Started
// by `mosslet` (which keeps the headless service free of the desktop toolkits).

#include "service/process_setup.h"
#include "shell/launcher.h"

int main(int argc, char** argv) {
  mosslet::prefer_huge_pages(argv);
  mosslet::tune_malloc();
  return mosslet::launch_desktop(argc, argv);
}
