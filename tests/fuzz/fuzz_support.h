#pragma once
// Small pieces the fuzz targets share: a scratch directory for the process and a quiet
// standard output (the code under test logs a line per build or write).

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace mosslet::fuzz {

// Sends the log lines of the code under test to /dev/null; libFuzzer reports on stderr.
inline void quiet_stdout() {
  int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) {
    ::dup2(null_fd, 1);
    ::close(null_fd);
  }
}

// A directory of this process, made once, under /dev/shm when there is one, and removed
// when the run ends normally (a crash leaves it for a look; every CI run fuzzes, so
// directories would otherwise pile up in memory).
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = root + "/mosslet-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  // Registered before anything that lives in the directory is made, so it runs after
  // their destructors.
  static const bool cleanup_registered = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }) == 0;
  (void)cleanup_registered;
  return dir;
}

// Stops the run with a message: libFuzzer saves the input that got here.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace mosslet::fuzz
