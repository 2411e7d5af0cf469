#pragma once
// The start of the desktop program: the service is built once for the process (which
// creates the base, data and images directories), then "--writer" among the arguments
// runs the quick-note window and anything else the menu-bar controller.

namespace mosslet {

// Returns the process exit status, or does not return: the controller ends the process
// itself when the user quits. Failing to build the service reports on standard error and
// gives 1. Main thread only.
int launch_desktop(int argc, char** argv);

}  // namespace mosslet
