#pragma once
// The image endpoints (upload, retry, cleanup) and their helpers that tests reach directly.

#include <string>
#include <string_view>
#include <vector>

#include "service/http/handler.h"

namespace mosslet {

inline constexpr size_t UPLOAD_MAX_BYTES = 5242880;
inline constexpr int64_t IMAGE_SCAN_MAX_NOTES = 100000;

// Addresses of the remote pictures in a note body, left to right, without overlap: each
// match is "![" alt "](" address ")" where alt holds no "]" and address starts with
// "http://" or "https://" (case-sensitive), has at least one character after "//" and
// runs, as in Markdown, to the first ")" that closes no "(" opened inside it
// ("http://h/Foo_(bar).jpg" is one address). Near-linear in the body's length. Pure.
[[nodiscard]] std::vector<std::string> _remote_image_addresses(std::string_view body);

// The parts of a file name that lie between two hyphens: name contains "-" + id + "-"
// exactly when id is one of them. Pure.
[[nodiscard]] std::vector<std::string_view> _hyphen_bounded_parts(std::string_view name);

// Handlers as routes.cc binds them (service/http/handler.h): they throw ApiError for envelope
// answers; anything else becomes the unhandled-failure answer.
void upload_image(ServiceContext& ctx, const Request& req, Response& res);
void retry_images(ServiceContext& ctx, const Request& req, Response& res);
void cleanup_images(ServiceContext& ctx, const Request& req, Response& res);

}  // namespace mosslet
