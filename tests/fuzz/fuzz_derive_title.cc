// The derived title of any note body: at most 40 characters of one line, valid UTF-8 when
// the body is.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "store/note_record.h"

using namespace mosslet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string title = derive_title(body);
  if (code_point_length(title) > DERIVED_TITLE_MAX) fuzz::fail("title longer than 40 characters: " + title);
  if (is_valid_utf8(body) && !is_valid_utf8(title)) fuzz::fail("title of a UTF-8 body is not UTF-8");
  for (const char* brk : {"\n", "\r", "\v", "\f", "\u0085", "\u2028", "\u2029"}) {
    if (title.find(brk) != std::string::npos) fuzz::fail("title spans lines: " + title);
  }
  if (!title.empty() && body.find(title.substr(0, 1)) == std::string_view::npos) {
    fuzz::fail("title holds a character the body does not: " + title);
  }
  // As a JSON text it derives the same title.
  if (is_valid_utf8(body) && derive_title(Json(std::string(body))) != title) fuzz::fail("text and JSON text differ");
  return 0;
}
