#pragma once
// Where the running program is, and where the files it ships (templates/, static/,
// app-icons/, the browser extension) are found: the one place every "next to the executable" lookup goes through.
//
// Two layouts exist. An installed copy keeps its files in <prefix>/share/mosslet, beside
// the <prefix>/bin that holds the programs. A development build carries links to the
// checkout's folders beside its executables (the build writes them into each output
// folder), so it is found as "files carried beside the binary". Nothing here knows where
// the checkout is: an installed copy never reads it, even when it is still there.
//
// Every function reads the file system as it is at the call; none creates anything.
// Safe from any thread.

#include <filesystem>
#include <vector>

namespace mosslet {

// The running executable with symbolic links resolved; empty when the system does not say.
[[nodiscard]] std::filesystem::path executable_path();
// Its directory; empty when unknown.
[[nodiscard]] std::filesystem::path executable_dir();

// The installed share folder for programs in exe_dir: <exe_dir>/../share/mosslet.
[[nodiscard]] std::filesystem::path installed_share_dir(const std::filesystem::path& exe_dir);

// Folders below which shipped files are looked for, in order:
//   1. installed_share_dir(exe_dir)
//   2. exe_dir                                  (files carried beside the binary)
// An empty exe_dir gives none.
[[nodiscard]] std::vector<std::filesystem::path> _program_file_roots(const std::filesystem::path& exe_dir);

// Where the unpacked browser extension lies for programs in exe_dir (its chromium/ and
// firefox/ builds inside): the installed copy <installed_share_dir>/browser-extension when
// it exists, else <exe_dir>/extension, where a development build makes it, when that
// exists. When neither does, `folder` is where the package puts it and `found` is false.
// An empty exe_dir gives an empty folder, not found.
struct BrowserExtensionFolder {
  std::filesystem::path folder;
  bool found = false;
};
[[nodiscard]] BrowserExtensionFolder _browser_extension_folder(const std::filesystem::path& exe_dir);

// <root>/<relative> for the first root of this process where it exists (file or
// directory); when it exists nowhere, the candidate below the first root (callers then
// find nothing there).
[[nodiscard]] std::filesystem::path resolve_program_file(const std::filesystem::path& relative);
// The same for programs in exe_dir.
[[nodiscard]] std::filesystem::path _resolve_program_file(const std::filesystem::path& relative,
                                                          const std::filesystem::path& exe_dir);

}  // namespace mosslet
