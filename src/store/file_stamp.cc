/*
 * Reduces a stat result to size and modification time in nanoseconds, whose field name differs on
 * Apple.
 */
#include "store/file_stamp.h"

namespace mosslet {

FileStamp stamp_of(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& m = st.st_mtimespec;
#else
  const struct timespec& m = st.st_mtim;
#endif
  return {static_cast<int64_t>(st.st_size), static_cast<int64_t>(m.tv_sec) * 1000000000LL + m.tv_nsec};
}

}  // namespace mosslet
