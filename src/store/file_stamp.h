#pragma once
// What the store compares to tell whether the note log changed: its size and sub-second
// modification time, as one fstat or stat saw them.

#include <sys/stat.h>

#include <cstdint>

namespace mosslet {

struct FileStamp {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `st` describes.
[[nodiscard]] FileStamp stamp_of(const struct stat& st);

}  // namespace mosslet
