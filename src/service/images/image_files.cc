/*
 * Builds image file names and puts files into a directory without replacing an entry. Both ways in
 * rest on an exclusive step by the file system, so two writers after one name cannot both win. A
 * taken name comes back as false, so the caller can try another; other failures throw.
 */
#include "service/images/image_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "base/clock.h"

namespace mosslet {
namespace fs = std::filesystem;

std::string _temp_image_name(std::string_view ext) {
  const std::string stamp = unix_to_local_stamp(now_unix_seconds(), '_').value_or("19700101_000000");
  return "tmp_" + stamp + "_" + random_hex(6) + std::string(ext);
}

std::string _note_image_name(std::string_view date, std::string_view note_id, int seq,
                             std::string_view ext) {
  // The 2 in %02d is a minimum width: 7 gives 07, while 100 would give three digits.
  char number[16];
  std::snprintf(number, sizeof number, "%02d", seq);
  std::string name;
  name.append(date).append("-").append(note_id).append("-").append(number).append(ext);
  return name;
}

bool _is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool _write_new_file(const fs::path& dir, const std::string& name, std::string_view data) {
  const fs::path path = dir / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), path.string());
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write stored nothing, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error is saved before close and unlink, which may change errno. A write of 0 bytes
      // counts as EIO so that the loop cannot spin.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      throw std::system_error(e, std::generic_category(), path.string());
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    throw std::system_error(e, std::generic_category(), path.string());
  }
  return true;
}

bool _publish_no_replace(const fs::path& from, const fs::path& dir, const std::string& name) {
  // A hard link fails with EEXIST instead of replacing, on every POSIX system; the
  // temporary name is dropped once the final one stands.
  const fs::path to = dir / name;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  // Other link errors also lead to the fallback: if from is missing, the rename fails, the
  // reservation is removed and the error is thrown.
  if (errno == EEXIST) return false;
  // File systems without hard links: reserve the name with an exclusive create, then
  // move the finished file over our own reservation.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), to.string());
  }
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    throw std::system_error(e, std::generic_category(), to.string());
  }
  return true;
}

}  // namespace mosslet
