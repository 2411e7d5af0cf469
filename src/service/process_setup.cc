/*
 * Tunes glibc's malloc through the environment and mallopt; on other platforms both functions are
 * empty. prefer_huge_pages replaces the running process with a fresh start of the same program, so
 * anything done before it is lost, and tune_malloc has to come after it because mallopt settings
 * do not survive an exec.
 */
#include "service/process_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#endif

namespace mosslet {

void prefer_huge_pages([[maybe_unused]] char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  const char* current = std::getenv("GLIBC_TUNABLES");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string before = current != nullptr ? current : "";
  // This also ends the restart: the second run finds the name already set and returns here.
  if (before.find("glibc.malloc.hugetlb") != std::string::npos) return;
  const std::string wanted = before.empty() ? "glibc.malloc.hugetlb=1" : before + ":glibc.malloc.hugetlb=1";
  if (::setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again (the executable was replaced, say): go on as we are.
  if (current != nullptr) {
    ::setenv("GLIBC_TUNABLES", before.c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
#endif
}

void tune_malloc() {
#if defined(__linux__) && defined(__GLIBC__)
  const char* tunables_env = std::getenv("GLIBC_TUNABLES");
  const std::string tunables = tunables_env != nullptr ? tunables_env : "";
  // Either spelling counts, and a tunable counts by its name, whatever its value.
  auto left_alone = [&tunables](const char* env, const char* tunable) {
    return std::getenv(env) != nullptr || tunables.find(tunable) != std::string::npos;
  };
  if (!left_alone("MALLOC_ARENA_MAX", "glibc.malloc.arena_max")) ::mallopt(M_ARENA_MAX, 2);
  if (!left_alone("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold")) ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  if (!left_alone("MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold")) ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
}

}  // namespace mosslet
