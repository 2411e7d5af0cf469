// POST /mosslet/clip (capture_clip.h).
//
// Notes. A clip is read and its pictures decoded before any lock is taken; an id the index
// already knows is answered at once. Then, under the note writer lock, the id is looked up
// again (another request with the same id may have stored it meanwhile), the pictures are
// written and the note line appended, so the line never points at a picture that is not
// there. A picture name is never taken over from another file; a file under the name that
// holds the very same bytes is a picture left by an earlier try of this clip (the note's
// id is in the name, and the note did not exist), and is used as it is.

#include "service/capture/capture_clip.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/capture/base64.h"
#include "service/http/api_error.h"
#include "service/http/background.h"
#include "service/http/request_values.h"
#include "service/images/image_download.h"
#include "service/images/image_files.h"
#include "service/images/image_routes.h"
#include "service/notes/note_writer.h"

namespace mosslet {

namespace fs = std::filesystem;

namespace {

struct ClipImage {
  std::string url;    // the address the body refers to it by
  std::string bytes;  // decoded
  std::string ext;
};

std::string megabytes_one_decimal(uint64_t size) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(size) / 1048576.0);
  return buf;
}

ApiError invalid_image(size_t index, const std::string& why) {
  return ApiError(400, ErrorCode::InvalidImage, "Image " + std::to_string(index + 1) + " " + why);
}

// The request's pictures, decoded and checked; none when `images` is absent or null.
std::vector<ClipImage> read_images(const Json* images) {
  std::vector<ClipImage> out;
  if (images == nullptr || images->is_null()) return out;
  if (!images->is_array()) throw ApiError(400, ErrorCode::InvalidImage, "images must be a list");
  if (images->size() > static_cast<size_t>(NOTE_IMAGE_SEQ_MAX)) {
    throw ApiError(400, ErrorCode::InvalidImage, "A clip holds at most " + std::to_string(NOTE_IMAGE_SEQ_MAX) + " images");
  }
  for (size_t i = 0; i < images->size(); ++i) {
    const Json& item = (*images)[i];
    if (!item.is_object()) throw invalid_image(i, "is not an object");
    const Json* url = find_key(item, "url");
    if (url == nullptr || !url->is_string() || trim(url->get_ref<const std::string&>()).empty()) {
      throw invalid_image(i, "has no url");
    }
    const Json* data = find_key(item, "data");
    if (data == nullptr || !data->is_string()) throw invalid_image(i, "has no data");
    ClipImage image;
    std::string err;
    if (!_decode_base64_strict(data->get_ref<const std::string&>(), &image.bytes, &err)) {
      throw invalid_image(i, "is not valid base64: " + err);
    }
    if (image.bytes.empty()) throw invalid_image(i, "is empty");
    if (image.bytes.size() > CLIP_IMAGE_MAX_BYTES) {
      throw ApiError(413, ErrorCode::ImageTooLarge,
                     "Image " + std::to_string(i + 1) + " exceeds the " + std::to_string(CLIP_IMAGE_MAX_BYTES >> 20) +
                         "MB limit (" + megabytes_one_decimal(image.bytes.size()) + "MB).");
    }
    image.url = url->get_ref<const std::string&>();
    image.ext = _clip_image_extension(coerce_text(find_key(item, "type")), image.url);
    out.push_back(std::move(image));
  }
  return out;
}

// A regular file (not a link) at path holding exactly bytes.
bool holds_exactly(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size != bytes.size()) return false;
  std::ifstream in(path, std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && held == bytes;
}

// Writes each picture under the note's next free image name; the names, in order. The
// files it made are added to *made as they are made. Throws std::runtime_error or
// std::system_error when a picture cannot be written.
std::vector<std::string> store_images(const fs::path& dir, const std::string& id, int64_t created_at,
                                      const std::vector<ClipImage>& images, std::vector<fs::path>* made) {
  std::vector<std::string> names;
  if (images.empty()) return names;
  fs::create_directories(dir);
  const std::string date = unix_to_date_prefix(created_at);
  int seq = 1;
  for (const ClipImage& image : images) {
    std::string name;
    for (; seq <= NOTE_IMAGE_SEQ_MAX && name.empty(); ++seq) {
      const std::string candidate = _note_image_name(date, id, seq, image.ext);
      if (_write_new_file(dir, candidate, image.bytes)) {
        made->push_back(dir / candidate);
        name = candidate;
      } else if (holds_exactly(dir / candidate, image.bytes)) {
        name = candidate;
      }
    }
    if (name.empty()) throw std::runtime_error("no free image name left for note " + id);
    names.push_back(std::move(name));
  }
  return names;
}

// Points every "![…](url)" of *body at local; false when the body has none.
bool point_references(std::string* body, const std::string& url, const std::string& local) {
  bool found = false;
  size_t from = 0;
  while (auto ref = _find_image_reference(std::string_view(*body).substr(from), url)) {
    const size_t at = from + ref->address_at;
    body->replace(at, url.size(), local);
    from = at + local.size();
    found = true;
  }
  return found;
}

void remove_files(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) ::unlink(file.c_str());
}

[[noreturn]] void clip_write_error(const std::string& what) {
  log_line("[CLIP-ERROR]", what);
  throw ApiError(500, ErrorCode::WriteError, what);
}

void answer_duplicate(httplib::Response& res, const std::string& id, const EntryRef& known) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer["id"] = id;
  answer["created_at"] = known.entry->record.created_at;
  answer["duplicate"] = true;
  send_json(res, answer);
}

ApiError clip_too_large() {
  return ApiError(413, ErrorCode::ClipTooLarge,
                  "The clip is larger than " + std::to_string(CLIP_BODY_MAX_BYTES >> 20) + "MB.");
}

}  // namespace

bool _is_clip_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '7' && (id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
}

std::string _clip_image_extension(std::string_view mime_type, std::string_view url) {
  static constexpr std::pair<std::string_view, std::string_view> KNOWN[] = {
      {"image/png", ".png"},   {"image/jpeg", ".jpg"},    {"image/gif", ".gif"},   {"image/webp", ".webp"},
      {"image/svg+xml", ".svg"}, {"image/bmp", ".bmp"}, {"image/avif", ".avif"},
  };
  const std::string type = ascii_lower(trim(mime_type.substr(0, mime_type.find(';'))));
  for (const auto& [known, ext] : KNOWN) {
    if (type == known) return std::string(ext);
  }
  return _download_extension(url);
}

std::optional<BoundHandler> _guard_clip(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string length = trim(req.get_header_value("Content-Length"));
  const bool digits = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
  // 20 digits or more is beyond any limit (and beyond what stoull may take).
  if (digits && (length.size() >= 20 || std::stoull(length) > CLIP_BODY_MAX_BYTES)) {
    const ApiError refusal = clip_too_large();
    send_json(res, refusal.body(), refusal.status());
    close_connection_after(res);
    return std::nullopt;
  }
  const std::optional<SizeCheck> size = _pass_size_guard(ctx, res);
  if (!size) return std::nullopt;
  return [size = *size](ServiceContext& c, const httplib::Request& r, httplib::Response& out) {
    save_clip(c, r, out, size);
  };
}

void save_clip(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res, const SizeCheck& size) {
  // A chunked body carries no length to refuse it by before it is read.
  if (req.body.size() > CLIP_BODY_MAX_BYTES) throw clip_too_large();
  const std::optional<Json> parsed = parse_json_body(req);
  if (!parsed || !parsed->is_object()) throw ApiError(400, ErrorCode::InvalidJson, "Invalid JSON.");
  const Json& body = *parsed;
  const Json* id_value = find_field(body, "id");
  if (id_value == nullptr || !id_value->is_string() || !_is_clip_id(id_value->get_ref<const std::string&>())) {
    throw ApiError(400, ErrorCode::InvalidId, "id must be a lower-case UUIDv7");
  }
  const std::string id = id_value->get_ref<const std::string&>();
  if (std::optional<EntryRef> known = ctx.indexer.get_entry_by_uuid(id)) return answer_duplicate(res, id, *known);

  const std::string title_input = _normalize_title_input(field(body, "title"));
  std::string content = unify_line_ends(coerce_text(field(body, "content")));
  const std::string origin_url = _normalize_origin_url(field(body, "origin_url"));
  const Json& source_url = field(body, "source_url");
  const std::vector<std::string> sources =
      trim(coerce_text(source_url)).empty() ? _source_from_url(field(body, "origin_url")) : _source_from_url(source_url);
  const std::string content_type = _normalize_content_type_input(field(body, "content_type"));
  const std::vector<ClipImage> images = read_images(find_field(body, "images"));
  if (trim(content).empty() && images.empty()) throw ApiError(400, ErrorCode::EmptyClip, "Nothing to save");

  const int64_t now = now_unix_seconds();
  {
    MutexLock lock(&ctx.note_writer_lock);
    if (std::optional<EntryRef> known = ctx.indexer.get_entry_by_uuid(id)) return answer_duplicate(res, id, *known);
    std::vector<fs::path> made;
    try {
      const std::vector<std::string> names = store_images(ctx.paths.IMAGES_DIR, id, now, images, &made);
      for (size_t i = 0; i < images.size(); ++i) {
        const std::string local = "images/" + names[i];
        if (point_references(&content, images[i].url, local)) continue;
        if (!content.empty()) content += content.back() == '\n' ? "\n" : "\n\n";
        content += "![](" + local + ")";
      }
      const std::string title = !title_input.empty() ? title_input : derive_title(std::string_view(content));
      const NoteRecord record = _build_record("create", id, now, now, Json(title), Json(sources), Json(content),
                                              false, Json(""), Json(content_type), Json(origin_url));
      note_writer::create(ctx, record);
    } catch (const NoteWriteFailure& f) {
      // A failed rebuild leaves the note stored, pictures and all (the next query's refresh
      // indexes it); a failed append stored nothing, so its pictures go too.
      if (f.error() == NoteWriteError::AppendFailed) remove_files(made);
      clip_write_error(f.what());
    } catch (const std::exception& e) {
      remove_files(made);
      clip_write_error(e.what());
    }
  }

  std::vector<BackgroundWorkers::Task> downloads;
  for (std::string& url : _remote_image_addresses(content)) {
    downloads.emplace_back([&ctx, url, origin_url, id, now] {
      _background_download_image(ctx, url, origin_url, url, id, now);
    });
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["id"] = id;
  answer["created_at"] = now;
  answer["duplicate"] = false;
  answer["images_saved"] = images.size();
  answer["images_queued"] = downloads.size();
  _add_size_warning(&answer, size);
  send_json(res, answer);
  run_after_response(ctx.workers, res, std::move(downloads));
}

}  // namespace mosslet
