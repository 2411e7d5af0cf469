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

// Allocator settings for a long-running service, with glibc (elsewhere a no-op); each is
// left alone when the environment sets it (MALLOC_*_ or GLIBC_TUNABLES):
//  - at most two malloc arenas: each of the sixteen request threads would otherwise get an
//    arena of its own that keeps its freed memory;
//  - fixed mmap and trim thresholds (1 MiB, 4 MiB): glibc otherwise raises both after the
//    first large block is freed (the replay's read buffer), and from then on keeps every
//    freed answer and request body in the heap, however large, where notes added meanwhile
//    pin it. Not lower: a page of a hundred notes (some 300 KiB of JSON) would then be
//    mapped, or the heap's top given back and taken again, for every answer, page fault by
//    page fault.
// Call before any thread starts.
void tune_malloc();

}  // namespace mosslet
