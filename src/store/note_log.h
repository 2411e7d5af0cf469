#pragma once
// Where the data lives and how records reach the note log (format: note_record.h).

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/mutex.h"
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

// The process-wide append lock. Lock order: the note writer lock first, then this lock or
// the indexer lock, never both of the last two at once.
Mutex& _file_lock();

// Appends one record as one line under the append lock, in one write, and closes the file.
// When the log does not end with LF (a torn fragment from a crash or a full disk) an LF is
// written first, so the record stands on a line of its own. Throws std::runtime_error (or
// std::system_error) on any failure; a record that cannot be encoded writes nothing, and a
// write that fails part way is taken back (the log is cut to its size before the append).
// Safe from any thread; must not be called while holding the indexer lock.
void _append_record(const std::filesystem::path& mosslet_file, const NoteRecord& record);

// now when now > prev, else prev + 1.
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
