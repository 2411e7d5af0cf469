#include "base/process_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <optional>
#include <string>
#include <vector>

namespace mosslet {
namespace {

using Env = std::vector<std::string>;

// What a program started by the desktop shell gets, for the environments this process may
// have been started with and have changed since.
TEST(ProcessSetupTest, ChildrenGetTheUsersEnvironmentBack) {
  struct Case {
    const char* name;
    Env own;
    Env child;
  };
  const Case cases[] = {
      {"tunables added where the user had none",
       {"PATH=/bin", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "MOSSLET_USER_GLIBC_TUNABLES=-"},
       {"PATH=/bin"}},
      {"tunables extended: the user's value comes back",
       {"GLIBC_TUNABLES=glibc.cpu.x=1:glibc.malloc.hugetlb=1", "HOME=/h",
        "MOSSLET_USER_GLIBC_TUNABLES=+glibc.cpu.x=1"},
       {"HOME=/h", "GLIBC_TUNABLES=glibc.cpu.x=1"}},
      {"an empty value of the user's stays empty",
       {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "MOSSLET_USER_GLIBC_TUNABLES=+"},
       {"GLIBC_TUNABLES="}},
      {"nothing noted: the user's own settings pass unchanged",
       {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "MALLOC_ARENA_MAX=4", "LANG=C"},
       {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1", "MALLOC_ARENA_MAX=4", "LANG=C"}},
      {"a value holding '=' and a variable merely starting like a noted one",
       {"GLIBC_TUNABLES_X=1", "GLIBC_TUNABLES=a=b:glibc.malloc.hugetlb=1",
        "MOSSLET_USER_GLIBC_TUNABLES=+a=b"},
       {"GLIBC_TUNABLES_X=1", "GLIBC_TUNABLES=a=b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(environment_for_children(c.own), c.child);
  }
}

// Restores one variable of this process when the test ends.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    if (value_) {
      ::setenv(name_.c_str(), value_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> value_;
};

TEST(ProcessSetupTest, OnlyTheFirstChangeIsNoted) {
  SavedVariable var("MOSSLET_TEST_TUNING");
  SavedVariable note("MOSSLET_USER_MOSSLET_TEST_TUNING");
  ::unsetenv("MOSSLET_USER_MOSSLET_TEST_TUNING");
  ::setenv("MOSSLET_TEST_TUNING", "mine", 1);

  remember_user_value("MOSSLET_TEST_TUNING");
  ::setenv("MOSSLET_TEST_TUNING", "mine:tuned", 1);
  remember_user_value("MOSSLET_TEST_TUNING");  // a second change keeps the first note
  ::setenv("MOSSLET_TEST_TUNING", "mine:tuned:more", 1);

  const Env child = environment_for_children();
  size_t seen = 0;
  for (const std::string& entry : child) {
    if (entry.rfind("MOSSLET_TEST_TUNING=", 0) == 0) {
      EXPECT_EQ(entry, "MOSSLET_TEST_TUNING=mine");
      ++seen;
    }
    EXPECT_NE(entry.rfind("MOSSLET_USER_", 0), 0u) << entry;
  }
  EXPECT_EQ(seen, 1u);
}

// Sanitizers bring allocators of their own, which prepare_heap knows nothing of.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZER_ALLOCATOR = true;
#elif defined(__has_feature)
constexpr bool SANITIZER_ALLOCATOR = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||
                                     __has_feature(memory_sanitizer);
#else
constexpr bool SANITIZER_ALLOCATOR = false;
#endif

// After prepare_heap, the thread fills that much of its heap without a fault per page.
TEST(ProcessSetupTest, PreparedHeapIsFilledWithoutFaults) {
  if (SANITIZER_ALLOCATOR) GTEST_SKIP() << "a sanitizer's allocator, not the C library's heap";
  {
    // A kernel without bulk mapping (before Linux 5.14): nothing to check.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    void* probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool can = ::madvise(probe, page, 23 /* MADV_POPULATE_WRITE */) == 0;
    ::munmap(probe, page);
    if (!can) GTEST_SKIP() << "no MADV_POPULATE_WRITE here";
  }
  tune_malloc();
  long faults = -1;
  // A thread of its own, so that the faults counted are this work's only.
  std::thread([&faults] {
    constexpr size_t FILL = 6 << 20;
    constexpr size_t BLOCK = 200;
    // Whatever free room the heap had, taken first, so the filling below needs new pages.
    std::vector<void*> taken;
    for (size_t got = 0; got < (24u << 20); got += BLOCK) taken.push_back(std::malloc(BLOCK));
    prepare_heap(FILL + (1 << 20));
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    std::vector<void*> blocks;
    blocks.reserve(FILL / BLOCK);
    rusage reserved{};
    ::getrusage(RUSAGE_THREAD, &reserved);
    for (size_t got = 0; got < FILL; got += BLOCK) {
      void* b = std::malloc(BLOCK);
      std::memset(b, 1, BLOCK);
      blocks.push_back(b);
    }
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    faults = after.ru_minflt - reserved.ru_minflt;
    for (void* b : blocks) std::free(b);
    for (void* b : taken) std::free(b);
  }).join();
  // Page by page it would be some 1,500 faults.
  EXPECT_LT(faults, 100);
}

}  // namespace
}  // namespace mosslet
