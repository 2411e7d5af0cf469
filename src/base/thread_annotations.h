/*
 * Turns lock rules written on types, fields and functions into Clang attributes through one switch
 * macro, so that a build with -Wthread-safety can check them at compile time.
 */
#pragma once
// Clang thread-safety annotations; no-ops on other compilers.

#if defined(__clang__)
#define MOSSLET_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MOSSLET_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) MOSSLET_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY MOSSLET_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MOSSLET_THREAD_ANNOTATION(guarded_by(x))
// Covers the data a pointer points to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) MOSSLET_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRE(...) MOSSLET_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MOSSLET_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) MOSSLET_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) MOSSLET_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS MOSSLET_THREAD_ANNOTATION(no_thread_safety_analysis)
