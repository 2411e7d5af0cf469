// The source of a capture, from whatever the extension sends as `source_url`: a text
// (most inputs) or, when the input starts with a NUL byte, any JSON value.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "service/capture/capture_extension.h"

using namespace mosslet;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Json value = text;
  if (!text.empty() && text[0] == '\0') {
    value = Json::parse(text.substr(1), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
  }
  const std::vector<std::string> sources = _source_from_url(value);
  if (sources.size() > 1) fuzz::fail("more than one source");
  const std::string trimmed = trim(coerce_text(value));
  if (trimmed.empty() != sources.empty()) fuzz::fail("a blank address must give no source, any other one");
  if (!sources.empty() && sources[0].size() > trimmed.size()) fuzz::fail("the source is longer than the address");
  return 0;
}
