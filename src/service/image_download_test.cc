/*
 * Checks the file extension and referer derived from an address, and how a fetch fails. The string
 * functions are tested with tables of input and expected result. The fetch tests use a loopback
 * server and write the body to a temporary file's descriptor, then read the outcome's flag, error
 * text and byte count.
 */
#include "service/image_download.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/loopback_server.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

TEST(ImageDownloadTest, ExtensionComesFromTheAddressPath) {
  // Fragment and query are cut first, then everything from the first ';' after the last '/', and
  // only then is the last dot sought. So "a.gif;v=1.jpg" gives ".gif", while the ';' in
  // "/p;x.jpeg/a.AVIF" lies before the last slash and cuts nothing. For "/img.dir/photo" the
  // candidate is ".dir/photo", which is not a listed extension, hence ".png".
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
    // mkstemp() writes the chosen name over the X's, so it needs the string's own writable buffer.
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
  // The first three fail the scheme check before curl is started; the last passes it, and curl's
  // list of redirect protocols stops it.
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
      // The first call sends 11 bytes; the next comes with offset 11 and holds the answer open.
      if (offset == 0) return sink.write("first bytes", 11);
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
      sink.done();
      return true;
    });
  });
  http_.start();
  auto start = std::chrono::steady_clock::now();
  FetchOutcome got = _fetch_to_fd(http_.url("/stall"), "", fd_, FetchLimits{15, 1});
  auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Frees the held handler, so stopping the server need not wait out its 10 s.
    released_ = true;
  }
  cv_.notify_all();
  EXPECT_FALSE(got.ok);
  EXPECT_NE(got.error.find("Read timed out"), std::string::npos) << got.error;
  EXPECT_EQ(got.bytes, 11u);
  // 5 s leaves room above the 1 s idle limit, yet is shorter than the 10 s hold, so an answer that
  // merely ended would not pass.
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace mosslet
