// Notes. A download runs in three stages so that no lock is held across the network:
//   1. pick the file name (count the note's files) and fetch into a hidden temporary file
//      ".download-XXXXXX" in the images directory, without any lock;
//   2. give the finished file its name with a hard link, which fails instead of replacing;
//      when the name was taken meanwhile (another download for the same note, a gap in
//      the numbering) the next free sequence number is tried, wrapping within 01..99;
//   3. under the note writer lock: look the note up, swap the first placeholder reference,
//      append the update record and rebuild the index.

#include "service/images/image_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/capture/address.h"
#include "service/http/api_error.h"
#include "service/images/image_files.h"
#include "service/images/public_address.h"
#include "service/notes/note_writer.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> DOWNLOAD_EXTENSIONS = {
    ".webp", ".svg", ".gif", ".jpg", ".png", ".jpeg", ".bmp", ".avif"};

bool is_http_address(std::string_view url) {
  return starts_with_ascii_ci(url, "http://") || starts_with_ascii_ci(url, "https://");
}

// Percent-encodes what the HTTP client refuses inside an address (blanks, line breaks and
// other control characters, non-ASCII bytes) after the network location; addresses found
// in note bodies may hold them.
std::string encode_for_client(std::string_view url) {
  AddressParts parts = split_address(url);
  std::string out(parts.scheme_and_authority);
  static const char* HEX = "0123456789ABCDEF";
  for (unsigned char c : parts.rest) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  using Clock = std::chrono::steady_clock;
  CURL* curl = nullptr;
  int fd = -1;
  uint64_t bytes = 0;
  long refused_status = 0;  // set when the body of an error answer was refused
  int write_errno = 0;
  // The wait for data: restarted by every byte received and by every new connection.
  std::chrono::seconds idle_limit{15};
  std::chrono::seconds total_limit{120};
  const Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;
  curl_off_t seen_bytes = -1;
  curl_off_t seen_connect_us = -1;
  bool idle_abort = false;
  bool total_abort = false;
  // Set under FetchReach::PublicOnly: the judge of each address, and whether it refused one.
  bool (*counts_as_public)(const sockaddr*, socklen_t) = nullptr;
  bool refused_address = false;
};

// Opens the socket of each connection curl makes, redirects included, once the address is
// known: under PublicOnly a non-public one is refused, and curl goes on to the next address
// of the name, if any.
curl_socket_t open_public_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->counts_as_public(&address->addr, static_cast<socklen_t>(address->addrlen))) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Progress callback (about once a second while idle, more often while data flows): aborts
// a transfer that has run longer than the total limit, or that has been waiting for data
// longer than the idle limit. Connecting has a limit of its own.
int watch_idle(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Transfer::Clock::now();
  if (now - t->started >= t->total_limit) {
    t->total_abort = true;
    return 1;
  }
  curl_off_t connect_us = 0;
  curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connect_us);
  if (dlnow != t->seen_bytes || connect_us != t->seen_connect_us) {
    t->seen_bytes = dlnow;
    t->seen_connect_us = connect_us;
    t->last_activity = now;
    return 0;
  }
  if (connect_us == 0) return 0;
  if (now - t->last_activity >= t->idle_limit) {
    t->idle_abort = true;
    return 1;
  }
  return 0;
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->bytes == 0) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) {
      t->refused_status = status;
      return 0;
    }
  }
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->write_errno = w < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t->bytes += n;
  return n;
}

std::string status_failure(long status, CURL* curl) {
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  return "HTTP status " + std::to_string(status) + " for " + (effective ? effective : "");
}

// A hidden file in the images directory that receives a body; removed unless published.
class TempDownload {
 public:
  explicit TempDownload(const fs::path& dir) {
    std::string tmpl = (dir / ".download-XXXXXX").string();
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create a file in " + dir.string());
    path_ = tmpl;
  }
  ~TempDownload() {
    close_fd();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempDownload(const TempDownload&) = delete;
  TempDownload& operator=(const TempDownload&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const fs::path& path() const { return path_; }
  void close() {
    if (close_fd() != 0) throw std::system_error(errno, std::generic_category(), path_.string());
  }
  void release() { path_.clear(); }

 private:
  int close_fd() {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }
  int fd_ = -1;
  fs::path path_;
};

int count_note_images(const fs::path& dir, const std::string& prefix) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Publishes the finished download under a free name; the relative name it took.
std::string publish_download(TempDownload& tmp, const fs::path& dir, bool for_note,
                             const std::string& date, const std::string& note_uuid, int seq,
                             const std::string& ext) {
  if (for_note) {
    for (int k = 0; k < NOTE_IMAGE_SEQ_MAX; ++k) {
      int n = (seq - 1 + k) % NOTE_IMAGE_SEQ_MAX + 1;
      std::string name = _note_image_name(date, note_uuid, n, ext);
      if (_publish_no_replace(tmp.path(), dir, name)) {
        tmp.release();
        return name;
      }
    }
    throw std::runtime_error("no free image name left for note " + note_uuid);
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = _temp_image_name(ext);
    if (_publish_no_replace(tmp.path(), dir, name)) {
      tmp.release();
      return name;
    }
  }
  throw std::runtime_error("no free temporary image name");
}

}  // namespace

std::string _download_extension(std::string_view image_url) {
  AddressParts parts = split_address(image_url);
  if (has_unbalanced_brackets(parts.authority)) return ".png";
  std::string_view path = parts.rest;
  path = path.substr(0, path.find('#'));
  path = path.substr(0, path.find('?'));
  size_t last_slash = path.rfind('/');
  size_t params = path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (params != std::string_view::npos) path = path.substr(0, params);
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return ".png";
  std::string candidate = "." + ascii_lower(path.substr(dot + 1));
  for (std::string_view ext : DOWNLOAD_EXTENSIONS) {
    if (candidate == ext) return candidate;
  }
  return ".png";
}

std::string _referer_from_source(std::string_view source_url) {
  std::string_view s = source_url.substr(0, source_url.find('#'));
  AddressParts parts = split_address(s);
  std::string out;
  if (!parts.authority.empty()) {
    size_t at = parts.authority.rfind('@');
    std::string_view prefix = parts.scheme_and_authority.substr(
        0, parts.scheme_and_authority.size() - parts.authority.size());
    out.append(prefix);
    out.append(at == std::string_view::npos ? parts.authority : parts.authority.substr(at + 1));
    out.append(parts.rest);
  } else {
    out.assign(s);
  }
  std::string clean;
  for (char c : out) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean.push_back(c);
  }
  return clean;
}

std::optional<ImageReference> _find_image_reference(std::string_view body, std::string_view address) {
  const std::string tail = "](" + std::string(address) + ")";
  for (size_t at = body.find(tail); at != std::string_view::npos; at = body.find(tail, at + 1)) {
    // The alt text runs back to the nearest "![" and holds no "]".
    const size_t open = body.rfind("![", at);
    if (open == std::string_view::npos) continue;
    if (body.substr(open + 2, at - open - 2).find(']') != std::string_view::npos) continue;
    return ImageReference{open, at + 2};
  }
  return std::nullopt;
}

FetchOutcome _fetch_to_fd(const std::string& url, const std::string& referer, int fd,
                          const FetchLimits& limits) {
  FetchOutcome out;
  if (!is_http_address(url)) {
    out.error = "only http and https addresses are downloaded: " + url;
    return out;
  }
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    out.error = "cannot start the HTTP client";
    return out;
  }
  const std::string target = encode_for_client(url);
  Transfer t;
  t.curl = curl;
  t.fd = fd;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  t.idle_limit = std::chrono::seconds(limits.idle_seconds);
  t.total_limit = std::chrono::seconds(limits.total_seconds);
  // A backstop for stretches in which the progress callback is not called.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.total_seconds + 1);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_idle);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, DOWNLOAD_USER_AGENT);
  if (!referer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, referer.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (limits.reach == FetchReach::PublicOnly) {
    t.counts_as_public = limits.counts_as_public != nullptr ? limits.counts_as_public : is_public_address;
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  out.bytes = t.bytes;
  if (t.refused_status != 0 || (rc == CURLE_OK && out.status >= 400 && out.status <= 599)) {
    out.error = status_failure(t.refused_status != 0 ? t.refused_status : out.status, curl);
  } else if (t.write_errno != 0) {
    out.error = std::string("cannot write the download: ") + std::strerror(t.write_errno);
  } else if (t.total_abort || (rc == CURLE_OPERATION_TIMEDOUT &&
                                 Transfer::Clock::now() - t.started >= t.total_limit)) {
    out.error = "Download took longer than " + std::to_string(limits.total_seconds) + " seconds";
  } else if (t.idle_abort) {
    out.error = "Read timed out: no data for " + std::to_string(limits.idle_seconds) + " seconds";
  } else if (rc != CURLE_OK && t.refused_address) {
    out.refused_address = true;
    out.error = REFUSED_PRIVATE_ADDRESS;
  } else if (rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
    if (errbuf[0] != '\0') out.error += std::string(": ") + errbuf;
  } else {
    out.ok = true;
  }
  curl_easy_cleanup(curl);
  return out;
}

void _background_download_image(ServiceContext& ctx, const std::string& image_url,
                                const std::string& source_url, const std::string& placeholder_url,
                                const std::string& note_uuid, int64_t note_created_at,
                                const FetchLimits& limits) {
  const fs::path& dir = ctx.paths.IMAGES_DIR;
  const std::string ext = _download_extension(image_url);
  fs::create_directories(dir);

  try {
    const bool for_note = !note_uuid.empty() && note_created_at != 0;
    std::string date;
    int seq = 0;
    if (for_note) {
      date = unix_to_date_prefix(note_created_at);
      if (!_is_plain_file_name(_note_image_name(date, note_uuid, 1, ext))) {
        throw std::runtime_error("note id cannot be part of a file name: " + note_uuid);
      }
      seq = count_note_images(dir, date + "-" + note_uuid + "-") + 1;
      if (seq > NOTE_IMAGE_SEQ_MAX) {
        log_line("[BG]", "⚠️ 图片序号超过 99: " + note_uuid);
        seq = NOTE_IMAGE_SEQ_MAX;
      }
    }

    TempDownload tmp(dir);
    FetchOutcome got = _fetch_to_fd(image_url, _referer_from_source(source_url), tmp.fd(), limits);
    tmp.close();
    if (got.refused_address) throw std::runtime_error(image_url + ": " + got.error);
    if (!got.ok) throw std::runtime_error(got.error);
    if (got.bytes < DOWNLOAD_MIN_BYTES) throw std::runtime_error("Downloaded content too small");
    const std::string rel = "images/" + publish_download(tmp, dir, for_note, date, note_uuid, seq, ext);

    if (note_uuid.empty()) {
      log_line("[BG]", "⚠️ Note not found/deleted, image saved only: " + rel);
      return;
    }
    // The swap is made on the note's latest state, under the note writer lock.
    struct PlaceholderGone {};
    try {
      (void)note_writer::update(ctx, note_uuid, [&](const NoteRecord& note) {
        const std::optional<ImageReference> ref = _find_image_reference(note.content, placeholder_url);
        if (!ref) throw PlaceholderGone{};
        std::string content = note.content;
        content.replace(ref->address_at, placeholder_url.size(), rel);
        return note_writer::snapshot(note, Json(note.title), Json(note.source), Json(content), Json(note.ai_summary));
      });
    } catch (const NoteWriteFailure& f) {
      if (f.error() != NoteWriteError::NotFound && f.error() != NoteWriteError::Deleted) throw;
      log_line("[BG]", "⚠️ Note not found/deleted, image saved only: " + rel);
      return;
    } catch (const PlaceholderGone&) {
      log_line("[BG]", "⚠️ Placeholder not found in latest content: " + placeholder_url);
      return;
    }
    log_line("[BG]", "✅ Image downloaded and record updated: " + rel);
  } catch (const std::exception& e) {
    log_line("[BG]", std::string("❌ Image download failed: ") + e.what());
    ctx.failed_downloads.add(image_url);
  }
}

}  // namespace mosslet
