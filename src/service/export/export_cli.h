#pragma once
// The command-line export and restore, working on a base directory without a service:
//   mosslet export [--base-dir DIR] FILE.zip
//   mosslet import [--base-dir DIR] FILE.zip
// Each prints a short summary on standard output and returns 0, or prints what went wrong
// on standard error and returns 1. Call from the main thread.

#include <filesystem>

namespace mosslet {

// Exports every live note of the base directory's log (read only; a service may run on
// it) into zip_path, replacing a file there.
[[nodiscard]] int run_export_command(const std::filesystem::path& base_dir, const std::filesystem::path& zip_path);

// Restores the export at zip_path into the base directory, creating its folders when
// missing.
[[nodiscard]] int run_import_command(const std::filesystem::path& base_dir, const std::filesystem::path& zip_path);

}  // namespace mosslet
