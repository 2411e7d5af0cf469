/*
 * Builds each message whole, newline included, then writes and flushes it under one mutex shared
 * by stdout and stderr, so lines from different threads do not mix.
 */
#include "store/log.h"

#include <cstdio>
#include <string>

#include "store/mutex.h"

namespace mosslet {
namespace {

// A function-local static is made on first use, so logging also works during static
// initialisation.
Mutex& log_mutex() {
  static Mutex mu;
  return mu;
}

void write_whole_line(std::FILE* out, const std::string& line) {
  MutexLock lock(&log_mutex());
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

void log_line(std::string_view tag, std::string_view text) {
  std::string line(tag);
  if (!text.empty()) {
    line += ' ';
    line += text;
  }
  line += '\n';
  write_whole_line(stdout, line);
}

void log_plain(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  write_whole_line(stdout, whole);
}

void log_error(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  write_whole_line(stderr, whole);
}

}  // namespace mosslet
