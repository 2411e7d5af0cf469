#pragma once
// Process-wide settings made at the very start of main().

#include <string>
#include <vector>

#include "base/huge_pages.h"

namespace mosslet {

// The notes of the user's own values (remember_user_value) are in base/huge_pages.h.

// The environment for a program the desktop shell starts (browser, file manager, the
// quick-note window): own ("NAME=value" entries) with every noted variable back as the
// user had it (set to the noted value, or removed) and the notes themselves removed.
// Everything else, MALLOC_* and GLIBC_TUNABLES the user set included, passes unchanged.
[[nodiscard]] std::vector<std::string> environment_for_children(const std::vector<std::string>& own);
// The same for this process's environment. Reads environ: call where nothing changes it.
[[nodiscard]] std::vector<std::string> environment_for_children();

// The index of a large note log is tens of thousands of allocations made at start-up. On
// Linux with glibc, backing the heap with transparent huge pages where the system offers
// them on request halves a cold start (far fewer page faults and TLB misses). glibc reads
// that switch (GLIBC_TUNABLES glibc.malloc.hugetlb=1) only from the environment at start,
// so the process starts itself again once with it set; an explicit setting is kept as it
// is. Returns only when nothing was to be done or the new start failed. Elsewhere a no-op.
void prefer_huge_pages(char** argv);

// Allocator settings for a long-running service, with glibc (elsewhere a no-op); each is
// left alone when the environment sets it (MALLOC_*_ or GLIBC_TUNABLES):
//  - at most two malloc arenas: each request thread (there may be hundreds) would otherwise get an
//    arena of its own that keeps its freed memory;
//  - fixed mmap and trim thresholds (1 MiB, 4 MiB): glibc otherwise raises both after the
//    first large block is freed (the replay's read buffer), and from then on keeps every
//    freed answer and request body in the heap, however large, where notes added meanwhile
//    pin it. Not lower: a page of a hundred notes (some 300 KiB of JSON) would then be
//    mapped, or the heap's top given back and taken again, for every answer, page fault by
//    page fault;
//  - the heap grows by 16 MiB more than it needs at a time (glibc: 128 KiB): with huge
//    pages, a heap whose end moves in small steps is mostly backed by small pages, fault by
//    fault, and growing it that often costs a system call each time. This made a cold start
//    on a 60 MiB note log take a quarter less processor time. The room is only reserved:
//    pages not yet written take no memory.
// Call before any thread starts.
void tune_malloc();

// Has the kernel map, in one call, about `bytes` of heap memory the calling thread is about
// to fill (at most 12 MiB): pieces are allocated, mapped in with MADV_POPULATE_WRITE and
// freed again, so that they stay with the thread's heap, written and ready. Without huge
// pages every first write to a page costs a fault, many times dearer here than having the
// kernel map the same pages in bulk. Does nothing where the kernel cannot (errors ignored).
// Safe from any thread.
void prepare_heap(size_t bytes);

}  // namespace mosslet
