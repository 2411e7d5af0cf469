#pragma once
// Entry points of the desktop shell: the menu-bar controller and the quick-note window.

namespace mosslet {

// Both return the process exit status.
int run_menu_bar_controller(int argc, char** argv);
int run_quick_note_window(int argc, char** argv);

}  // namespace mosslet
