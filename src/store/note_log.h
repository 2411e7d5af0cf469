#pragma once
// Where the data lives and how records reach the note log (format: note_record.h).

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/mutex.h"
#include "store/file_stamp.h"
#include "store/note_record.h"

namespace mosslet {

// The directories and files under one base directory.
struct StorePaths {
  std::filesystem::path BASE_DIR;
  std::filesystem::path DATA_DIR;              // <base>/data
  std::filesystem::path MOSSLET_FILE;          // <data>/mosslet.jsonl
  std::filesystem::path IMAGES_DIR;            // <data>/mosslet
  std::filesystem::path LEGACY_MOSSLET_FILE;   // <base>/mosslet.jsonl
  std::filesystem::path LEGACY_RESOURCES_DIR;  // <base>/resources

  // Paths under base (made absolute; no file-system access).
  [[nodiscard]] static StorePaths under(const std::filesystem::path& base);
};

// ~/Documents/MossletMd, or $MOSSLET_BASE_DIR when set and non-empty.
[[nodiscard]] std::filesystem::path default_base_dir();

// Creates the base, data and images directories with parents. Throws on failure.
void ensure_directories(const StorePaths& paths);

// The process-wide append lock. Its place in the lock order is written where the note
// writer lock is declared (service/http/service.h).
Mutex& _file_lock();

// For a process about to end without stopping its service threads: waits for an append in
// progress, so its line is written whole, and keeps every later append from starting, for
// good (the append lock is never released). Call only right before the process exits.
void _stop_appends_for_exit();

// Appends one record as one line under the append lock, in one write, and closes the file.
// When the log does not end with LF (a torn fragment from a crash or a full disk) an LF is
// written first, so the record stands on a line of its own. Throws std::runtime_error (or
// std::system_error) on any failure; a record that cannot be encoded writes nothing, and a
// write that fails part way is taken back (the log is cut to its size before the append).
// Safe from any thread; must not be called while holding the indexer lock.
void _append_record(const std::filesystem::path& mosslet_file, const NoteRecord& record);

// True when this process's appends alone, one after another, took the note log with the
// given device and inode from state `from` to state `to`: each append records the state
// it found (under the append lock) and the state it left, and every append must have
// found the state the one before it left. False when anything else may have changed the
// file in between (a hand edit, another program), or when the appends are too far back.
// A `from` seen while an append was being written (its new time with the old size, or
// with part of the line) counts as the state that append found. Safe from any thread, also
// under the append lock or the indexer lock: the lock it takes of its own is the last one
// taken, and nothing is locked while it is held.
[[nodiscard]] bool _grown_only_by_our_appends(uint64_t dev, uint64_t ino, const FileStamp& from,
                                              const FileStamp& to);

// now when now > prev, else prev + 1. Throws std::overflow_error (nothing to append) when
// prev is already the largest 64-bit value.
[[nodiscard]] int64_t _next_updated_at(int64_t prev_updated_at);

// A regular file (symlinks followed) with size above 0.
[[nodiscard]] bool _is_non_empty_file(const std::filesystem::path& path);

// Ensures the note log exists (creating it or copying the legacy log) and prints one
// "[BOOT] ..." line. Throws std::runtime_error "mosslet.jsonl path is not a file: {path}"
// when the path names something else; copy and create failures pass on as well.
void _ensure_mosslet_file(const StorePaths& paths);

// Test hook: when set, every append fails with this message before writing (simulates a
// full or read-only disk). Empty to clear. Safe from any thread.
void set_append_failure_for_tests(const std::string& message);

}  // namespace mosslet
