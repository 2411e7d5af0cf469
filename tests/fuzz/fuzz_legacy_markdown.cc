// The legacy Markdown log reader and its static preview page. Any log text splits into
// entries and renders without a failure, and markup from the log never reaches the page
// unescaped (the marker element <x-fuzz stands for any tag a log might carry).

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "render/legacy_markdown.h"
#include "render/markdown_renderer.h"

using namespace mosslet;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(text)) return 0;  // the tool refuses such files before reading them
  const std::vector<std::string> entries = MarkdownRenderer::parse_entries(text);
  if (entries.empty()) fuzz::fail("a log split into no entries");
  for (const std::string& entry : entries) {
    LegacyEntry parsed = MarkdownRenderer::_extract_entry(entry);
    if (parsed.body != trim(parsed.body)) fuzz::fail("an entry body is not trimmed");
  }
  static MarkdownRenderer renderer;
  const std::string page = renderer.render_preview(text);
  if (page.find("<x-fuzz") != std::string::npos) fuzz::fail("markup of the log reached the page unescaped");
  return 0;
}
