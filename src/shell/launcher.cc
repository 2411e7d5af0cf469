#include "shell/launcher.h"

#include "store/log.h"

namespace mosslet {

int run_menu_bar_controller(int, char**) {
  log_error("The menu-bar controller is not available in this build; use `mosslet serve`.");
  return 2;
}

int run_quick_note_window(int, char**) {
  log_error("The quick-note window is not available in this build; use `mosslet serve`.");
  return 2;
}

}  // namespace mosslet
