/*
 * Checks the static file cache, and the answer served from it, with real files in a temporary
 * directory. The lookup tests write a file, stat it and pass both to the cache, then examine the
 * plain bytes, the coded forms and the tag. Coded forms are not ready on the first lookup, so a
 * test calls wait_idle and looks the file up again before it expects them.
 */
#include "service/pages/static_cache.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/gunzip.h"
#include "support/test_support.h"

namespace mosslet {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::gunzip;
using testing::write_file;

class StaticCacheTest : public ::testing::Test {
 protected:
  // A failed stat is reported but does not stop the test; the caller then gets a zeroed struct.
  struct stat stat_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st;
  }
  TempDir dir_;
  StaticCache cache_;
};

TEST_F(StaticCacheTest, ChangedFileIsReadAgainAndCompressedAgain) {
  const fs::path file = dir_.path() / "app.js";
  std::string first(30000, 'a');
  write_file(file, first);
  StaticFile a = cache_.lookup(file, stat_of(file), "application/javascript");
  ASSERT_TRUE(a.plain);
  EXPECT_TRUE(*a.plain == first);
  cache_.wait_idle();
  StaticFile a2 = cache_.lookup(file, stat_of(file), "application/javascript");
  ASSERT_TRUE(a2.gzip);
  ASSERT_TRUE(a2.br);
  EXPECT_TRUE(gunzip(*a2.gzip) == first);
  // Gaining coded forms must not change the tag, or browsers would fetch unchanged content again.
  EXPECT_EQ(a2.etag, a.etag);

  // The length changes too (40011 bytes against 30000), so the version differs even if both writes
  // get the same timestamp.
  std::string second = "let b = 2;\n" + std::string(40000, 'b');
  write_file(file, second);
  StaticFile b = cache_.lookup(file, stat_of(file), "application/javascript");
  ASSERT_TRUE(b.plain);
  EXPECT_TRUE(*b.plain == second);
  EXPECT_NE(b.etag, a.etag);
  EXPECT_FALSE(b.gzip) << "an old coded form outlived its file";
  cache_.wait_idle();
  StaticFile b2 = cache_.lookup(file, stat_of(file), "application/javascript");
  ASSERT_TRUE(b2.gzip);
  EXPECT_TRUE(gunzip(*b2.gzip) == second);
}

TEST_F(StaticCacheTest, PicturesAndLargeFilesAreNotKept) {
  const fs::path png = dir_.path() / "a.png";
  write_file(png, std::string(1000, 'p'));
  const fs::path big = dir_.path() / "big.js";
  write_file(big, std::string(StaticCache::FILE_LIMIT + 1, 'j'));
  for (const auto& [path, type] : {std::pair{png, "image/png"}, std::pair{big, "application/javascript"}}) {
    StaticFile f = cache_.lookup(path, stat_of(path), type);
    EXPECT_FALSE(f.plain) << path;
    EXPECT_FALSE(f.etag.empty()) << path;
    EXPECT_FALSE(f.last_modified.empty()) << path;
  }
}

TEST(StaticFileVersionTest, VersionNamesSizeAndTimeInHex) {
  struct stat st{};
  st.st_size = 0xb8b;
  // The hex number is one count of nanoseconds: the quotient gives the whole seconds, the
  // remainder the rest, and the version must join them back into the same digits.
  st.st_mtim.tv_sec = 0x18f1d1d1234d8246 / 1000000000;
  st.st_mtim.tv_nsec = 0x18f1d1d1234d8246 % 1000000000;
  EXPECT_EQ(static_file_version(st), "b8b-18f1d1d1234d8246");
  const struct stat zero{};
  EXPECT_EQ(static_file_version(zero), "0-0");
}

TEST_F(StaticCacheTest, OnlyTheCurrentVersionsAddressMayBeKept) {
  const fs::path file = dir_.path() / "app.js";
  write_file(file, "let a = 1;\n");
  const struct stat st = stat_of(file);
  const std::string current = static_file_version(st);
  EXPECT_EQ(cache_.lookup(file, st, "application/javascript").etag, "\"" + current + "\"");
  struct Case {
    std::string query;
    const char* cache_control;
  };
  // The third query names another version and the fourth merely starts with the current one; only
  // an exact match may be cached for a year.
  const Case CASES[] = {
      {"v=" + current, "public, max-age=31536000, immutable"},
      {"", "no-cache"},
      {"v=1-2", "no-cache"},
      {"v=" + current + "x", "no-cache"},
  };
  for (const auto& c : CASES) {
    httplib::Request req;
    if (!c.query.empty()) httplib::detail::parse_query_text(c.query, req.params);
    httplib::Response res;
    ASSERT_TRUE(serve_cached_file(cache_, req, res, file, st, "application/javascript"));
    EXPECT_EQ(res.get_header_value("Cache-Control"), c.cache_control) << c.query;
  }
}

}  // namespace
}  // namespace mosslet
