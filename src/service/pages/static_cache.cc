// Notes: the cache maps a real path to the last version of the file it saw. A lookup stats
// nothing itself (the caller has the stat it confined the path with) and reads the file only
// when the path is new or its time or size changed; two lookups racing on a new file may
// both read it, and the later insert wins. Compression is queued to one thread, started
// with the first job, which writes the coded forms back only if the entry is still the
// version it compressed. ETags name a version by size and modification time (no hashing:
// revalidation must not read the file) and carry the coding, since the coded bodies differ.

#include "service/pages/static_cache.h"

#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "service/http/answer_encoding.h"

namespace mosslet {

namespace {

int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string http_date(time_t t) { return unix_to_http_date(static_cast<int64_t>(t)); }

// -1 when the text is not an IMF-fixdate.
time_t parse_http_date(const std::string& text) {
  struct tm tm{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return -1;
  return ::timegm(&tm);
}

StaticFile validators(const struct stat& st) {
  StaticFile f;
  f.etag = "\"" + static_file_version(st) + "\"";
  f.last_modified = http_date(st.st_mtim.tv_sec);
  return f;
}

std::shared_ptr<const std::string> read_file(const std::string& path, int64_t expected_size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream data;
  data << in.rdbuf();
  if (in.bad() || static_cast<int64_t>(data.str().size()) != expected_size) return nullptr;
  return std::make_shared<const std::string>(std::move(data).str());
}

std::string with_coding(const std::string& etag, const std::string& coding) {
  if (coding.empty()) return etag;
  return etag.substr(0, etag.size() - 1) + "-" + (coding == "gzip" ? "gz" : coding) + "\"";
}

// If-None-Match wins over If-Modified-Since, as HTTP asks.
bool not_modified(const httplib::Request& req, const StaticFile& f, const struct stat& st) {
  if (req.has_header("If-None-Match")) {
    const std::string base = f.etag.substr(1, f.etag.size() - 2);
    std::string list = req.get_header_value("If-None-Match");
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
      size_t b = item.find_first_not_of(" \t");
      size_t e = item.find_last_not_of(" \t");
      if (b == std::string::npos) continue;
      std::string tag = item.substr(b, e - b + 1);
      if (tag == "*") return true;
      if (tag.rfind("W/", 0) == 0) tag.erase(0, 2);
      if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') continue;
      tag = tag.substr(1, tag.size() - 2);
      if (tag == base || tag == base + "-br" || tag == base + "-gz") return true;
    }
    return false;
  }
  if (req.has_header("If-Modified-Since")) {
    time_t since = parse_http_date(req.get_header_value("If-Modified-Since"));
    return since >= 0 && since >= st.st_mtim.tv_sec;
  }
  return false;
}

}  // namespace

std::string static_file_version(const struct stat& st) {
  char text[48];
  std::snprintf(text, sizeof text, "%llx-%llx", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(mtime_ns_of(st)));
  return text;
}

StaticCache::~StaticCache() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

StaticFile StaticCache::lookup(const std::string& real_path, const struct stat& st,
                               const std::string& content_type) {
  const int64_t mtime_ns = mtime_ns_of(st);
  const int64_t size = static_cast<int64_t>(st.st_size);
  {
    MutexLock lock(&mu_);
    auto it = entries_.find(real_path);
    if (it != entries_.end() && it->second.mtime_ns == mtime_ns && it->second.size == size) {
      return it->second.file;
    }
  }
  StaticFile fresh = validators(st);
  if (!is_compressible_type(content_type) || static_cast<size_t>(size) > FILE_LIMIT) return fresh;
  // Read outside the lock; a file that changed while it was read is not kept.
  fresh.plain = read_file(real_path, size);
  if (!fresh.plain) return fresh;

  MutexLock lock(&mu_);
  auto it = entries_.find(real_path);
  if (it != entries_.end()) {
    if (it->second.mtime_ns == mtime_ns && it->second.size == size) return it->second.file;
    const StaticFile& old = it->second.file;
    for (const auto* part : {&old.plain, &old.br, &old.gzip}) {
      if (*part) kept_bytes_ -= (*part)->size();
    }
    entries_.erase(it);
  }
  if (kept_bytes_ + fresh.plain->size() > TOTAL_LIMIT) return fresh;
  entries_[real_path] = Entry{mtime_ns, size, fresh};
  kept_bytes_ += fresh.plain->size();
  jobs_.push_back(Job{real_path, mtime_ns, fresh.plain});
  if (!worker_.joinable()) worker_ = std::thread([this] { compress_loop(); });
  cv_.notify_all();
  return fresh;
}

void StaticCache::compress_loop() {
  for (;;) {
    Job job;
    {
      MutexLock lock(&mu_);
      busy_ = false;
      cv_.notify_all();
      while (!stopping_ && jobs_.empty()) cv_.wait(mu_);
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    std::shared_ptr<const std::string> br;
    std::shared_ptr<const std::string> gzip;
    std::string packed;
    if (brotli_compress(*job.plain, STATIC_BROTLI_QUALITY, &packed) && packed.size() < job.plain->size()) {
      br = std::make_shared<const std::string>(std::move(packed));
    }
    packed.clear();
    if (gzip_compress(*job.plain, STATIC_GZIP_LEVEL, &packed) && packed.size() < job.plain->size()) {
      gzip = std::make_shared<const std::string>(std::move(packed));
    }
    MutexLock lock(&mu_);
    auto it = entries_.find(job.path);
    if (it == entries_.end() || it->second.mtime_ns != job.mtime_ns || it->second.file.plain != job.plain) continue;
    if (br) kept_bytes_ += br->size();
    if (gzip) kept_bytes_ += gzip->size();
    it->second.file.br = std::move(br);
    it->second.file.gzip = std::move(gzip);
  }
}

void StaticCache::wait_idle() {
  MutexLock lock(&mu_);
  while (!jobs_.empty() || busy_) cv_.wait(mu_);
}

bool serve_cached_file(StaticCache& cache, const httplib::Request& req, httplib::Response& res,
                       const std::string& real_path, const struct stat& st, const std::string& content_type) {
  StaticFile f = cache.lookup(real_path, st, content_type);
  const bool text = is_compressible_type(content_type);
  const std::string accept = req.get_header_value("Accept-Encoding");
  std::shared_ptr<const std::string> body = f.plain;
  std::string coding;
  if (f.br && accepts_encoding(accept, "br")) {
    body = f.br;
    coding = "br";
  } else if (f.gzip && accepts_encoding(accept, "gzip")) {
    body = f.gzip;
    coding = "gzip";
  }
  const bool fresh = not_modified(req, f, st);
  if (!fresh && !body) {
    body = read_file(real_path, static_cast<int64_t>(st.st_size));
    if (!body) return false;
  }
  res.set_header("ETag", with_coding(f.etag, coding));
  res.set_header("Last-Modified", f.last_modified);
  // An address naming this very version may be kept; any other one is checked each time.
  const bool pinned = req.has_param("v") && req.get_param_value("v") == static_file_version(st);
  res.set_header("Cache-Control", pinned ? "public, max-age=31536000, immutable" : "no-cache");
  if (text) res.set_header("Vary", "Accept-Encoding");
  if (fresh) {
    res.status = 304;
    return true;
  }
  // Other types go as plain content, which the HTTP layer never codes.
  if (text) {
    send_encoded(res, body, content_type, coding);
  } else {
    res.set_content(*body, content_type);
  }
  return true;
}

}  // namespace mosslet
