/*
 * Finds the running executable and turns its directory into candidate paths, with the installed
 * share folder tried before the directory itself. A lookup goes from executable_path through
 * executable_dir to the root list; the underscored functions take the directory as an argument, so
 * any layout can be asked about. An unknown location travels as an empty path, not as an error.
 */
#include "base/program_files.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace mosslet {
namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose tail does not exist; on failure the path is tidied by
  // its text alone, leaving links unresolved.
  fs::path result = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : result;
}

}  // namespace

fs::path executable_path() {
#if defined(__APPLE__)
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) != 0) return {};
  char real[PATH_MAX];
  if (::realpath(buf, real) == nullptr) return {};
  return fs::path(real);
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return resolved(exe);
#endif
}

fs::path executable_dir() { return executable_path().parent_path(); }

fs::path installed_share_dir(const fs::path& exe_dir) {
  // Works on the text of the path: /usr/bin gives /usr, while /usr/bin/ with a trailing slash
  // would give /usr/bin.
  return exe_dir.parent_path() / "share" / "mosslet";
}

std::vector<fs::path> _program_file_roots(const fs::path& exe_dir) {
  if (exe_dir.empty()) return {};
  return {installed_share_dir(exe_dir), exe_dir};
}

BrowserExtensionFolder _browser_extension_folder(const fs::path& exe_dir) {
  if (exe_dir.empty()) return {};
  const fs::path installed = installed_share_dir(exe_dir) / "browser-extension";
  std::error_code ec;
  if (fs::is_directory(installed, ec)) return {installed, true};
  const fs::path built = exe_dir / "extension";
  if (fs::is_directory(built, ec)) return {built, true};
  return {installed, false};
}

fs::path resolve_program_file(const fs::path& relative) {
  return _resolve_program_file(relative, executable_dir());
}

fs::path _resolve_program_file(const fs::path& relative, const fs::path& exe_dir) {
  std::vector<fs::path> roots = _program_file_roots(exe_dir);
  if (roots.empty()) return relative;
  std::error_code ec;
  for (const fs::path& root : roots) {
    if (fs::exists(root / relative, ec)) return root / relative;
  }
  return roots.front() / relative;
}

}  // namespace mosslet
