// Black-box test: a web page may post a capture (POST /mosslet is open to foreign origins),
// but its picture is never fetched from this machine or the user's network, whether the
// address names it outright or through a name that resolves to it. Captures from trusted
// origins still fetch such pictures.

#include <gtest/gtest.h>

#include <memory>

#include "base/clock.h"
#include "fake_picture_server.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;

constexpr const char* REFUSED = "refused to fetch a private or local address for a web page's capture";

TEST(WebCaptureReachE2eTest, ForeignPageCaptureNeverFetchesFromThisMachine) {
  testing::TempDir tmp;
  const fs::path base = tmp.path() / "base";
  const fs::path log = base / "data" / "mosslet.jsonl";
  testing::FakePictureServer fake;
  ServerProcess server(base);
  const std::string port = fake.url("/").substr(std::string("http://127.0.0.1:").size());  // "{port}/"

  struct Case {
    const char* name;
    std::string origin;  // empty: none
    std::string url;
    bool fetched;
  };
  const Case cases[] = {
      {"web page, loopback address", "https://evil.example", "http://127.0.0.1:" + port + "p.png", false},
      {"web page, a name for this machine", "https://evil.example", "http://localhost:" + port + "pic/named.png",
       false},
      {"extension, loopback address", "chrome-extension://abcdefgh", "http://127.0.0.1:" + port + "pic/ext.png",
       true},
      {"no origin, a name for this machine", "", "http://localhost:" + port + "pic/script.png", true},
  };
  size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    const Json body = {{"type", "image"}, {"images", {c.url}}, {"source_url", "https://evil.example/page"}};
    auto res = server.client()->Post("/mosslet", headers, body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json answer = parse_json(res->body).value_or(Json());
    const std::string id = answer["id"];
    const std::string path = c.url.substr(c.url.find('/', std::string("http://").size()));
    if (c.fetched) {
      const std::string name = unix_to_date_prefix(answer["created_at"].get<int64_t>()) + "-" + id + "-01.png";
      ASSERT_TRUE(testing::wait_for_output(server, "[BG] ✅ Image downloaded and record updated: images/" + name))
          << server.stdout_text();
      EXPECT_EQ(fake.hits(path), 1u);
      EXPECT_EQ(testing::records_of(log, id).size(), 2u);
      continue;
    }
    ++refused;
    ASSERT_TRUE(testing::wait_for_output(server, "[BG] ❌ Image download failed: " + c.url + ": " + REFUSED))
        << server.stdout_text();
    EXPECT_EQ(testing::count_in_output(server, "[BG] ❌"), refused) << "one line per refusal";
    EXPECT_EQ(fake.hits(path), 0u);
    const auto records = testing::records_of(log, id);
    ASSERT_EQ(records.size(), 1u) << "no update record";
    EXPECT_EQ(records[0]["content"], "![](" + c.url + ")");
  }
  EXPECT_EQ(fake.seen().size(), 2u);

  // The refused addresses are failed downloads: a retry leaves them alone.
  auto retry = server.client()->Post("/retry-images", "", "application/json");
  ASSERT_TRUE(retry);
  const Json counts = parse_json(retry->body).value_or(Json());
  EXPECT_EQ(counts["found"], 2) << retry->body;
  EXPECT_EQ(counts["already_failed"], 2) << retry->body;
  EXPECT_EQ(counts["retrying"], 0) << retry->body;
}

}  // namespace
}  // namespace mosslet
