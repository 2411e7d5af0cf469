/*
 * Builds each log line completely in memory, with control characters in the text escaped by
 * append_escaped, and then hands it to write_whole_line for a single write and flush. Standard
 * output and standard error share one mutex, so lines from different threads do not mix even when
 * both streams go to the same place.
 */
#include "base/console_log.h"

#include <cstdio>
#include <string>

#include "base/mutex.h"

namespace mosslet {
namespace {

Mutex& log_mutex() {
  static Mutex mu;
  return mu;
}

// Appends text with its control characters escaped (C0 but tab, DEL, and the C1 range).
void append_escaped(std::string* out, std::string_view text) {
  static const char* HEX = "0123456789abcdef";
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a signed char would make the non-ASCII bytes of UTF-8 text negative and so
    // below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out->append("\\x").push_back(HEX[c >> 4]);
      out->push_back(HEX[c & 0xF]);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      const auto low = static_cast<unsigned char>(text[++i]);
      out->append("\\u00").push_back(HEX[low >> 4]);
      out->push_back(HEX[low & 0xF]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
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
    append_escaped(&line, text);
  }
  line += '\n';
  write_whole_line(stdout, line);
}

void log_plain(std::string_view line) {
  std::string whole;
  append_escaped(&whole, line);
  whole += '\n';
  write_whole_line(stdout, whole);
}

void log_error(std::string_view line) {
  std::string whole;
  append_escaped(&whole, line);
  whole += '\n';
  write_whole_line(stderr, whole);
}

}  // namespace mosslet
