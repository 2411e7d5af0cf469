// The image endpoints: pasted uploads, the retry of remote pictures and the cleanup of
// the files of deleted notes.
//
// Notes on the cleanup. A deleted note's files are those whose names contain
// "-{id}-". Ids are taken literally, and a short or odd id (from a migrated or
// hand-edited log, say "02") can match names of other notes too, so a file is kept when
// it is a temporary image, when it contains "-{id}-" for some live note, or when a live
// note's body refers to it as "images/{name}". The directory is listed once; names are
// split at their hyphens so each file costs a few hash look-ups, not one search per note.

#include "service/images/image_routes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/http/background.h"
#include "service/capture/base64.h"
#include "service/images/image_routes.h"
#include "service/images/image_download.h"
#include "service/images/image_files.h"
#include "service/http/request_values.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

// Every text that follows "images/" in a live body, cut at the longest file name.
class ReferencedNames {
 public:
  void add_body(std::string_view body) {
    constexpr std::string_view MARK = "images/";
    for (size_t at = body.find(MARK); at != std::string_view::npos; at = body.find(MARK, at + 1)) {
      tails_.emplace_back(body.substr(at + MARK.size(), NAME_MAX_BYTES));
    }
  }
  void seal() { std::sort(tails_.begin(), tails_.end()); }
  // True when some body holds "images/" + name. REQUIRES: seal() was called.
  [[nodiscard]] bool contains(std::string_view name) const {
    auto it = std::lower_bound(tails_.begin(), tails_.end(), name);
    return it != tails_.end() && std::string_view(*it).substr(0, name.size()) == name;
  }

 private:
  static constexpr size_t NAME_MAX_BYTES = 255;
  std::vector<std::string> tails_;
};

Json cleanup_answer(const char* code, const std::string& message, int64_t count) {
  Json body = Json::object();
  body["ok"] = true;
  body["code"] = code;
  body["message"] = message;
  body["cleaned_blocks"] = 0;
  body["cleaned_images"] = count;
  return body;
}

}  // namespace

namespace {

// Where an image address ends, as Markdown reads it: at the first ")" that closes no "("
// opened inside the address. The parentheses of the body are paired once, and the answer
// for a "(" is kept, so every query is cheap whatever the body holds.
class AddressEnds {
 public:
  explicit AddressEnds(std::string_view s) {
    std::vector<size_t> open;
    for (size_t p = s.find_first_of("()"); p != std::string_view::npos; p = s.find_first_of("()", p + 1)) {
      const size_t index = parens_.size();
      parens_.push_back({p, s[p] == '(', NPOS, NOT_KNOWN});
      if (s[p] == '(') {
        open.push_back(index);
      } else if (!open.empty()) {
        parens_[open.back()].partner = index;
        open.pop_back();
      }
    }
  }

  // The position of the ")" that ends an address starting at `from`; NPOS when none does.
  size_t end_from(size_t from) {
    size_t i = first_at_or_after(from);
    std::vector<size_t> walked;
    size_t result = NPOS;
    while (i < parens_.size()) {
      const Paren& p = parens_[i];
      if (!p.opening) {
        result = p.pos;
        break;
      }
      if (p.end != NOT_KNOWN) {
        result = p.end;
        break;
      }
      walked.push_back(i);
      if (p.partner == NPOS) break;  // never closed: no ")" after it ends anything
      i = p.partner + 1;
    }
    for (size_t w : walked) parens_[w].end = result;
    return result;
  }

 private:
  static constexpr size_t NPOS = std::string_view::npos;
  static constexpr size_t NOT_KNOWN = NPOS - 1;
  struct Paren {
    size_t pos;
    bool opening;
    size_t partner;  // index of the matching ")" of a "(", NPOS when it has none
    size_t end;      // for a "(": the end of an address that reaches it, once known
  };

  size_t first_at_or_after(size_t pos) const {
    auto it = std::lower_bound(parens_.begin(), parens_.end(), pos,
                               [](const Paren& p, size_t v) { return p.pos < v; });
    return static_cast<size_t>(it - parens_.begin());
  }

  std::vector<Paren> parens_;
};

}  // namespace

std::vector<std::string> _remote_image_addresses(std::string_view s) {
  constexpr size_t NPOS = std::string_view::npos;
  std::vector<std::string> out;
  std::optional<AddressEnds> ends;  // made at the first address
  size_t next_bracket = 0;  // first "]" at or after the last position asked, cached
  bool bracket_known = false;
  size_t i = s.find("![");
  while (i != NPOS) {
    if (!bracket_known || (next_bracket != NPOS && next_bracket < i + 2)) {
      next_bracket = s.find(']', i + 2);
      bracket_known = true;
    }
    const size_t j = next_bracket;
    if (j == NPOS) break;  // no later candidate can close its alt text either
    if (j + 1 < s.size() && s[j + 1] == '(') {
      const size_t a = j + 2;
      size_t scheme = 0;
      if (s.substr(a, 8) == "https://") {
        scheme = 8;
      } else if (s.substr(a, 7) == "http://") {
        scheme = 7;
      }
      if (scheme != 0) {
        if (!ends) ends.emplace(s);
        const size_t k = ends->end_from(a + scheme);
        if (k != NPOS && k > a + scheme) {
          out.emplace_back(s.substr(a, k - a));
          i = s.find("![", k + 1);
          continue;
        }
      }
    }
    i = s.find("![", i + 1);
  }
  return out;
}

std::vector<std::string_view> _hyphen_bounded_parts(std::string_view name) {
  std::vector<size_t> hyphens;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '-') hyphens.push_back(i);
  }
  std::vector<std::string_view> parts;
  for (size_t a = 0; a < hyphens.size(); ++a) {
    for (size_t b = a + 1; b < hyphens.size(); ++b) {
      parts.push_back(name.substr(hyphens[a] + 1, hyphens[b] - hyphens[a] - 1));
    }
  }
  return parts;
}

void upload_image(ServiceContext& ctx, const Request& req, Response& res) {
  std::optional<Json> body = parse_json_body(req);
  if (!body) throw ApiError(400, ErrorCode::InvalidJson, "Invalid JSON request body.");
  if (!body->is_object()) throw std::runtime_error("upload body is not a JSON object");
  const std::string image_data = trim(coerce_text(find_key(*body, "image_data")));
  if (image_data.empty()) throw ApiError(400, ErrorCode::ImageDataRequired, "Missing image_data field.");

  std::string_view text = image_data;
  if (text.rfind("data:", 0) == 0) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
      throw ApiError(400, ErrorCode::InvalidBase64Image, "Base64 decode failed: data URL without a comma");
    }
    text = text.substr(comma + 1);
  }
  std::string bytes;
  std::string err;
  if (!_decode_base64_lenient(text, &bytes, &err)) {
    throw ApiError(400, ErrorCode::InvalidBase64Image, "Base64 decode failed: " + err);
  }
  if (bytes.size() > UPLOAD_MAX_BYTES) {
    throw ApiError(413, ErrorCode::ImageTooLarge,
                   "Image exceeds 5MB limit (" + megabytes_one_decimal(bytes.size()) + "MB).");
  }

  const fs::path& dir = ctx.paths.IMAGES_DIR;
  fs::create_directories(dir);
  std::string name;
  try {
    // A name taken already (same second, same six hex digits) is never overwritten.
    for (int attempt = 0; attempt < 16 && name.empty(); ++attempt) {
      std::string candidate = _temp_image_name(".png");
      if (_write_new_file(dir, candidate, bytes)) name = candidate;
    }
    if (name.empty()) throw std::runtime_error("no free temporary image name");
  } catch (const std::exception& e) {
    throw ApiError(500, ErrorCode::ImageWriteFailed, std::string("File write failed: ") + e.what());
  }
  const std::string rel = "images/" + name;
  log_line("[UPLOAD]", "Image saved: " + rel + " (" + std::to_string(bytes.size()) + " bytes)");
  Json answer = Json::object();
  answer["ok"] = true;
  answer["path"] = rel;
  send_json(res, answer);
}

void retry_images(ServiceContext& ctx, const Request&, Response& res) {
  std::vector<BackgroundWorkers::Task> tasks;
  try {
    int64_t found = 0;
    int64_t retrying = 0;
    int64_t already_failed = 0;
    EntryPage page = ctx.indexer.get_entries(1, IMAGE_SCAN_MAX_NOTES);
    for (const EntryRef& ref : page.entries) {
      const EntryRecord& note = ref.entry->record;
      for (std::string& url : _remote_image_addresses(ref.entry->content())) {
        ++found;
        if (ctx.failed_downloads.contains(url)) {
          ++already_failed;
          continue;
        }
        tasks.emplace_back([&ctx, url, id = note.id, created_at = note.created_at] {
          _background_download_image(ctx, url, "", url, id, created_at);
        });
        ++retrying;
      }
    }
    Json answer = Json::object();
    answer["found"] = found;
    answer["retrying"] = retrying;
    answer["already_failed"] = already_failed;
    send_json(res, answer);
  } catch (const std::exception& e) {
    Json answer = Json::object();
    answer["error"] = e.what();
    send_json(res, answer, 500);
  }
  // Downloads scheduled before a failure still run once the answer is out.
  run_after_response(ctx.workers, res, std::move(tasks));
}

void cleanup_images(ServiceContext& ctx, const Request&, Response& res) {
  try {
    std::unordered_map<std::string, size_t> deleted_order;
    EntryPage deleted = ctx.indexer.get_entries(1, IMAGE_SCAN_MAX_NOTES, {}, {}, {}, {}, true);
    for (const EntryRef& ref : deleted.entries) {
      const std::string& id = ref.entry->record.id;
      if (!id.empty()) deleted_order.emplace(id, deleted_order.size());
    }
    if (deleted_order.empty()) {
      send_json(res, cleanup_answer("nothing_to_cleanup", "Nothing to clean up", 0));
      return;
    }

    std::unordered_set<std::string> live_ids;
    ReferencedNames referenced;
    EntryPage live = ctx.indexer.get_entries(1, MossletIndexer::EVERY_NOTE);
    for (const EntryRef& ref : live.entries) {
      live_ids.insert(ref.entry->record.id);
      referenced.add_body(ref.entry->content());
    }
    referenced.seal();

    const fs::path& dir = ctx.paths.IMAGES_DIR;
    std::vector<std::pair<size_t, std::string>> doomed;  // (deleted note's rank, file name)
    std::error_code ec;
    if (fs::exists(dir, ec)) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("tmp_", 0) == 0) continue;
        size_t rank = SIZE_MAX;
        bool live_file = false;
        for (std::string_view part : _hyphen_bounded_parts(name)) {
          std::string key(part);
          if (live_ids.count(key) > 0) live_file = true;
          if (auto it = deleted_order.find(key); it != deleted_order.end()) {
            rank = std::min(rank, it->second);
          }
        }
        if (rank == SIZE_MAX || live_file || referenced.contains(name)) continue;
        doomed.emplace_back(rank, std::move(name));
      }
    }
    std::sort(doomed.begin(), doomed.end());

    int64_t count = 0;
    for (const auto& [rank, name] : doomed) {
      if (::unlink((dir / name).c_str()) == 0) {
        ++count;
        log_line("[CLEANUP]", "🗑️ 图片已删除: " + name);
      } else {
        log_line("[CLEANUP]", "⚠️ 图片删除失败: " + name + " - " + std::strerror(errno));
      }
    }
    const std::string message = "Cleaned 0 blocks and " + std::to_string(count) + " images";
    log_line("[CLEANUP]", "✅ " + message);
    send_json(res, cleanup_answer("cleanup_completed", message, count));
  } catch (const std::exception& e) {
    log_line("[CLEANUP]", std::string("❌ 清理失败: ") + e.what());
    throw ApiError(500, ErrorCode::CleanupFailed, e.what());
  }
}

}  // namespace mosslet
