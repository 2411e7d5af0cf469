// A .env file of any bytes: read without a failure; every pair has a trimmed, non-empty
// key and neither key nor value spans lines; a file that is not UTF-8 gives nothing.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "service/notes/summaries.h"

using namespace mosslet;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path path = fuzz::scratch_dir() / ".env";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    fuzz::fail("cannot write the scratch file");
  }
  ::close(fd);

  const EnvValues values = _read_simple_env_file(path);
  if (!is_valid_utf8(text) && !values.empty()) fuzz::fail("values read from a file that is not UTF-8");
  for (const auto& [key, value] : values) {
    if (key.empty() || key != trim(key)) fuzz::fail("key not trimmed or empty: [" + key + "]");
    if (value != trim(value) && !(text.find('"') != std::string_view::npos || text.find('\'') != std::string_view::npos)) {
      fuzz::fail("unquoted value not trimmed: [" + value + "]");
    }
    for (const std::string* s : {&key, &value}) {
      if (s->find('\n') != std::string::npos || s->find('\r') != std::string::npos) fuzz::fail("a pair spans lines");
    }
    if (text.find(key) == std::string_view::npos || text.find(value) == std::string_view::npos) {
      fuzz::fail("a pair holds text the file does not");
    }
  }
  return 0;
}
