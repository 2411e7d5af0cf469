#pragma once
// Asking glibc to back the heap with transparent huge pages (GLIBC_TUNABLES
// glibc.malloc.hugetlb=1), a switch it reads only from the environment at start. Written
// with the C library alone, so the program picker (cli/mosslet_main.cc), which loads nothing
// else, uses the same code as the programs (process_setup.h).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace mosslet {

// The program changes some variables of its own environment to tune itself (only
// GLIBC_TUNABLES). Before the first change of NAME it keeps the user's value in
// USER_VALUE_PREFIX + NAME: "+" and the value, or "-" when NAME was not set; a later
// change keeps the first note. Programs the desktop shell starts get the user's values
// back (environment_for_children, process_setup.h).
inline constexpr const char* USER_VALUE_PREFIX = "MOSSLET_USER_";

// Notes the user's value of name, unless a note is there already. Call before changing it.
inline void remember_user_value(const char* name) {
  char note[128];
  if (snprintf(note, sizeof note, "%s%s", USER_VALUE_PREFIX, name) >= static_cast<int>(sizeof note)) return;
  if (getenv(note) != nullptr) return;
  const char* value = getenv(name);
  if (value == nullptr) {
    setenv(note, "-", 1);
    return;
  }
  const size_t len = strlen(value) + 2;
  char* kept = static_cast<char*>(malloc(len));
  if (kept == nullptr) return;
  snprintf(kept, len, "+%s", value);
  setenv(note, kept, 1);
  free(kept);
}

// Adds glibc.malloc.hugetlb=1 to GLIBC_TUNABLES, noting the user's value first. A value
// that already says anything about hugetlb is the user's choice and stays. True when the
// environment was changed.
inline bool ask_for_huge_pages() {
  static const char HUGE_PAGES[] = "glibc.malloc.hugetlb=1";
  const char* current = getenv("GLIBC_TUNABLES");
  if (current != nullptr && strstr(current, "glibc.malloc.hugetlb") != nullptr) return false;
  remember_user_value("GLIBC_TUNABLES");
  if (current == nullptr || *current == '\0') return setenv("GLIBC_TUNABLES", HUGE_PAGES, 1) == 0;
  const size_t len = strlen(current) + 1 + sizeof HUGE_PAGES;
  char* wanted = static_cast<char*>(malloc(len));
  if (wanted == nullptr) return false;
  snprintf(wanted, len, "%s:%s", current, HUGE_PAGES);
  const bool changed = setenv("GLIBC_TUNABLES", wanted, 1) == 0;
  free(wanted);
  return changed;
}

}  // namespace mosslet
