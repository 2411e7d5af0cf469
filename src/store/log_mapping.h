#pragma once
// A read-only mapping of the note log, so that the index can leave bodies where the file
// already holds them (in the page cache) instead of copying each one into the heap.
//
// The log only grows, so a mapping reserves address space well past the file's end: bytes
// appended later are read through the same mapping, up to `reserved()`. Reading a page of
// the mapping beyond the file's current end raises SIGBUS, which happens only when the
// file was cut short underneath (edited in place by hand, say). A process-wide handler
// then puts zero pages over the rest of that mapping, marks it damaged and lets the read
// go on: such a read sees zeros, never a fault, and the indexer replays the whole file
// again at its next build. A replaced file (a new inode) is simply mapped anew; the old
// mapping keeps the old file's bytes for as long as an entry refers to them.
//
// Thread rule: a mapping is immutable apart from its damage flag, and safe to read from
// any thread for as long as it is alive. Callers keep it alive with a shared pointer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace mosslet {

class LogMapping {
 public:
  // Maps the open file `fd` (whose size is now `size`) for reading, with room for the
  // file to grow by `room` bytes; 0 stands for its size, and at least GROWTH_ROOM. Throws
  // std::system_error when the mapping cannot be made. The descriptor may be closed
  // afterwards: the mapping keeps a copy of its own, for read().
  [[nodiscard]] static std::shared_ptr<const LogMapping> map(int fd, int64_t size,
                                                             const std::filesystem::path& path,
                                                             size_t room = 0);

  LogMapping(const LogMapping&) = delete;
  LogMapping& operator=(const LogMapping&) = delete;
  ~LogMapping();

  // The first byte of the file. Only bytes below the file's size may be read; the caller
  // knows that size from its own fstat.
  [[nodiscard]] const char* data() const { return base_; }
  // Bytes of address space the mapping covers: the file may grow up to this.
  [[nodiscard]] size_t reserved() const { return length_; }
  // [offset, offset + len) of the file.
  [[nodiscard]] std::string_view view(int64_t offset, size_t len) const {
    return {base_ + offset, len};
  }
  // Asks the system to map the file's pages of [offset, offset + len) now, in one go, rather
  // than one fault at a time as they are first read. Only a hint: errors are ignored.
  void prefault(int64_t offset, size_t len) const;

  // Copies [offset, offset + len) of the file into *out with a plain read, which maps no
  // page into the process (for work in the background on bytes nobody else reads now).
  // False when the file is shorter than that, cannot be read, or no descriptor was kept.
  [[nodiscard]] bool read(int64_t offset, size_t len, std::string* out) const;
  [[nodiscard]] bool readable() const { return fd_ >= 0; }

  // True once a read found the file shorter than the mapping's bytes it asked for: from
  // then on the mapping's pages past that point read as zeros.
  [[nodiscard]] bool damaged() const;

  static constexpr size_t GROWTH_ROOM = size_t{256} << 20;

 private:
  LogMapping(const char* base, size_t length, int slot, int fd)
      : base_(base), length_(length), slot_(slot), fd_(fd) {}
  const char* base_;
  size_t length_;
  int slot_;  // its place in the table the SIGBUS handler reads
  int fd_;    // the mapped file, for read(); -1 when none could be kept
};

}  // namespace mosslet
