#pragma once
// Content codings of answers. The HTTP layer would compress every text answer itself, with
// brotli at its slowest quality, on every request; the service does it instead: static files
// are compressed once (static_cache.h), dynamic answers only for peers off this machine and
// at a fast setting, and every answer leaves here in a form the HTTP layer passes through
// untouched.

#include <httplib.h>

#include <string>
#include <string_view>

namespace mosslet {

// Dynamic answers smaller than this are sent as they are: the coding would save less than a
// packet.
constexpr size_t DYNAMIC_COMPRESS_MIN = 1024;
// Dynamic answers larger than this are sent as they are: gzip at level 1 took 0.75 ms for
// a 100 KiB page of notes on a loaded two-core machine (and brotli's slowest quality 630 ms),
// so this keeps any one answer's compression well under 5 ms.
constexpr size_t DYNAMIC_COMPRESS_MAX = size_t{128} << 10;
constexpr int DYNAMIC_GZIP_LEVEL = 1;

// True when the Accept-Encoding value lists coding (case-insensitive) without q=0; "*"
// counts too. Pure.
[[nodiscard]] bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// True for an IPv4 127.0.0.0/8, IPv6 ::1 or IPv4-mapped loopback address text. Pure.
[[nodiscard]] bool is_loopback_address(std::string_view addr);

// True for the content types the HTTP layer would compress by itself (text/*, JSON,
// JavaScript, SVG, XML). Pure.
[[nodiscard]] bool is_compressible_type(std::string_view content_type);

// gzip (RFC 1952) and brotli streams of data. False, with out unspecified, when the
// compressor fails. Pure; safe from any thread.
bool gzip_compress(std::string_view data, int level, std::string* out);
bool brotli_compress(std::string_view data, int quality, std::string* out);

// Hands res over to the HTTP layer in its final coding. A text body (see
// is_compressible_type) is gzipped at DYNAMIC_GZIP_LEVEL when the peer is not on this machine,
// asks for gzip and the body lies between DYNAMIC_COMPRESS_MIN and DYNAMIC_COMPRESS_MAX;
// otherwise it goes as it is. Either way the body moves into a content provider of known
// length, which the HTTP layer sends without coding it again. Answers without a body, with a
// Content-Encoding already, or of other types are left alone. Call it after the handler,
// from the request's own thread.
void encode_answer(const httplib::Request& req, httplib::Response& res);

// Moves body into res as a content provider of known length with the given type (and
// Content-Encoding when coding is not empty), so that the HTTP layer sends it as it is.
void send_encoded(httplib::Response& res, std::shared_ptr<const std::string> body,
                  const std::string& content_type, const std::string& coding);

// The body of an answer as it will be sent: its text, or the bytes of the provider that
// encode_answer set (still in its coding). For tests and tools that dispatch in process.
[[nodiscard]] std::string answer_bytes(const httplib::Response& res);

}  // namespace mosslet
