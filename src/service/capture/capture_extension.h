#pragma once
// The extension capture (POST /mosslet): its note-log size guard, which runs before the
// request body is read, and the source of a capture.

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/http/routes.h"
#include "service/http/service.h"

namespace mosslet {

inline constexpr int64_t SIZE_LIMIT_WARN = 52428800;  // 50 MiB: captures get a warning
inline constexpr int64_t SIZE_LIMIT_MAX = 73400320;   // 70 MiB: captures are refused

enum class SizeLimitState { Ok, Warn, Refuse, Unknown };

struct SizeCheck {
  SizeLimitState state = SizeLimitState::Ok;
  int64_t size = 0;  // bytes of the note log, 0 when missing or unknown
};

// Reads the note log's size. A missing log is size 0. A size that cannot be read logs
// "[WARN] Failed to check file size: {reason}" and gives Unknown. Safe from any thread.
[[nodiscard]] SizeCheck _check_mosslet_size(const StorePaths& paths);

// The note-log size guard of the captures, made before their body is read: the reading,
// or nullopt after answering 413 `file_too_large` at SIZE_LIMIT_MAX or more, with
// "Connection: close" so that the unread body is not taken for a next request.
[[nodiscard]] std::optional<SizeCheck> _pass_size_guard(ServiceContext& ctx, httplib::Response& res);

// Adds "warning" and "current_size_mb" to a capture's success answer when the guard's
// reading was Warn; leaves it alone otherwise.
void _add_size_warning(Json* answer, const SizeCheck& size);

// The size guard of POST /mosslet, its route's check before the body is read
// (_pass_size_guard); gives the capture handler bound to its reading.
[[nodiscard]] std::optional<BoundHandler> _guard_extension_capture(ServiceContext& ctx, const httplib::Request& req,
                                                                   httplib::Response& res);

// The capture itself, with the size guard's reading (a warning at SIZE_LIMIT_WARN or more).
// A capture whose Origin the access policy does not trust (a web page's content script)
// has its picture fetched from public addresses only (image_download.h, FetchReach).
void save_extension_capture(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res,
                            const SizeCheck& size);

// The source of a capture: [] for an empty or blank value; [host and port] (user
// information dropped, case kept) when the address has a network location; else
// [the whole trimmed text]. Pure.
[[nodiscard]] std::vector<std::string> _source_from_url(const Json& url);

}  // namespace mosslet
