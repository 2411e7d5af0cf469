/*
 * Builds paths by appending fixed folder names to a home folder looked up afresh each time;
 * outside Apple builds the preference path goes through the configuration folder first.
 */
#include "service/access/preference_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace mosslet {
namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir);
  }
  // With neither source, paths become relative to the working directory, for example
  // ./.config/MossletMd.
  return fs::path(".");
}

}  // namespace

fs::path _app_support_dir() {
#if defined(__APPLE__)
  return home_dir() / "Library" / "Application Support" / "MossletMd";
#else
  return _xdg_config_home() / "MossletMd";
#endif
}

fs::path _xdg_config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return fs::path(xdg);
  return home_dir() / ".config";
}

}  // namespace mosslet
