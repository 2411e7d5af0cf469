#pragma once
// Base64 decoding of pictures sent inside request bodies, in the standard alphabet
// (RFC 4648): lenient for pasted images (foreign ASCII characters skipped, a completed pad
// ending the decoding early), strict for the extension's clips.

#include <string>
#include <string_view>

namespace mosslet {

// Decodes text into *out (replacing its contents). Returns false with the reason in *err
// when text holds a non-ASCII byte, or ends inside a group of one alphabet character, or
// inside a group of two or three that no "=" closed; *out is then unspecified.
// A text without alphabet characters decodes to zero bytes. Pure; safe from any thread.
[[nodiscard]] bool _decode_base64_lenient(std::string_view text, std::string* out, std::string* err);

// Decodes text into *out (replacing its contents), accepting only the canonical form:
// alphabet characters in groups of four, the last group padded with "=" to four, no other
// character anywhere (no blanks or line breaks), and pad bits of zero. Returns false with
// the reason in *err otherwise; *out is then unspecified. The empty text decodes to zero
// bytes. Pure; safe from any thread.
[[nodiscard]] bool _decode_base64_strict(std::string_view text, std::string* out, std::string* err);

}  // namespace mosslet
