#pragma once
// Lenient base64 decoding of pasted images: the standard alphabet (RFC 4648), foreign
// ASCII characters skipped, a completed pad ending the decoding early.

#include <string>
#include <string_view>

namespace mosslet {

// Decodes text into *out (replacing its contents). Returns false with the reason in *err
// when text holds a non-ASCII byte, or ends inside a group of one alphabet character, or
// inside a group of two or three that no "=" closed; *out is then unspecified.
// A text without alphabet characters decodes to zero bytes. Pure; safe from any thread.
[[nodiscard]] bool _decode_base64_lenient(std::string_view text, std::string* out, std::string* err);

}  // namespace mosslet
