// mosslet: picks the program for the mode and hands over to it with exec, same arguments.
//   mosslet serve ...          mosslet-service (the headless development run)
//   mosslet, mosslet --writer  mosslet-desktop (controller, quick-note window)
//   mosslet pair ...           mosslet-service (LAN token and pairing link)
//   mosslet compact ...        mosslet-service (compacts the note log)
//   anything else              mosslet-service (help and usage errors)
// Both live beside this executable. It needs nothing but the C library, so this first step
// of every start costs about a millisecond; loading the service's libraries is what costs.
// It also asks glibc to back the heap with transparent huge pages, a switch glibc reads
// only from the environment at start; without it the programs start themselves again once
// to get it (see base/process_setup.h). The quick-note window is left out, and the
// user's own value is noted for the programs the tray starts.

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/huge_pages.h"

int main(int argc, char** argv) {
  const bool desktop = argc < 2 || strcmp(argv[1], "--writer") == 0;
  const char* name = desktop ? MOSSLET_DESKTOP_NAME : MOSSLET_SERVICE_NAME;

  // The directory of this executable; failing that, of argv[0].
  char dir[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
  if (n <= 0) {
    n = static_cast<ssize_t>(snprintf(dir, sizeof dir, "%s", argv[0]));
    if (n >= static_cast<ssize_t>(sizeof dir)) n = sizeof dir - 1;
  }
  dir[n] = '\0';
  char* slash = strrchr(dir, '/');
  if (slash != nullptr) {
    *slash = '\0';
  } else {
    snprintf(dir, sizeof dir, ".");
  }
  char path[PATH_MAX + 64];
  snprintf(path, sizeof path, "%s/%s", dir, name);

  // The quick-note window hosts no service: it and its web processes keep the user's
  // environment as it is.
  const bool writer = argc >= 2 && strcmp(argv[1], "--writer") == 0;
  if (!writer) mosslet::ask_for_huge_pages();
  execv(path, argv);
  fprintf(stderr, "mosslet: cannot start %s: %s\n", path, strerror(errno));
  return 1;
}
