// The Host check and the origin policy, on header texts and request objects alone.

#include "service/access/access_policy.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace mosslet {
namespace {

// What the answer would send: refusals carry their body in a provider, so that the
// connection ends after it.
std::string sent_body(const httplib::Response& res) {
  // Answers without a provider keep their text in body, so the helper works for either kind.
  if (!res.content_provider_) return res.body;
  std::string out;
  httplib::DataSink sink;
  // Collects each piece the provider writes; returning true tells it that the write succeeded and
  // it may go on.
  sink.write = [&out](const char* data, size_t length) {
    out.append(data, length);
    return true;
  };
  // Asks for the whole body in one call, from offset 0 to its full length.
  res.content_provider_(0, res.content_length_, sink);
  return out;
}

AccessSettings settings() {
  AccessSettings s;
  s.machine_host_name = "deskbox";
  s.allowed_hosts = parse_allowed_hosts(" Notes.Example.org , ,lan-box.");
  s.allowed_origins = parse_allowed_origins("https://Tools.Example.com/, http://10.0.0.7:3000");
  return s;
}

TEST(AccessPolicyTest, HostsThatNoNameServerDecidesAreServed) {
  struct Case {
    std::string_view host;
    bool allowed;
  };
  // Neighbouring rows separate rules that look alike. Port 123456 fails on its length and 65536 on
  // its value; a name in brackets passes the character check but is no IPv6 address;
  // "sub.notes.example.org" fails because a listed name does not cover its subdomains. The
  // explicit lengths 27 and 10 count the NUL, so the text after it, or the NUL itself, reaches the
  // check.
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8124", true},
      {"192.168.1.20:8124", true},
      {"0.0.0.0", true},
      {"[::1]", true},
      {"[::1]:8124", true},
      {"[fe80::1]:80", true},
      {"localhost", true},
      {"LOCALHOST:8124", true},
      {"localhost.:8124", true},
      {"app.localhost:8124", true},
      {"a.b.localhost", true},
      {"deskbox", true},
      {"DeskBox.local:8124", true},
      {"notes.example.org:443", true},
      {"lan-box", true},
      {"localhost:", true},
      {"  127.0.0.1:8124  ", true},
      // Names some outside server resolves: the rebinding attack.
      {"attacker.example:8124", false},
      {"attacker.example", false},
      {"127.0.0.1.nip.io", false},
      {"localhost.attacker.example", false},
      {"notlocalhost", false},
      {".localhost", false},
      {"deskbox.attacker.example", false},
      {"example.org", false},
      {"sub.notes.example.org", false},
      // Shapes no valid Host has.
      {"", false},
      {"   ", false},
      {":8124", false},
      {"::1", false},
      {"::1:8124", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:99999", false},
      {"[attacker.example]", false},
      {"127.0.0.1:80a", false},
      {"127.0.0.1:123456", false},
      {"127.0.0.1:65536", false},
      {"127.1", false},
      {"0x7f.0.0.1", false},
      {"127.0.0.1.", false},
      {"localhost:8124:1", false},
      {"user@localhost", false},
      {std::string_view("127.0.0.1\0.attacker.example", 27), false},
      {std::string_view("localhost\0", 10), false},
      {"local host", false},
      {"localhost/x", false},
  };
  const AccessSettings s = settings();
  for (const Case& c : cases) {
    // The quotes make the empty and the blank rows visible in a failure message.
    EXPECT_EQ(host_allowed(c.host, s), c.allowed) << '"' << c.host << '"';
  }
}

TEST(AccessPolicyTest, WithoutAMachineNameOnlyLiteralsLocalhostAndListedNamesPass) {
  AccessSettings s;
  // With an empty machine name, the machine name plus ".local" is just ".local", so this would
  // pass if host_allowed did not test for emptiness first.
  EXPECT_FALSE(host_allowed(".local", s));
  EXPECT_FALSE(host_allowed("local", s));
  EXPECT_TRUE(host_allowed("localhost", s));
  // The same name passes with the shared settings; here the list is empty.
  EXPECT_FALSE(host_allowed("notes.example.org", s));
}

TEST(AccessPolicyTest, OriginsAreClassified) {
  struct Case {
    // nullopt stands for a request without the header, which is None, while an empty string is a
    // header without a value, which is Foreign.
    std::optional<std::string_view> origin;
    const char* host;
    OriginClass kind;
  };
  // The near misses show that comparison is by whole text and not by prefix: port 30000 begins
  // with the listed 3000, and one host merely begins with the listed tools.example.com. The two
  // rows with an empty host make sure that a missing Host never yields Own. A scheme without an
  // id, or without the two slashes, is no extension.
  const Case cases[] = {
      {std::nullopt, "127.0.0.1:8124", OriginClass::None},
      {"http://127.0.0.1:8124", "127.0.0.1:8124", OriginClass::Own},
      {"HTTP://LOCALHOST:8124", "localhost:8124", OriginClass::Own},
      {"http://deskbox.local:8124", "DeskBox.local:8124", OriginClass::Own},
      {"chrome-extension://abcdefghijklmnop", "127.0.0.1:8124", OriginClass::Extension},
      {"  chrome-extension://abc  ", "127.0.0.1:8124", OriginClass::Extension},
      {"moz-extension://0b1c2d3e-aaaa-bbbb-cccc-000000000000", "127.0.0.1:8124", OriginClass::Extension},
      {"safari-web-extension://ABC", "127.0.0.1:8124", OriginClass::Extension},
      {"https://tools.example.com", "127.0.0.1:8124", OriginClass::Listed},
      {"http://10.0.0.7:3000", "127.0.0.1:8124", OriginClass::Listed},
      // Same machine, other port or scheme or name: another origin.
      {"http://127.0.0.1:8125", "127.0.0.1:8124", OriginClass::Foreign},
      {"https://127.0.0.1:8124", "127.0.0.1:8124", OriginClass::Foreign},
      {"http://localhost:8124", "127.0.0.1:8124", OriginClass::Foreign},
      {"http://127.0.0.1:8124", "", OriginClass::Foreign},
      {"http://", "", OriginClass::Foreign},
      {"https://any-site.example", "127.0.0.1:8124", OriginClass::Foreign},
      {"https://tools.example.com.attacker.example", "127.0.0.1:8124", OriginClass::Foreign},
      {"http://10.0.0.7:30000", "127.0.0.1:8124", OriginClass::Foreign},
      {"null", "127.0.0.1:8124", OriginClass::Foreign},
      {"", "127.0.0.1:8124", OriginClass::Foreign},
      {"chrome-extension://", "127.0.0.1:8124", OriginClass::Foreign},
      {"chrome-extension:abc", "127.0.0.1:8124", OriginClass::Foreign},
      {"https://chrome-extension.example", "127.0.0.1:8124", OriginClass::Foreign},
      {"file://", "127.0.0.1:8124", OriginClass::Foreign},
  };
  const AccessSettings s = settings();
  for (const Case& c : cases) {
    // A missing origin has no text to print, so the message shows "(none)" for it.
    EXPECT_EQ(classify_origin(c.origin, c.host, s), c.kind)
        << (c.origin ? std::string(*c.origin) : "(none)") << " on " << c.host;
  }
}

TEST(AccessPolicyTest, ForeignOriginsReachOnlyTheCaptureRoutesAndHealth) {
  struct Case {
    const char* method;
    const char* path;
    bool open;
  };
  // The expected answers are written out by hand instead of being read from the route table, so a
  // change of reach on one of these routes shows up here. "post" and "/mosslet/" check that
  // neither case nor a trailing slash is forgiven, and the OPTIONS row that a preflight's own
  // method opens nothing.
  const Case cases[] = {
      {"GET", "/health", true},
      {"HEAD", "/health", true},
      {"POST", "/mosslet", true},
      {"POST", "/mosslet/import-markdown", true},
      {"POST", "/mosslet/import-jsonl", true},
      {"POST", "/upload-image", true},
      {"POST", "/health", false},
      {"GET", "/mosslet", false},
      {"PUT", "/mosslet", false},
      {"post", "/mosslet", false},
      {"POST", "/mosslet/", false},
      {"POST", "/mosslet/local", false},
      {"POST", "/mosslet/clip", false},
      {"GET", "/mosslet/extension", false},
      {"POST", "/mosslet/batch-delete", false},
      {"POST", "/mosslet/delete", false},
      {"POST", "/mosslet/edit", false},
      {"POST", "/mosslet/ai-summary/generate", false},
      {"GET", "/api/entries", false},
      {"GET", "/preview", false},
      {"GET", "/static/js/api.js", false},
      {"GET", "/images/a.png", false},
      {"OPTIONS", "/mosslet", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_to_foreign_origins(c.method, c.path), c.open) << c.method << " " << c.path;
  }
}

// Builds a request in memory, without a connection, so the remote address stays unset.
httplib::Request request(const std::string& method, const std::string& path,
                         std::initializer_list<std::pair<std::string, std::string>> headers) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  // The header map keeps several values under one name, so passing "Host" or "Origin" twice really
  // gives two headers.
  for (const auto& [k, v] : headers) req.headers.emplace(k, v);
  return req;
}

// Covers the order of the checks as well as their results: a refused Host wins even on /health,
// which is open to foreign origins, and even when the Origin agrees with that Host.
TEST(AccessPolicyTest, VerdictsWeighHostFirstThenOriginAndRoute) {
  struct Case {
    const char* name;
    httplib::Request req;
    AccessVerdict verdict;
  };
  // Has the same address and port as the Host in the "own page" row; with another port it would be
  // a foreign origin.
  const std::string own = "http://127.0.0.1:8124";
  const std::string web = "https://any-site.example";
  // The three preflight rows differ only in path or requested method: POST on /mosslet passes,
  // POST on /mosslet/edit does not, and DELETE on /mosslet does not either, since a path is open
  // for its listed method only. In the last row each Origin would be accepted alone, and the pair
  // is refused because the route is not an open one.
  const Case cases[] = {
      {"curl", request("POST", "/mosslet/batch-delete", {{"Host", "localhost:8124"}}), AccessVerdict::Allowed},
      {"no Host at all", request("GET", "/api/entries", {}), AccessVerdict::Allowed},
      {"own page", request("POST", "/mosslet/delete", {{"Host", "127.0.0.1:8124"}, {"Origin", own}}),
       AccessVerdict::Allowed},
      {"extension", request("GET", "/api/entries", {{"Host", "127.0.0.1:8124"}, {"Origin", "chrome-extension://x"}}),
       AccessVerdict::Allowed},
      {"web page capture", request("POST", "/mosslet", {{"Host", "127.0.0.1:8124"}, {"Origin", web}}),
       AccessVerdict::Allowed},
      {"web page batch delete", request("POST", "/mosslet/batch-delete", {{"Host", "127.0.0.1:8124"}, {"Origin", web}}),
       AccessVerdict::OriginNotAllowed},
      {"web page reading notes", request("GET", "/api/entries", {{"Host", "127.0.0.1:8124"}, {"Origin", web}}),
       AccessVerdict::OriginNotAllowed},
      {"web page preflight for a capture",
       request("OPTIONS", "/mosslet",
               {{"Host", "127.0.0.1:8124"}, {"Origin", web}, {"Access-Control-Request-Method", "POST"}}),
       AccessVerdict::Allowed},
      {"web page preflight for an edit",
       request("OPTIONS", "/mosslet/edit",
               {{"Host", "127.0.0.1:8124"}, {"Origin", web}, {"Access-Control-Request-Method", "POST"}}),
       AccessVerdict::OriginNotAllowed},
      {"web page preflight asking another method of an open path",
       request("OPTIONS", "/mosslet",
               {{"Host", "127.0.0.1:8124"}, {"Origin", web}, {"Access-Control-Request-Method", "DELETE"}}),
       AccessVerdict::OriginNotAllowed},
      {"rebinding", request("GET", "/api/entries", {{"Host", "attacker.example:8124"}}), AccessVerdict::HostNotAllowed},
      {"rebinding as its own origin",
       request("POST", "/mosslet/batch-delete",
               {{"Host", "attacker.example:8124"}, {"Origin", "http://attacker.example:8124"}}),
       AccessVerdict::HostNotAllowed},
      {"rebinding on an open route", request("GET", "/health", {{"Host", "attacker.example"}}),
       AccessVerdict::HostNotAllowed},
      {"two Hosts", request("GET", "/health", {{"Host", "127.0.0.1"}, {"Host", "127.0.0.1"}}),
       AccessVerdict::HostNotAllowed},
      {"two Origins, one trusted",
       request("GET", "/api/entries",
               {{"Host", "127.0.0.1"}, {"Origin", "chrome-extension://x"}, {"Origin", "chrome-extension://x"}}),
       AccessVerdict::OriginNotAllowed},
  };
  const AccessSettings s = settings();
  for (const Case& c : cases) {
    // The case name is the only hint to the failing row, so each row needs its own.
    EXPECT_EQ(assess_access(c.req, s), c.verdict) << c.name;
  }
}

// Every row posts to /mosslet, which is open to foreign origins, so assess_access would allow them
// all. from_foreign_origin must still tell them apart, because being let in does not make a page
// trusted.
TEST(AccessPolicyTest, ForeignOriginIsAnyOriginThePolicyDoesNotTrust) {
  struct Case {
    const char* name;
    httplib::Request req;
    bool foreign;
  };
  // Two Origins count as foreign even though both name an extension; the number of headers decides
  // before any value is looked at.
  const Case cases[] = {
      {"no Origin", request("POST", "/mosslet", {{"Host", "127.0.0.1:8124"}}), false},
      {"own page", request("POST", "/mosslet", {{"Host", "127.0.0.1:8124"}, {"Origin", "http://127.0.0.1:8124"}}),
       false},
      {"extension", request("POST", "/mosslet", {{"Host", "127.0.0.1:8124"}, {"Origin", "moz-extension://x"}}), false},
      {"web page", request("POST", "/mosslet", {{"Host", "127.0.0.1:8124"}, {"Origin", "https://evil.example"}}),
       true},
      {"null", request("POST", "/mosslet", {{"Host", "127.0.0.1:8124"}, {"Origin", "null"}}), true},
      {"two Origins, both trusted",
       request("POST", "/mosslet",
               {{"Host", "127.0.0.1"}, {"Origin", "chrome-extension://x"}, {"Origin", "chrome-extension://x"}}),
       true},
  };
  const AccessSettings s = settings();
  for (const Case& c : cases) EXPECT_EQ(from_foreign_origin(c.req, s), c.foreign) << c.name;
}

TEST(AccessPolicyTest, RefusalsAreEnvelopesThatCloseTheConnection) {
  const AccessSettings s = settings();
  httplib::Response res;
  httplib::Request rebinding = request("GET", "/api/entries", {{"Host", "attacker.example"}});
  // ASSERT and not EXPECT: without a refusal there would be no JSON body for the lines below to
  // parse.
  ASSERT_TRUE(_refuse_disallowed_host(rebinding, res, s));
  EXPECT_EQ(res.status, 403);
  Json body = Json::parse(sent_body(res));
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(body["error"], "host_not_allowed");
  // The message has to name the variable, since it is the user's only pointer to the setting that
  // lets the name in.
  EXPECT_NE(body["message"].get<std::string>().find("MOSSLET_ALLOWED_HOSTS"), std::string::npos);
  // The request body was left unread on the connection, so its bytes must not be taken for a
  // following request.
  EXPECT_EQ(res.get_header_value("Connection"), "close");
  EXPECT_FALSE(_refuse_foreign_origin(rebinding, res, s));  // one refusal per request, the Host's

  // A fresh response, because the first one already holds a refusal.
  httplib::Response res2;
  // The Host is an accepted literal, the origin "null" is foreign and the route is not open, so
  // only the origin guard may act.
  httplib::Request foreign = request("POST", "/mosslet/delete", {{"Host", "127.0.0.1"}, {"Origin", "null"}});
  EXPECT_FALSE(_refuse_disallowed_host(foreign, res2, s));
  // Called after the Host guard has declined, so the envelope checked below can only come from
  // this guard.
  ASSERT_TRUE(_refuse_foreign_origin(foreign, res2, s));
  body = Json::parse(sent_body(res2));
  EXPECT_EQ(res2.status, 403);
  EXPECT_EQ(body["error"], "origin_not_allowed");
  EXPECT_NE(body["message"].get<std::string>().find("MOSSLET_ALLOWED_ORIGINS"), std::string::npos);
}

TEST(AccessPolicyTest, ListsFromTheEnvironmentAreNormalised) {
  // The second list item loses its blank and its final dot; the empty and the blank item after it
  // vanish.
  EXPECT_EQ(parse_allowed_hosts("A.example, b.example.,,  "), (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(parse_allowed_origins("https://X.example/ ,http://y:1"),
            (std::vector<std::string>{"https://x.example", "http://y:1"}));
  // An empty list still runs the splitting loop once, on an empty entry that is then dropped.
  EXPECT_TRUE(parse_allowed_hosts("").empty());
}

}  // namespace
}  // namespace mosslet
