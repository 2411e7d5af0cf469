// The lenient base64 decoder of pasted pictures. Any text decodes or is refused without a
// failure; standard base64 of any bytes, with line breaks and blanks put in, decodes back
// to those bytes.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "service/capture/base64.h"

using namespace mosslet;

namespace {

std::string encode(std::string_view bytes) {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(ALPHABET[(v >> s) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(ALPHABET[(v >> 18) & 63]);
    out.push_back(ALPHABET[(v >> 12) & 63]);
    out.push_back(rest == 2 ? ALPHABET[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string out;
  std::string err;
  if (_decode_base64_lenient(input, &out, &err)) {
    if (out.size() > size / 4 * 3 + 3) fuzz::fail("decoded more bytes than the text can hold");
  } else if (err.empty()) {
    fuzz::fail("refused without a reason");
  }

  std::string text = encode(input);
  for (size_t at = 76; at < text.size(); at += 79) text.insert(at, "\r\n ");
  if (!_decode_base64_lenient(text, &out, &err)) fuzz::fail("standard base64 refused: " + err);
  if (out != input) fuzz::fail("standard base64 did not decode back to its bytes");
  return 0;
}
