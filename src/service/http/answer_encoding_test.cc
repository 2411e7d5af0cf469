/*
 * Checks how Accept-Encoding values and peer addresses are judged, and what encode_answer does for
 * different mixes of peer, header, size and type. The fixture builds the request and response in
 * memory, with no server involved. Results are read back through the content provider, because
 * encode_answer empties res.body when it takes a body over.
 */
#include "service/http/answer_encoding.h"

#include <gtest/gtest.h>

#include "support/gunzip.h"

namespace mosslet {
namespace {
using testing::gunzip;

// What the HTTP layer would send for res: the provider's bytes.
std::string provided(const httplib::Response& res) {
  EXPECT_TRUE(res.body.empty());
  std::string out;
  httplib::DataSink sink;
  sink.write = [&out](const char* d, size_t n) {
    out.append(d, n);
    return true;
  };
  // Asks for the full length in one call, so the provider must deliver the whole body from offset
  // 0.
  EXPECT_TRUE(res.content_provider_(0, res.content_length_, sink));
  return out;
}

// A coding's own entry outranks the wildcard in either order: "*, gzip;q=0" refuses gzip, while
// "gzip;q=1, *;q=0" accepts it. Names must match whole, and a weight of 0.01 still accepts while
// 0.000 refuses.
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

  // Appends whole objects until size is reached, then turns the last comma into the closing
  // bracket. The result can overshoot: json_of(20) is 42 characters long.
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
    // Cut to the exact size so that the last two cases fall one byte outside the band, at 1023 and
    // 131073 bytes. The cut may break the JSON, which is only compared as bytes here.
    const std::string body = json_of(c.size).substr(0, c.size);
    httplib::Response res = answer(c.peer, c.accept, body);
    SCOPED_TRACE(std::string(c.peer) + " " + c.accept + " " + std::to_string(c.size));
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res.get_header_value_count("Content-Type"), 1u);
    // Expected for uncompressed answers too, since a cache must know that the header took part in
    // the choice.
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

// Peer, header and size would all allow gzip for the image, so its type alone keeps the body in
// place.
TEST_F(EncodeAnswerTest, OtherTypesAndEmptyBodiesAreLeftToTheHttpLayer) {
  httplib::Response png = answer("192.168.1.20", "gzip", std::string(5000, 'x'), "image/png");
  EXPECT_EQ(png.body, std::string(5000, 'x'));
  EXPECT_FALSE(png.has_header("Content-Encoding"));
  httplib::Response empty = answer("192.168.1.20", "gzip", "", "application/json");
  EXPECT_TRUE(empty.body.empty());
  EXPECT_FALSE(static_cast<bool>(empty.content_provider_));
}

}  // namespace
}  // namespace mosslet
