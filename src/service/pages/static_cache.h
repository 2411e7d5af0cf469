#pragma once
// Served files kept in memory with their validators and their compressed forms, so that a
// page load costs file reads and compression once per file and process, and a revalidation
// costs nothing but a stat.
//
// A file is known by its real path, modification time and size; when either changes, the
// next lookup reads it again. Text files (see is_compressible_type) up to FILE_LIMIT bytes
// are kept, up to TOTAL_LIMIT bytes in all; their brotli and gzip forms are made by one
// background thread after the first lookup, so no request waits for them: until they are
// ready the file goes out as it is.

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace mosslet {

// Compression of kept files: done once per file, off the request path. Brotli's quality 5
// makes highlight.js 78 KB in about 50 ms; quality 11 saves another 10 KB for 2.4 s of CPU.
constexpr int STATIC_BROTLI_QUALITY = 5;
constexpr int STATIC_GZIP_LEVEL = 9;

// What one lookup hands out. The strings are shared and never change; a value stays valid
// as long as it is held.
struct StaticFile {
  std::string etag;           // "<size hex>-<mtime ns hex>", quoted; coding suffix added by the caller
  std::string last_modified;  // IMF-fixdate of the modification time
  std::shared_ptr<const std::string> plain;  // null when the file is not kept (read it per request)
  std::shared_ptr<const std::string> br;     // null until compressed, or when it would not be smaller
  std::shared_ptr<const std::string> gzip;
};

// Safe from any thread; every method takes the cache lock, never across a file read or a
// compression.
class StaticCache {
 public:
  static constexpr size_t FILE_LIMIT = size_t{4} << 20;
  static constexpr size_t TOTAL_LIMIT = size_t{64} << 20;

  StaticCache() = default;
  ~StaticCache();  // stops and joins the compressor
  StaticCache(const StaticCache&) = delete;
  StaticCache& operator=(const StaticCache&) = delete;

  // The file at real_path as stat'ed in st. The validators are always set; plain is null
  // for a file that is not kept (not text, too large, over the total) or cannot be read.
  [[nodiscard]] StaticFile lookup(const std::string& real_path, const struct stat& st,
                                  const std::string& content_type);

  // Blocks until the compressor has nothing queued (for tests and benchmarks).
  void wait_idle();

 private:
  struct Entry {
    int64_t mtime_ns = 0;
    int64_t size = 0;
    StaticFile file;
  };
  struct Job {
    std::string path;
    int64_t mtime_ns;
    std::shared_ptr<const std::string> plain;
  };

  void compress_loop();

  Mutex mu_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mu_);
  size_t kept_bytes_ GUARDED_BY(mu_) = 0;
  std::deque<Job> jobs_ GUARDED_BY(mu_);
  bool busy_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::condition_variable_any cv_;  // with mu_: jobs queued, compressor idle, stopping
  std::thread worker_;              // started by the first queued job, under mu_
};

// The version of the file as stat'ed in st, as page addresses carry it (asset_links.h) and
// the ETag quotes it: "<size hex>-<mtime ns hex>".
[[nodiscard]] std::string static_file_version(const struct stat& st);

// Answers a GET or HEAD of a served file: 304 when If-None-Match (or, without it,
// If-Modified-Since) matches, otherwise the file in the best coding the client accepts that
// is ready. Sets ETag, Last-Modified, Cache-Control and Vary; the lifetime is a year when
// the address's v parameter is the file's version, none otherwise. Reads the file itself when the
// cache does not keep it; false when it cannot be read (nothing set on res then).
bool serve_cached_file(StaticCache& cache, const httplib::Request& req, httplib::Response& res,
                       const std::string& real_path, const struct stat& st, const std::string& content_type);
}  // namespace mosslet
