#pragma once
// Process-wide settings made at the very start of main().

namespace mosslet {

// The index of a large note log is tens of thousands of allocations made at start-up. On
// Linux with glibc, backing the heap with transparent huge pages where the system offers
// them on request halves a cold start (far fewer page faults and TLB misses). glibc reads
// that switch (GLIBC_TUNABLES glibc.malloc.hugetlb=1) only from the environment at start,
// so the process starts itself again once with it set; an explicit setting is kept as it
// is. Returns only when nothing was to be done or the new start failed. Elsewhere a no-op.
void prefer_huge_pages(char** argv);

// The service's sixteen request threads would each get a malloc arena of their own, which
// keeps freed memory per thread: with glibc, at most two arenas are used unless the
// environment says otherwise (MALLOC_ARENA_MAX or the glibc.malloc.arena_max tunable).
// Call before any thread starts. Elsewhere a no-op.
void limit_malloc_arenas();

}  // namespace mosslet
