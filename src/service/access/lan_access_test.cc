/*
 * Checks LAN access from the token file up to the answer a request gets. The token tests each use
 * a temporary directory and compare what the functions return with what is on disk, while the
 * address, cookie and bearer parsers are called directly with literal text. The guard and pairing
 * tests build requests in memory and open no socket. Their fixture writes a token first, and the
 * code under test finds it through the preference directory, so resetting or removing that file
 * changes the outcome of later calls in the same test.
 */
#include "service/access/lan_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <set>

#include "service/http/service.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// A well-formed token of 64 digits, so where it is refused the reason is its value and not its
// form.
constexpr const char* OTHER_TOKEN = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The mask drops the file type bits, so a regular file's 0100600 is returned as 0600. If stat()
// fails, the expectation reports it and the result is 0.
unsigned mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(LanTokenTest, MadeOnceAsSixtyFourHexDigitsOnlyTheOwnerReads) {
  TempDir tmp;
  // Neither directory exists yet, so the call below has to create the parent as well.
  const fs::path dir = tmp.path() / "prefs" / "MossletMd";
  // Reading alone must not create a token.
  EXPECT_EQ(_read_lan_token(dir), std::nullopt);
  const std::string token = _ensure_lan_token(dir);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  // The file holds the bare token, without a line end.
  EXPECT_EQ(read_file(_lan_token_path(dir)), token);
  EXPECT_EQ(mode_of(_lan_token_path(dir)), 0600u);
  // A second call has to return the stored token and not make another.
  EXPECT_EQ(_ensure_lan_token(dir), token);
  EXPECT_EQ(_read_lan_token(dir), token);
  // Nothing but the token file is left behind.
  size_t files = 0;
  // Counts hidden names too, so a leftover .lan-token- temporary file would make this 2.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(LanTokenTest, ResetReplacesTheTokenWithAnUnrelatedOne) {
  TempDir tmp;
  // Holds every token so far, so each new one is compared with all earlier ones and not just the
  // last. insert() returns false in second for a repeated token.
  std::set<std::string> seen = {_ensure_lan_token(tmp.path())};
  for (int i = 0; i < 5; ++i) {
    const std::string next = _reset_lan_token(tmp.path());
    EXPECT_TRUE(seen.insert(next).second) << "token repeated: " << next;
    EXPECT_EQ(_read_lan_token(tmp.path()), next);
    EXPECT_EQ(mode_of(_lan_token_path(tmp.path())), 0600u);
  }
}

// Each case starts with a file that others can read. The valid token is kept and its mode
// narrowed; the damaged ones go through the failed link() and the second read to the rename, and
// get 0600 from the new file.
TEST(LanTokenTest, DamagedFileIsReplacedAndOpenFileNarrowed) {
  struct Case {
    const char* what;
    std::string content;
    bool kept;
  };
  // Each refused case breaks a single rule: "too short" has 63 proper digits, and "not hex" has
  // the right length of 64 but ends in 'g'.
  const Case cases[] = {
      {"valid with a line end", std::string(OTHER_TOKEN) + "\n", true},
      {"empty", "", false},
      {"too short", std::string(OTHER_TOKEN).substr(1), false},
      {"upper case", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", false},
      {"not hex", std::string(63, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(_lan_token_path(tmp.path()), c.content);
    ::chmod(_lan_token_path(tmp.path()).c_str(), 0644);
    const std::string token = _ensure_lan_token(tmp.path());
    EXPECT_EQ(token == OTHER_TOKEN, c.kept) << c.what;
    EXPECT_EQ(_read_lan_token(tmp.path()), token) << c.what;
    EXPECT_EQ(mode_of(_lan_token_path(tmp.path())), 0600u) << c.what;
  }
}

// Eight callers find no token and race to make one. Those whose link() fails must return the
// winner's token, so the set ends up with one element.
TEST(LanTokenTest, ConcurrentFirstUsesAgreeOnOneToken) {
  TempDir tmp;
  std::vector<std::future<std::string>> makers;
  for (int i = 0; i < 8; ++i) {
    // launch::async is needed: with the default policy the calls could be deferred and run one
    // after another inside get(), without a race. Capturing tmp by reference works because every
    // get() below returns before tmp is destroyed.
    makers.push_back(std::async(std::launch::async, [&] { return _ensure_lan_token(tmp.path()); }));
  }
  std::set<std::string> tokens;
  for (auto& m : makers) tokens.insert(m.get());
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(_read_lan_token(tmp.path()), *tokens.begin());
}

// The same text can give different answers in the two functions: "localhost" is no peer address
// but is a loopback listening host.
TEST(LanPeerTest, OnlyLoopbackAddressesAreLocal) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"127.255.3.4", true},       {"::1", true},
      {"[::1]", true},            {"::ffff:127.0.0.1", true},  {"::ffff:127.9.9.9", true},
      {"10.0.0.2", false},        {"192.168.1.7", false},      {"0.0.0.0", false},
      {"::", false},              {"::ffff:10.0.0.2", false},  {"128.0.0.1", false},
      {"fe80::1", false},         {"::2", false},              {"", false},
      {"localhost", false},       {"127.0.0.1.evil", false},   {"127.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_is_loopback_peer(c.address), c.loopback) << c.address;

  EXPECT_TRUE(_is_loopback_listen_host("127.0.0.1"));
  EXPECT_TRUE(_is_loopback_listen_host("localhost"));
  EXPECT_TRUE(_is_loopback_listen_host("::1"));
  EXPECT_FALSE(_is_loopback_listen_host("0.0.0.0"));
  EXPECT_FALSE(_is_loopback_listen_host("::"));
  EXPECT_FALSE(_is_loopback_listen_host("192.168.1.7"));
  // Refused without a lookup, whatever address the name has.
  EXPECT_FALSE(_is_loopback_listen_host("my-laptop.local"));
}

TEST(LanCredentialsTest, TokensCookiesAndBearerHeadersAreReadExactly) {
  const std::string t = OTHER_TOKEN;
  EXPECT_TRUE(_tokens_equal(t, t));
  // One digit short, one too many, then a wrong first and a wrong last digit: a comparison that
  // stopped early or ignored the length would let one of these through.
  EXPECT_FALSE(_tokens_equal(t, t.substr(0, 63)));
  EXPECT_FALSE(_tokens_equal(t, t + "0"));
  EXPECT_FALSE(_tokens_equal(t, "f" + t.substr(1)));
  EXPECT_FALSE(_tokens_equal(t, t.substr(0, 63) + "0"));
  EXPECT_FALSE(_tokens_equal(t, ""));
  EXPECT_FALSE(_tokens_equal("", ""));

  using V = std::vector<std::string>;
  EXPECT_EQ(_cookie_values("mosslet_lan=abc", "mosslet_lan"), V{"abc"});
  // White space around the name and the value is dropped, and the cookies before and after are
  // skipped.
  EXPECT_EQ(_cookie_values("a=1; mosslet_lan = abc ;b=2", "mosslet_lan"), V{"abc"});
  EXPECT_EQ(_cookie_values("mosslet_lan=\"abc\"", "mosslet_lan"), V{"abc"});
  // Both values are returned, so a stale cookie in front does not hide a valid one. The extra
  // parentheses keep the macro from splitting its arguments at the comma in the braces.
  EXPECT_EQ(_cookie_values("mosslet_lan=old; mosslet_lan=new", "mosslet_lan"), (V{"old", "new"}));
  // A longer name that contains the wanted one does not match, and neither does the bare name
  // without '='.
  EXPECT_EQ(_cookie_values("x_mosslet_lan=abc; mosslet_lanx=abc; mosslet_lan", "mosslet_lan"), V{});
  EXPECT_EQ(_cookie_values("", "mosslet_lan"), V{});

  EXPECT_EQ(_bearer_token("Bearer abc"), "abc");
  EXPECT_EQ(_bearer_token("  bearer   abc  "), "abc");
  EXPECT_EQ(_bearer_token("Basic YWJj"), std::nullopt);
  // The space after the scheme is required.
  EXPECT_EQ(_bearer_token("Bearerabc"), std::nullopt);
  EXPECT_EQ(_bearer_token(""), std::nullopt);
}

// The guard and the pairing page on requests as the server hands them over, from a peer
// on the network and from this machine.
class LanGuardTest : public ::testing::Test {
 protected:
  // The token is made in the same directory that ctx_ points to, so the guard reads the very file
  // that token_ came from.
  LanGuardTest() : ctx_(tmp_.path() / "base") {
    ctx_.preference_dir = tmp_.path() / "prefs";
    token_ = _ensure_lan_token(ctx_.preference_dir);
  }

  // What the guard left behind. The status, body and headers matter only when answered is true.
  struct Outcome {
    bool answered = false;
    int status = 0;
    std::string body;
    httplib::Headers headers;
  };

  // Fills in just the fields the guard looks at: peer address, method, path and headers.
  Outcome guard(const std::string& peer, const std::string& method, const std::string& path,
                const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.remote_addr = peer;
    req.method = method;
    req.path = path;
    req.headers = headers;
    httplib::Response res;
    Outcome out;
    out.answered = _guard_lan_access(ctx_, req, res);
    out.status = res.status;
    out.body = res.body;
    out.headers = res.headers;
    return out;
  }

  // Declared before ctx_ because members are initialised in this order and ctx_ is built from
  // tmp_.path().
  TempDir tmp_;
  ServiceContext ctx_;
  std::string token_;
};

TEST_F(LanGuardTest, PeersOnTheNetworkNeedTheTokenLoopbackPeersDoNot) {
  const std::string lan = "192.168.1.7";
  const httplib::Headers bearer = {{"Authorization", "Bearer " + token_}};
  const httplib::Headers cookie = {{"Cookie", "theme=dark; mosslet_lan=" + token_}};
  const httplib::Headers wrong_bearer = {{"Authorization", std::string("Bearer ") + OTHER_TOKEN}};
  const httplib::Headers wrong_cookie = {{"Cookie", std::string("mosslet_lan=") + OTHER_TOKEN}};
  // The right token under the wrong scheme, which must not count.
  const httplib::Headers basic = {{"Authorization", "Basic " + token_}};
  struct Case {
    const char* what;
    std::string peer;
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;  // 0: let through; 401 with a page or the envelope otherwise
    bool page;
  };
  // Loopback peers pass without credentials for any method. For the LAN peer the same paths appear
  // with and without the token, so the credentials alone make the difference. POST /pair gets the
  // page: the exemption covers GET and HEAD only, but the path still belongs to a page route.
  const Case cases[] = {
      {"loopback v4", "127.0.0.1", "POST", "/mosslet/batch-delete", {}, 0, false},
      {"loopback v6", "::1", "GET", "/api/entries", {}, 0, false},
      {"loopback mapped", "::ffff:127.0.0.1", "GET", "/preview", {}, 0, false},
      {"lan api", lan, "GET", "/api/entries", {}, 401, false},
      {"lan write", lan, "POST", "/mosslet/batch-delete", {}, 401, false},
      {"lan clip", lan, "POST", "/mosslet/clip", {}, 401, false},
      {"lan clip with the token", lan, "POST", "/mosslet/clip", bearer, 0, false},
      {"lan extension folder", lan, "GET", "/mosslet/extension", {}, 401, false},
      {"lan health", lan, "GET", "/health", {}, 401, false},
      {"lan picture", lan, "GET", "/images/a.png", {}, 401, false},
      {"lan preflight", lan, "OPTIONS", "/mosslet", {}, 401, false},
      {"lan mapped", "::ffff:192.168.1.7", "GET", "/api/entries", {}, 401, false},
      {"lan preview", lan, "GET", "/preview", {}, 401, true},
      {"lan write page", lan, "GET", "/write", {}, 401, true},
      {"lan edit page", lan, "GET", "/edit", {}, 401, true},
      {"lan bearer", lan, "POST", "/mosslet/batch-delete", bearer, 0, false},
      {"lan cookie", lan, "GET", "/preview", cookie, 0, false},
      {"lan cookie api", lan, "GET", "/api/entries", cookie, 0, false},
      {"lan wrong bearer", lan, "GET", "/api/entries", wrong_bearer, 401, false},
      {"lan wrong cookie", lan, "GET", "/preview", wrong_cookie, 401, true},
      {"lan token as basic", lan, "GET", "/api/entries", basic, 401, false},
      {"lan pairing", lan, "GET", "/pair", {}, 0, false},
      {"lan pairing by post", lan, "POST", "/pair", {}, 401, true},
  };
  for (const auto& c : cases) {
    Outcome out = guard(c.peer, c.method, c.path, c.headers);
    EXPECT_EQ(out.answered, c.status != 0) << c.what;
    // A request that was let through has no answer to check.
    if (c.status == 0) continue;
    EXPECT_EQ(out.status, c.status) << c.what;
    // A refusal must never give away the valid token, in the page or in the envelope.
    EXPECT_EQ(out.body.find(token_), std::string::npos) << c.what;
    if (c.page) {
      EXPECT_NE(out.body.find("Pair a phone…"), std::string::npos) << c.what;
      EXPECT_NE(out.body.find("配对手机…"), std::string::npos) << c.what;
    } else {
      Json body = Json::parse(out.body);
      EXPECT_EQ(body["ok"], false) << c.what;
      EXPECT_EQ(body["error"], "lan_token_required") << c.what;
      // Only the envelope carries this header; the pairing page is sent without it.
      EXPECT_TRUE(out.headers.count("WWW-Authenticate")) << c.what;
    }
  }
}

// The cookie stays the same while the file changes, which shows that the guard keeps no copy of
// the token between requests.
TEST_F(LanGuardTest, ResetTakesEffectAtTheNextRequest) {
  const httplib::Headers cookie = {{"Cookie", "mosslet_lan=" + token_}};
  EXPECT_FALSE(guard("10.0.0.2", "GET", "/api/entries", cookie).answered);
  const std::string fresh = _reset_lan_token(ctx_.preference_dir);
  EXPECT_EQ(guard("10.0.0.2", "GET", "/api/entries", cookie).status, 401);
  EXPECT_FALSE(guard("10.0.0.2", "GET", "/api/entries", {{"Cookie", "mosslet_lan=" + fresh}}).answered);
  // Without a token file nobody on the network gets in.
  fs::remove(_lan_token_path(ctx_.preference_dir));
  // This cookie was accepted just before, so the missing file is the only reason for the 401.
  EXPECT_EQ(guard("10.0.0.2", "GET", "/api/entries", {{"Cookie", "mosslet_lan=" + fresh}}).status, 401);
}

TEST_F(LanGuardTest, PairingSetsTheCookieOnlyForTheRightToken) {
  // Calls pair_device directly, without the guard. An empty target leaves the parameter out
  // altogether, which covers a link without a token.
  auto pair = [&](const std::string& target) {
    httplib::Request req;
    req.remote_addr = "192.168.1.7";
    req.method = "GET";
    req.path = "/pair";
    if (!target.empty()) req.params.emplace("token", target);
    httplib::Response res;
    pair_device(ctx_, req, res);
    return res;
  };
  httplib::Response ok = pair(token_);
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(ok.get_header_value("Location"), "/preview");
  const std::string cookie = ok.get_header_value("Set-Cookie");
  // Max-Age is 400 * 24 * 60 * 60 = 34560000 seconds.
  EXPECT_EQ(cookie, "mosslet_lan=" + token_ + "; Max-Age=34560000; Path=/; HttpOnly; SameSite=Strict");

  // No token, a well-formed but wrong one, one digit missing and one digit too many all get the
  // same page and no cookie.
  for (const std::string& bad : {std::string(), std::string(OTHER_TOKEN), token_.substr(1), token_ + "0"}) {
    httplib::Response refused = pair(bad);
    EXPECT_EQ(refused.status, 401) << bad;
    EXPECT_FALSE(refused.has_header("Set-Cookie")) << bad;
    EXPECT_NE(refused.body.find("此设备尚未与 Mosslet.md 配对"), std::string::npos);
  }
  fs::remove(_lan_token_path(ctx_.preference_dir));
  // Even the token that worked above is refused once there is no file to compare it with.
  EXPECT_EQ(pair(token_).status, 401);
}

}  // namespace
}  // namespace mosslet
