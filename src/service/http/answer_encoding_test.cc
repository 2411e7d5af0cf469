#include "service/http/answer_encoding.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "service/pages/static_cache.h"
#include "support/test_support.h"

namespace mosslet {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::string gunzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// What the HTTP layer would send for res: the provider's bytes.
std::string provided(const httplib::Response& res) {
  EXPECT_TRUE(res.body.empty());
  std::string out;
  httplib::DataSink sink;
  sink.write = [&out](const char* d, size_t n) {
    out.append(d, n);
    return true;
  };
  EXPECT_TRUE(res.content_provider_(0, res.content_length_, sink));
  return out;
}

TEST(AnswerEncodingTest, AcceptEncodingIsReadWithItsWeights) {
  struct Case {
    const char* header;
    const char* coding;
    bool accepted;
  };
  const Case CASES[] = {
      {"gzip, deflate, br", "br", true},
      {"gzip, deflate, br", "gzip", true},
      {"deflate", "gzip", false},
      {"", "gzip", false},
      {"GZIP", "gzip", true},
      {"br;q=0, gzip", "br", false},
      {"br; q=0.000", "br", false},
      {"br;q=0.5", "br", true},
      {"br;q=0.01", "br", true},
      {"*", "br", true},
      {"*;q=0", "gzip", false},
      {"*, gzip;q=0", "gzip", false},
      {"gzip;q=1, *;q=0", "gzip", true},
      {"x-gzip", "gzip", false},
      {"brotli", "br", false},
  };
  for (const auto& c : CASES) {
    EXPECT_EQ(accepts_encoding(c.header, c.coding), c.accepted) << c.header << " / " << c.coding;
  }
}

TEST(AnswerEncodingTest, LoopbackPeersAreTold) {
  for (const char* addr : {"127.0.0.1", "127.3.4.5", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_address(addr)) << addr;
  }
  for (const char* addr : {"192.168.1.20", "10.0.0.1", "::ffff:10.0.0.1", "fe80::1", "1127.0.0.1", ""}) {
    EXPECT_FALSE(is_loopback_address(addr)) << addr;
  }
}

class EncodeAnswerTest : public ::testing::Test {
 protected:
  httplib::Response answer(const std::string& peer, const std::string& accept, const std::string& body,
                           const std::string& type = "application/json") {
    httplib::Request req;
    req.remote_addr = peer;
    if (!accept.empty()) req.set_header("Accept-Encoding", accept);
    httplib::Response res;
    res.set_content(body, type);
    encode_answer(req, res);
    return res;
  }

  std::string json_of(size_t size) {
    std::string s = "[";
    while (s.size() < size) s += "{\"title\":\"a note about the index\",\"n\":" + std::to_string(s.size()) + "},";
    s.back() = ']';
    return s;
  }
};

TEST_F(EncodeAnswerTest, OnlyPeersElsewhereGetGzipAndOnlyWithinTheSizeBand) {
  const std::string mid = json_of(20000);
  struct Case {
    const char* peer;
    const char* accept;
    size_t size;
    bool gzipped;
  };
  const Case CASES[] = {
      {"192.168.1.20", "gzip, deflate, br", 20000, true},
      {"192.168.1.20", "br", 20000, false},
      {"192.168.1.20", "", 20000, false},
      {"127.0.0.1", "gzip, deflate, br", 20000, false},
      {"::1", "gzip", 20000, false},
      {"192.168.1.20", "gzip", DYNAMIC_COMPRESS_MIN - 1, false},
      {"192.168.1.20", "gzip", DYNAMIC_COMPRESS_MAX + 1, false},
  };
  for (const auto& c : CASES) {
    const std::string body = json_of(c.size).substr(0, c.size);
    httplib::Response res = answer(c.peer, c.accept, body);
    SCOPED_TRACE(std::string(c.peer) + " " + c.accept + " " + std::to_string(c.size));
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res.get_header_value_count("Content-Type"), 1u);
    EXPECT_EQ(res.get_header_value("Vary"), "Accept-Encoding");
    const std::string sent = provided(res);
    if (c.gzipped) {
      EXPECT_EQ(res.get_header_value("Content-Encoding"), "gzip");
      EXPECT_LT(sent.size(), body.size());
      EXPECT_TRUE(gunzip(sent) == body);
    } else {
      EXPECT_FALSE(res.has_header("Content-Encoding"));
      EXPECT_TRUE(sent == body);
    }
  }
}

TEST_F(EncodeAnswerTest, OtherTypesAndEmptyBodiesAreLeftToTheHttpLayer) {
  httplib::Response png = answer("192.168.1.20", "gzip", std::string(5000, 'x'), "image/png");
  EXPECT_EQ(png.body, std::string(5000, 'x'));
  EXPECT_FALSE(png.has_header("Content-Encoding"));
  httplib::Response empty = answer("192.168.1.20", "gzip", "", "application/json");
  EXPECT_TRUE(empty.body.empty());
  EXPECT_FALSE(static_cast<bool>(empty.content_provider_));
}

class StaticCacheTest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(a2.etag, a.etag);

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
