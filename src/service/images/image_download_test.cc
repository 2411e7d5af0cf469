/*
 * Checks the image download from its pure text helpers up to whole downloads. The helpers are
 * driven by tables of input and expected result. The fetch tests share a fixture with a loopback
 * HTTP server and an open temporary file as the target; each registers its handlers, starts the
 * server and only then fetches. Two of them run full downloads with a ServiceContext and judge
 * them by the captured log and the failed_downloads set.
 */
#include "service/images/image_download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "service/images/public_address.h"
#include "service/notes/note_writer.h"
#include "store/note_record.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

// A semicolon in the last path segment ends the name, so a.gif;v=1.jpg gives .gif, while the one
// in p;x.jpeg/a.AVIF sits in an earlier segment and cuts nothing. Dots in the host or in a
// directory do not count, and an address with its bracket left open falls back to .png.
TEST(ImageDownloadTest, ExtensionComesFromTheAddressPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.test/a/Photo.JPG?w=200", ".jpg"},
      {"https://h.test/a/b.php", ".png"},
      {"https://h.test/a/b", ".png"},
      {"https://h.test/img.dir/photo", ".png"},
      {"https://h.test/a.webp#x.gif", ".webp"},
      {"https://h.test/a.gif;v=1.jpg", ".gif"},
      {"https://h.test/p;x.jpeg/a.AVIF", ".avif"},
      {"https://h.example.svg", ".png"},
      {"https://[::1/a.jpg", ".png"},
      {"//h.test/a.bmp", ".bmp"},
      {"a.jpeg", ".jpeg"},
      {"", ".png"},
  };
  for (const auto& [url, ext] : cases) {
    EXPECT_EQ(_download_extension(url), ext) << url;
  }
}

TEST(ImageDownloadTest, RefererDropsUserInformationFragmentAndLineBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://site.test/page", "https://site.test/page"},
      {"https://u:p@site.test:8443/p?q=1#top", "https://site.test:8443/p?q=1"},
      {"https://a@b@site.test/", "https://site.test/"},
      {"https://site.test/p?mail=a@b", "https://site.test/p?mail=a@b"},
      {"site.test/page#x", "site.test/page"},
      {"https://site.test/p\r\nX-Injected: 1", "https://site.test/pX-Injected: 1"},
  };
  for (const auto& [source, referer] : cases) {
    EXPECT_EQ(_referer_from_source(source), referer) << source;
  }
}

class FetchTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // A held answer waits on these; they outlive the server, which stops first.
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  testing::LoopbackServer http_;
  int fd_ = -1;

  void SetUp() override {
    std::string path = (dir_.path() / "body-XXXXXX").string();
    fd_ = ::mkstemp(path.data());
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }
};

TEST_F(FetchTest, OnlyHttpAddressesAreFetchedAlsoAfterRedirects) {
  http_.server().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/hostname");
  });
  http_.start();
  // Three addresses fail on their own scheme, or on having none; the fourth starts as plain http
  // and becomes file: only through the redirect, so the scheme rule has to hold for each hop.
  for (const std::string& url : {std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1/a.png"),
                                std::string("127.0.0.1/a.png"), http_.url("/to-file")}) {
    FetchOutcome got = _fetch_to_fd(url, "", fd_);
    EXPECT_FALSE(got.ok) << url;
    EXPECT_EQ(got.bytes, 0u) << url;
  }
}

TEST_F(FetchTest, AnswerThatStopsSendingDataFailsAfterTheIdleLimit) {
  http_.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [this](size_t offset, httplib::DataSink& sink) {
      // The provider is called again with the offset reached so far: 0 sends the 11 bytes, and the
      // next call, at 11, blocks and sends nothing.
      if (offset == 0) return sink.write("first bytes", 11);
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
      sink.done();
      return true;
    });
  });
  http_.start();
  auto start = std::chrono::steady_clock::now();
  // Only the idle limit is shortened, to 1 second; the overall limit keeps its default of 120, so
  // it cannot be what ends this fetch.
  FetchOutcome got = _fetch_to_fd(http_.url("/stall"), "", fd_, FetchLimits{15, 1});
  auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.error.find("Read timed out"), std::string::npos) << got.error;
  EXPECT_EQ(got.bytes, 11u);
  // Five seconds lies between the 1 second limit and the 10 second hold, so a fetch that ended
  // only because the server let go would fail here.
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Two servers that trickle bytes hold both download workers; each download has an overall
// limit, so another capture's picture waits behind them for at most that long.
TEST_F(FetchTest, TricklingServersHoldNoWorkerPastTheOverallLimit) {
  // Bounds the trickle on the server's side: if the overall limit did not act, the downloads would
  // still end after about 20 seconds instead of hanging.
  const auto trickle_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  http_.server().Get("/trickle/.*", [trickle_until](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [trickle_until](size_t, httplib::DataSink& sink) {
      // One byte every 200 ms keeps each wait far below the 15 second idle limit, which leaves the
      // 2 second overall limit to end these downloads.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (std::chrono::steady_clock::now() > trickle_until) {
        sink.done();
        return true;
      }
      return sink.write("x", 1);
    });
  });
  http_.server().Get("/quick.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(500, 'p'), "image/png");
  });
  http_.start();

  ServiceContext ctx(dir_.path() / "base");
  const FetchLimits limits{15, 15, 2};
  const std::string slow_a = http_.url("/trickle/a.png");
  const std::string slow_b = http_.url("/trickle/b.png");
  const std::string quick = http_.url("/quick.png");
  std::mutex mu;
  std::chrono::steady_clock::time_point quick_done{};
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  // The two slow downloads go in first and take the workers, so quick has to queue. url is
  // captured by value because a task can outlive the loop variable.
  for (const std::string& url : {slow_a, slow_b, quick}) {
    ctx.workers.submit({[&ctx, url, limits] { _background_download_image(ctx, url, "", url, "", 0, limits); },
                        [&mu, &quick_done, &quick, url] {
                          std::lock_guard<std::mutex> lock(mu);
                          if (url == quick) quick_done = std::chrono::steady_clock::now();
                        }});
  }
  // The tasks refer to locals of this test, and the log is complete only once they have ended.
  ctx.workers.wait_idle();
  const std::string out = ::testing::internal::GetCapturedStdout();

  std::lock_guard<std::mutex> lock(mu);
  EXPECT_LT(quick_done - start, std::chrono::seconds(2 + 3)) << out;
  EXPECT_FALSE(ctx.failed_downloads.contains(quick)) << out;
  EXPECT_TRUE(ctx.failed_downloads.contains(slow_a)) << out;
  EXPECT_TRUE(ctx.failed_downloads.contains(slow_b)) << out;
  size_t failures = 0;
  // Each search starts one past the last hit, so one line for each slow download makes 2.
  for (size_t at = out.find("[BG] ❌ Image download failed: Download took longer than 2 seconds");
       at != std::string::npos; at = out.find("[BG] ❌ Image download failed: Download took longer", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << out;
}

// 127.0.0.2 stands for a public server, 127.0.0.1 for this machine.
bool second_loopback_counts_as_public(const sockaddr* address, socklen_t len) {
  if (address->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    if (ntohl(v4.sin_addr.s_addr) == 0x7F000002) return true;
  }
  return is_public_address(address, len);
}

TEST_F(FetchTest, PublicOnlyIsCheckedOnEveryConnectionAfterNameResolution) {
  std::atomic<int> private_hits{0};
  http_.server().Get("/private.png", [&private_hits](const httplib::Request&, httplib::Response& res) {
    ++private_hits;
    res.set_content(std::string(500, 'p'), "image/png");
  });
  http_.start();
  testing::LoopbackServer outside("127.0.0.2");
  outside.server().Get("/pic.png", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(500, 'q'), "image/png");
  });
  const std::string private_url = http_.url("/private.png");
  outside.server().Get("/to-private", [&private_url](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(private_url);
  });
  outside.start();

  FetchLimits public_only;
  public_only.reach = FetchReach::PublicOnly;
  public_only.counts_as_public = second_loopback_counts_as_public;
  // This address names no IP address, so it can be refused only once localhost has been resolved.
  const std::string by_name = "http://localhost:" + std::to_string(http_.port()) + "/private.png";
  struct Case {
    const char* name;
    std::string url;
    FetchReach reach;
    bool refused;
  };
  const Case cases[] = {
      {"loopback address", private_url, FetchReach::PublicOnly, true},
      {"a name that resolves to this machine", by_name, FetchReach::PublicOnly, true},
      {"redirect from a public address to a private one", outside.url("/to-private"), FetchReach::PublicOnly, true},
      {"public address", outside.url("/pic.png"), FetchReach::PublicOnly, false},
      {"loopback address for a trusted capture", private_url, FetchReach::Any, false},
      {"the same redirect for a trusted capture", outside.url("/to-private"), FetchReach::Any, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Any rows do reach the private server, so the count starts again for each row.
    private_hits = 0;
    FetchLimits limits = public_only;
    limits.reach = c.reach;
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    const FetchOutcome got = _fetch_to_fd(c.url, "", fd_, limits);
    EXPECT_EQ(got.ok, !c.refused) << got.error;
    EXPECT_EQ(got.refused_address, c.refused);
    if (c.refused) {
      EXPECT_EQ(got.error, REFUSED_PRIVATE_ADDRESS);
      EXPECT_EQ(got.bytes, 0u);
      // Zero hits shows that no request reached the private server, not merely that its answer was
      // thrown away.
      EXPECT_EQ(private_hits.load(), 0);
    } else {
      EXPECT_EQ(got.bytes, 500u);
    }
  }
}

TEST_F(FetchTest, RefusedDownloadKeepsTheRemoteReferenceAndSaysWhy) {
  std::atomic<int> hits{0};
  http_.server().Get("/p.png", [&hits](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(std::string(500, 'p'), "image/png");
  });
  http_.start();
  ServiceContext ctx(dir_.path() / "base");
  const std::string url = http_.url("/p.png");
  const std::string id = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";
  const int64_t created_at = 1767225600;
  // The note has to exist first, under the id and created_at that the download is given, so that
  // its unchanged body says something about the refusal.
  note_writer::create(ctx, _build_record("create", id, created_at, created_at, Json("t"), Json::array(),
                                         Json("![](" + url + ")"), false));
  FetchLimits limits;
  // counts_as_public stays null, so is_public_address itself judges the loopback server.
  limits.reach = FetchReach::PublicOnly;

  ::testing::internal::CaptureStdout();
  _background_download_image(ctx, url, "https://evil.example/page", url, id, created_at, limits);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // The expected text must start at the first [BG], and the next check allows no second one, so
  // the refusal is the only outcome logged.
  EXPECT_EQ(out.find("[BG] ❌ Image download failed: " + url + ": " + REFUSED_PRIVATE_ADDRESS + "\n"),
            out.find("[BG]"))
      << out;
  EXPECT_EQ(out.find("[BG]", out.find("[BG]") + 1), std::string::npos) << out;
  EXPECT_EQ(hits.load(), 0);
  EXPECT_TRUE(ctx.failed_downloads.contains(url));
  EXPECT_EQ(ctx.indexer.get_entry_by_uuid(id)->entry->content(), "![](" + url + ")");
  // is_empty also sees dot files, so a hidden temporary file left behind would fail this.
  EXPECT_TRUE(std::filesystem::is_empty(ctx.paths.IMAGES_DIR));
}

TEST(ImageDownloadTest, ReferenceIsFoundWhateverItsAltText) {
  struct Case {
    const char* body;
    const char* address;
    std::optional<size_t> at;  // where the found reference's "![" starts
  };
  // The plain link and the space after it take 31 bytes, so the image behind them is at 31. An alt
  // text ends at its first ], so the row with a second ] finds nothing, and the closing
  // parenthesis must follow the address at once, which rules out a.png.old.
  const Case cases[] = {
      {"![](http://h/a.png)", "http://h/a.png", 0},
      {"x ![diagram](http://h/a.png) y", "http://h/a.png", 2},
      {"![multi\nline](http://h/a.png)", "http://h/a.png", 0},
      {"[not an image](http://h/a.png) ![](http://h/a.png)", "http://h/a.png", 31},
      {"![a] b](http://h/a.png)", "http://h/a.png", std::nullopt},
      {"![](http://h/a.png.old)", "http://h/a.png", std::nullopt},
      {"![](http://h/Foo_(bar).jpg)", "http://h/Foo_(bar).jpg", 0},
  };
  for (const Case& c : cases) {
    auto found = _find_image_reference(c.body, c.address);
    ASSERT_EQ(found.has_value(), c.at.has_value()) << c.body;
    if (!found) continue;
    EXPECT_EQ(found->at, *c.at) << c.body;
    // In the diagram row the reference is at 2 and its address at 13, past the 2 + 7 + 2 bytes
    // before it.
    EXPECT_EQ(std::string_view(c.body).substr(found->address_at, std::strlen(c.address)), c.address) << c.body;
  }
}

}  // namespace
}  // namespace mosslet
