/*
 * Takes the lock on a base directory by opening its lock file and locking that descriptor, then
 * hands the descriptor to the returned object, whose destructor closes it.
 */
#include "store/base_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mosslet {

std::unique_ptr<BaseDirLock> BaseDirLock::try_acquire(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / BASE_DIR_LOCK_NAME;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close() may overwrite errno, so the flock error is saved before it is tested.
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return nullptr;
    throw std::system_error(err, std::generic_category(), "cannot lock " + path.string());
  }
  return std::make_unique<BaseDirLock>(Key{}, fd);
}

BaseDirLock::~BaseDirLock() { ::close(fd_); }

}  // namespace mosslet
