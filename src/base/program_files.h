#pragma once
// Where the running program is, and where the files it ships (templates/, static/,
// app-icons/) are found: the one place every "next to the executable" lookup goes through.
//
// Two layouts exist. An installed copy keeps its files in <prefix>/share/mosslet, beside
// the <prefix>/bin that holds the programs. A development build runs from its build folder
// and uses the checkout it was built from. The checkout is looked at only by a development
// build: an executable inside the build folder with no installed share folder beside it.
// An installed copy never reads the checkout, which may have moved on to another version
// of the pages, or be gone.
//
// Every function reads the file system as it is at the call; none creates anything.
// Safe from any thread.

#include <filesystem>
#include <optional>
#include <vector>

namespace mosslet {

// The running executable with symbolic links resolved; empty when the system does not say.
[[nodiscard]] std::filesystem::path executable_path();
// Its directory; empty when unknown.
[[nodiscard]] std::filesystem::path executable_dir();

// The installed share folder for programs in exe_dir: <exe_dir>/../share/mosslet.
[[nodiscard]] std::filesystem::path installed_share_dir(const std::filesystem::path& exe_dir);

// The checkout a development build of exe_dir comes from: source_dir when exe_dir lies
// inside build_dir (both compared with symbolic links resolved) and exe_dir has no
// installed share folder; otherwise nullopt.
[[nodiscard]] std::optional<std::filesystem::path> _development_source_dir(
    const std::filesystem::path& exe_dir, const std::filesystem::path& build_dir,
    const std::filesystem::path& source_dir);
// The same for this process and the build it was compiled in.
[[nodiscard]] std::optional<std::filesystem::path> development_source_dir();

// Folders below which shipped files are looked for, in order, without repeats:
//   1. installed_share_dir(exe_dir)
//   2. exe_dir                                  (files carried beside the binary)
//   3. to 5. only for a development build: the checkout, its parent, its grandparent.
// An empty exe_dir leaves out 1 and 2.
[[nodiscard]] std::vector<std::filesystem::path> _program_file_roots(
    const std::filesystem::path& exe_dir, const std::optional<std::filesystem::path>& source_dir);

// <root>/<relative> for the first root of this process where it exists (file or
// directory); when it exists nowhere, the candidate below the first root (callers then
// find nothing there).
[[nodiscard]] std::filesystem::path resolve_program_file(const std::filesystem::path& relative);

}  // namespace mosslet
