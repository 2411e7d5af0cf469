/*
 * Adjusts the environment and the glibc allocator for this process, and rebuilds the user's
 * environment for programs it starts. prefer_huge_pages changes GLIBC_TUNABLES and starts the
 * executable again; the note left by ask_for_huge_pages survives that start in the environment,
 * and environment_for_children later reads it to undo the change. prepare_heap relies on the
 * threshold and top pad that tune_malloc sets.
 */
#include "base/process_setup.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#endif

extern char** environ;

namespace mosslet {

std::vector<std::string> environment_for_children(const std::vector<std::string>& own) {
  const std::string prefix = USER_VALUE_PREFIX;
  std::vector<std::pair<std::string, std::string>> notes;  // {name, "+value" or "-"}
  for (const std::string& entry : own) {
    if (entry.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == prefix.size()) continue;
    // The first = ends the name, so MOSSLET_USER_GLIBC_TUNABLES=+a=b yields GLIBC_TUNABLES and
    // +a=b.
    notes.emplace_back(entry.substr(prefix.size(), eq - prefix.size()), entry.substr(eq + 1));
  }
  auto noted = [&notes](std::string_view name) {
    for (const auto& note : notes) {
      if (note.first == name) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  for (const std::string& entry : own) {
    if (entry.compare(0, prefix.size(), prefix) == 0) continue;
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (!noted(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : notes) {
    // A note of - adds nothing, so the variable stays unset; a lone + brings it back with an empty
    // value.
    if (!value.empty() && value[0] == '+') out.push_back(name + "=" + value.substr(1));
  }
  return out;
}

std::vector<std::string> environment_for_children() {
  std::vector<std::string> own;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) own.emplace_back(*e);
  return environment_for_children(own);
}

void prefer_huge_pages([[maybe_unused]] char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  const char* current = std::getenv("GLIBC_TUNABLES");
  // A copy, because setenv may invalidate the string getenv returned.
  const std::string before = current != nullptr ? current : "";
  // In the restarted process GLIBC_TUNABLES already names hugetlb, so this returns false and the
  // restart happens once.
  if (!ask_for_huge_pages()) return;
  ::execv("/proc/self/exe", argv);
  // Not started again (the executable was replaced, say): go on as we are. The note
  // stays; it holds the user's value, which this restores.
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
  auto left_alone = [&tunables](const char* env, const char* tunable) {
    return std::getenv(env) != nullptr || tunables.find(tunable) != std::string::npos;
  };
  if (!left_alone("MALLOC_ARENA_MAX", "glibc.malloc.arena_max")) ::mallopt(M_ARENA_MAX, 2);
  if (!left_alone("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold")) ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  if (!left_alone("MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold")) ::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
  if (!left_alone("MALLOC_TOP_PAD_", "glibc.malloc.top_pad")) ::mallopt(M_TOP_PAD, 16 * 1024 * 1024);
#endif
}

void prepare_heap(size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  // Under tune_malloc's mmap threshold, so the pieces come from the heap, and under its top
  // pad in all, so that freeing them gives nothing back to the kernel.
  constexpr size_t PIECE = 960 * 1024;
  constexpr size_t MOST = 12 * 1024 * 1024;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* pieces[MOST / PIECE + 1];
  size_t n = 0;
  // The pieces are held until all are mapped, since freeing one at once would let malloc return
  // the same memory again. At the 12 MiB cap the loop takes 13 pieces, 12480 KiB, which is why the
  // array has one more than MOST / PIECE = 12.
  for (size_t got = 0; got < std::min(bytes, MOST) && n < std::size(pieces); got += PIECE) {
    void* p = std::malloc(PIECE);
    if (p == nullptr) break;
    pieces[n++] = p;
    // Rounds the start up and the end down, so only pages wholly inside the piece are mapped in
    // and shared edge pages are left out.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + PIECE) & ~(page - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
  while (n > 0) std::free(pieces[--n]);
#else
  (void)bytes;
#endif
}

}  // namespace mosslet
