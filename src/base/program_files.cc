#include "base/program_files.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#if !defined(MOSSLET_SOURCE_DIR) || !defined(MOSSLET_BUILD_DIR)
#error "the build must define MOSSLET_SOURCE_DIR and MOSSLET_BUILD_DIR for this file"
#endif

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace mosslet {
namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : result;
}

// True when path equals dir or lies below it (both already resolved).
bool is_within(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
  }
  return true;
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
  return exe_dir.parent_path() / "share" / "mosslet";
}

std::optional<fs::path> _development_source_dir(const fs::path& exe_dir, const fs::path& build_dir,
                                                const fs::path& source_dir) {
  if (exe_dir.empty() || build_dir.empty() || source_dir.empty()) return std::nullopt;
  // An installed layout first, so that an installed copy does not even look the build
  // folder up.
  std::error_code ec;
  if (fs::is_directory(installed_share_dir(exe_dir), ec)) return std::nullopt;
  if (!is_within(resolved(exe_dir), resolved(build_dir))) return std::nullopt;
  return resolved(source_dir);
}

std::optional<fs::path> development_source_dir() {
  return _development_source_dir(executable_dir(), MOSSLET_BUILD_DIR, MOSSLET_SOURCE_DIR);
}

std::vector<fs::path> _program_file_roots(const fs::path& exe_dir,
                                          const std::optional<fs::path>& source_dir) {
  std::vector<fs::path> roots;
  auto add = [&roots](const fs::path& root) {
    for (const fs::path& earlier : roots) {
      if (earlier == root) return;
    }
    roots.push_back(root);
  };
  if (!exe_dir.empty()) {
    add(installed_share_dir(exe_dir));
    add(exe_dir);
  }
  if (source_dir) {
    add(*source_dir);
    add(source_dir->parent_path());
    add(source_dir->parent_path().parent_path());
  }
  return roots;
}

fs::path resolve_program_file(const fs::path& relative) {
  const fs::path exe_dir = executable_dir();
  std::vector<fs::path> roots = _program_file_roots(exe_dir, development_source_dir());
  if (roots.empty()) return relative;
  std::error_code ec;
  for (const fs::path& root : roots) {
    if (fs::exists(root / relative, ec)) return root / relative;
  }
  return roots.front() / relative;
}

}  // namespace mosslet
