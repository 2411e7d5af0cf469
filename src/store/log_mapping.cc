// Notes: the SIGBUS handler may only touch what is safe in a signal handler, so the live
// mappings sit in a fixed table of atomics rather than in a container. A fault in one of
// them is answered with an anonymous zero mapping over the rest of it (mmap is a plain
// system call), after which the faulting read is restarted and sees zeros. A fault
// anywhere else goes to the handler that was there before ours, or, when there was none,
// restores the default action so that the restarted read ends the process as it would
// have without us.

#include "store/log_mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace mosslet {
namespace fs = std::filesystem;

namespace {

constexpr int SLOTS = 4096;  // more than entries kept anywhere can hold on to

struct Slot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};

Slot g_slots[SLOTS];
std::mutex g_slots_mu;  // taken to claim or free a slot, never in the handler
uintptr_t g_page_size = 4096;
struct sigaction g_previous {};

void on_sigbus(int sig, siginfo_t* info, void* context) {
  const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    const uintptr_t end = slot.end.load(std::memory_order_acquire);
    if (begin == 0 || addr < begin || addr >= end) continue;
    const uintptr_t page = addr & ~(g_page_size - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros != MAP_FAILED) {
      slot.damaged.store(true, std::memory_order_release);
      return;
    }
    break;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(sig);
    return;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) g_page_size = static_cast<uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &g_previous) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot install the SIGBUS handler");
    }
  });
}

}  // namespace

std::shared_ptr<const LogMapping> LogMapping::map(int fd, int64_t size, const fs::path& path, size_t room) {
  install_handler();
  const size_t now = static_cast<size_t>(std::max<int64_t>(size, 0));
  size_t length = now + (room != 0 ? room : std::max(now, GROWTH_ROOM));
  length = (length + g_page_size - 1) & ~(g_page_size - 1);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    throw std::system_error(errno, std::generic_category(), "cannot map " + path.string());
  }
  int slot = -1;
  {
    std::lock_guard<std::mutex> lock(g_slots_mu);
    for (int i = 0; i < SLOTS; ++i) {
      if (g_slots[i].begin.load(std::memory_order_relaxed) != 0) continue;
      g_slots[i].damaged.store(false, std::memory_order_relaxed);
      g_slots[i].end.store(reinterpret_cast<uintptr_t>(base) + length, std::memory_order_release);
      g_slots[i].begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    ::munmap(base, length);
    throw std::system_error(EMFILE, std::generic_category(), "too many mappings of " + path.string());
  }
  const int own_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return std::shared_ptr<const LogMapping>(new LogMapping(static_cast<const char*>(base), length, slot, own_fd));
}

bool LogMapping::read(int64_t offset, size_t len, std::string* out) const {
  if (fd_ < 0) return false;
  out->resize(len);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd_, out->data() + done, len - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

LogMapping::~LogMapping() {
  {
    std::lock_guard<std::mutex> lock(g_slots_mu);
    g_slots[slot_].begin.store(0, std::memory_order_release);
    g_slots[slot_].end.store(0, std::memory_order_release);
  }
  ::munmap(const_cast<char*>(base_), length_);
  if (fd_ >= 0) ::close(fd_);
}

void LogMapping::prefault(int64_t offset, size_t len) const {
#ifdef MADV_POPULATE_READ
  const auto first = static_cast<uintptr_t>(offset) & ~(g_page_size - 1);
  const auto end = static_cast<uintptr_t>(offset) + len;
  if (end <= first) return;
  (void)::madvise(const_cast<char*>(base_) + first, end - first, MADV_POPULATE_READ);
#else
  (void)offset;
  (void)len;
#endif
}

bool LogMapping::damaged() const {
  return g_slots[slot_].damaged.load(std::memory_order_acquire);
}

}  // namespace mosslet
