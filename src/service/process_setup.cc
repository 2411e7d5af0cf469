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
  const std::string before = current != nullptr ? current : "";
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

void limit_malloc_arenas() {
#if defined(__linux__) && defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::string(tunables).find("glibc.malloc.arena_max") != std::string::npos) return;
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace mosslet
