#include "shell/icon_path.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace mosslet {
namespace fs = std::filesystem;

namespace {

fs::path executable_dir() {
#if defined(__APPLE__)
  extern int _NSGetExecutablePath(char*, uint32_t*);
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) {
    char real[PATH_MAX];
    if (::realpath(buf, real) != nullptr) return fs::path(real).parent_path();
  }
  return {};
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return fs::weakly_canonical(exe, ec).parent_path();
#endif
}

}  // namespace

std::vector<fs::path> _icon_candidates(const std::string& filename, const fs::path& executable_dir,
                                       const fs::path& program_root) {
  std::vector<fs::path> candidates;
  if (!executable_dir.empty()) {
    candidates.push_back(executable_dir / "app-icons" / filename);
    if (executable_dir.filename() == "MacOS") {
      const fs::path contents = executable_dir.parent_path();
      candidates.push_back(contents / "Resources" / "app-icons" / filename);
      candidates.push_back(contents / "Frameworks" / "app-icons" / filename);
    }
  }
  candidates.push_back(program_root.parent_path() / "browser-extension" / "icons" / filename);
  candidates.push_back(program_root / "app-icons" / filename);
  return candidates;
}

std::optional<fs::path> _resolve_icon_path(const std::string& filename) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::path(MOSSLET_SOURCE_DIR), ec);
  if (ec) root = fs::path(MOSSLET_SOURCE_DIR);
  for (const fs::path& candidate : _icon_candidates(filename, executable_dir(), root)) {
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace mosslet
