#pragma once
// POST /mosslet/clip: a capture from the browser extension's background, with the note id
// the extension chose. The extension keeps each capture until it is answered as stored and
// sends it again after any failure, so the same clip may arrive more than once, also after
// the service restarted or the note was deleted: an id the index knows (live or deleted)
// is answered as a duplicate and nothing is written.
//
// Body: a JSON object (at most CLIP_BODY_MAX_BYTES)
//   id            lower-case UUIDv7 text (required)
//   title         the title input; empty: derived from the body
//   content       the Markdown body (CR LF and CR become LF)
//   origin_url    the page's full address (http/https, at most 2048 characters)
//   source_url    the page's address, giving the source; empty: origin_url gives it
//   content_type  at most 32 characters, may be empty
//   mode          informational, not stored
//   images        [{"url", "data" (standard base64), "type" (MIME type)}]: each is stored
//                 as a picture of the note, and every "![…](url)" of the body points at
//                 it; a picture the body does not refer to is added at its end
// Answers:
//   200 {"ok": true, "id", "created_at", "duplicate": false, "images_saved", "images_queued"}
//       then "warning" and "current_size_mb" when the note log is at SIZE_LIMIT_WARN or more;
//       the body's remaining remote pictures are downloaded after the answer, with
//       origin_url as the Referer's source
//   200 {"ok": true, "id", "created_at": the known note's, "duplicate": true}
//   400 invalid_json, invalid_id, invalid_image, empty_clip
//   413 clip_too_large (before the body is read when its length says so), file_too_large
//       (the note log, before the body is read), image_too_large
//   500 write_error, with one "[CLIP-ERROR] {text}" line

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/capture/capture_extension.h"
#include "service/http/routes.h"
#include "service/http/service.h"

namespace mosslet {

inline constexpr uint64_t CLIP_BODY_MAX_BYTES = uint64_t{64} << 20;
inline constexpr uint64_t CLIP_IMAGE_MAX_BYTES = uint64_t{16} << 20;

// True for xxxxxxxx-xxxx-7xxx-Vxxx-xxxxxxxxxxxx with lower-case hex digits x and V one of
// 8, 9, a, b. Pure.
[[nodiscard]] bool _is_clip_id(std::string_view id);

// The file extension of a clip's picture: from its MIME type (parameters and letter case
// ignored) when that is image/png, jpeg, gif, webp, svg+xml, bmp or avif; else from its
// address as a download's (_download_extension). Pure.
[[nodiscard]] std::string _clip_image_extension(std::string_view mime_type, std::string_view url);

// The route's check before the body is read: 413 clip_too_large for a declared length
// above CLIP_BODY_MAX_BYTES, then the note log's size guard (_pass_size_guard). Gives
// save_clip bound to the guard's reading.
[[nodiscard]] std::optional<BoundHandler> _guard_clip(ServiceContext& ctx, const httplib::Request& req,
                                                      httplib::Response& res);

// The clip itself (answers above). The check of the id and the append are made under
// ctx.note_writer_lock, so two requests with one id make one note; the pictures are written
// under it too, before the note line, and removed again when the line could not be
// appended. May run on any server thread.
void save_clip(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res, const SizeCheck& size);

}  // namespace mosslet
