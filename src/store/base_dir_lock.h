#pragma once
// The lock that says a service is running on a base directory: an exclusive flock on
// data/.mosslet.lock, held from the service's start until its process ends (the kernel
// drops it on any exit, SIGKILL included). Tools that rewrite the note log from outside
// the service (compaction, import) take the same lock and refuse to run while a service
// holds it, since they cannot take the service's in-process append lock.

#include <filesystem>
#include <memory>

namespace mosslet {

inline constexpr const char* BASE_DIR_LOCK_NAME = ".mosslet.lock";

class BaseDirLock {
 public:
  // Opens (creating it, mode 0600) data_dir/.mosslet.lock and tries to lock it without
  // waiting. Null when another open of the file holds the lock (another process, or another
  // BaseDirLock of this process). Throws std::system_error when the file cannot be opened
  // or locked for any other reason. The descriptor is close-on-exec, so programs started
  // by the holder never keep the lock alive. Safe from any thread.
  [[nodiscard]] static std::unique_ptr<BaseDirLock> try_acquire(const std::filesystem::path& data_dir);

  // Only try_acquire makes one.
  class Key {
    friend class BaseDirLock;
    Key() = default;
  };
  BaseDirLock(Key, int fd) : fd_(fd) {}

  // Releases the lock.
  ~BaseDirLock();
  BaseDirLock(const BaseDirLock&) = delete;
  BaseDirLock& operator=(const BaseDirLock&) = delete;

 private:
  const int fd_;
};

}  // namespace mosslet
