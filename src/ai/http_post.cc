/*
 * Sends one POST over libcurl and returns status, content type and body, or throws TransportError.
 * http_post hands libcurl two callbacks that share one Transfer: one gathers the body up to a size
 * limit, the other stops a transfer that has gone silent. Both stop it through their return value
 * and leave a flag, which http_post reads after the transfer to choose the message. parse_url lets
 * a caller see a URL's scheme and host as libcurl itself reads them.
 */
#include "ai/http_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace mosslet::ai {

namespace {

constexpr long MAX_REDIRECTS = 30;

void init_curl_once() {
  static std::once_flag once;
  // If this throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw TransportError("cannot initialise libcurl");
    }
  });
}

// What the callbacks of one transfer share.
struct Transfer {
  std::string* body = nullptr;
  size_t max_body = 0;
  bool too_large = false;
  std::chrono::milliseconds idle;
  // -1 differs from any real counter, so the first progress call counts as movement.
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool went_quiet = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Room is worked out by subtraction so that nothing can overflow: with a limit of 10 and 8 bytes
  // held, 2 more fit and 3 do not.
  if (n > t->max_body - std::min(t->max_body, t->body->size())) {
    t->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body->append(data, n);
  return n;
}

// libcurl calls this about once a second while nothing moves, and whenever bytes do.
// A redirect starts the counters again from zero, which counts as movement too.
int watch_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_byte = now;
    return 0;
  }
  if (now - t->last_byte > t->idle) {
    t->went_quiet = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(head_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void add(const std::string& line) {
    // On failure the old list is still held by head_ and is freed by the destructor.
    curl_slist* grown = curl_slist_append(head_, line.c_str());
    if (grown == nullptr) throw TransportError("out of memory for request headers");
    head_ = grown;
  }
  [[nodiscard]] curl_slist* get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  // With flags 0 no scheme is guessed, so "api.example.com" gives nullopt.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return lower(value);
  };
  std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  std::optional<std::string> host = part(CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  return UrlParts{*scheme, *host};
}

HttpAnswer http_post(const std::string& url, const std::vector<std::string>& headers,
                     const std::string& body, const TransferLimits& limits) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw TransportError("cannot create a libcurl handle");

  HeaderList list;
  for (const auto& line : headers) list.add(line);
  // No "Expect: 100-continue" round trip before the body.
  list.add("Expect:");

  HttpAnswer answer;
  Transfer transfer;
  transfer.body = &answer.body;
  transfer.max_body = limits.max_answer_bytes;
  transfer.idle = limits.idle;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must live until the transfer ends; the
  // size is given apart, so a zero byte does not cut it short.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default; without this the silence limit would not work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // The address may come from a client: never let it reach file:// or other schemes.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));

  const CURLcode rc = curl_easy_perform(c);
  // The flags come before rc, because a stop by a callback reaches rc as a general write or abort
  // error that would hide the reason.
  if (transfer.too_large) throw TransportError("answer too large");
  if (transfer.went_quiet) {
    throw TransportError("no data for " + std::to_string(limits.idle.count()) + " ms");
  }
  if (rc != CURLE_OK) {
    throw TransportError(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  char* type = nullptr;
  // The text belongs to the handle, so it is copied before the handle is freed.
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    answer.content_type = type;
  }
  return answer;
}

}  // namespace mosslet::ai
