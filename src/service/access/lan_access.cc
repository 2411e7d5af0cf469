// Notes: the token file is written through a temporary file beside it. A first token is
// linked into place (link() fails when another process got there first, and then its
// token is used), a reset renames over the old one; either way a reader never sees a
// half-written file. Comparisons run over the whole expected token whatever the input.

#include "service/access/lan_access.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "service/http/api_error.h"
#include "service/http/routes.h"
#include "service/http/service.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

// Fixed text with nothing from the request in it, so it needs no escaping. The styles are inline
// because a separate stylesheet would be one more request that an unpaired device gets a 401 for.
// Both languages are sent to every device.
constexpr const char* PAIRING_PAGE = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Mosslet.md – pairing needed / 需要配对</title>
<style>
body { font-family: system-ui, sans-serif; max-width: 34rem; margin: 2rem auto; padding: 0 1rem; line-height: 1.5; color: #222; }
h1 { font-size: 1.3rem; }
section + section { border-top: 1px solid #ddd; margin-top: 1.5rem; padding-top: 0.5rem; }
code { background: #f3f3f3; padding: 0 0.2rem; }
</style>
</head>
<body>
<section lang="en">
<h1>This device is not paired with Mosslet.md</h1>
<p>On the computer that runs Mosslet.md, choose <b>Pair a phone…</b> in the tray menu and scan the QR code with this device, or open the pairing link shown there.</p>
<p>The link is also printed by <code>mosslet pair</code>. After <b>Reset pairing</b> every device has to pair again.</p>
</section>
<section lang="zh">
<h1>此设备尚未与 Mosslet.md 配对</h1>
<p>请在运行 Mosslet.md 的电脑上，从托盘菜单选择<b>配对手机…</b>，用此设备扫描二维码，或打开其中显示的配对链接。</p>
<p>运行 <code>mosslet pair</code> 也会显示该链接。<b>重置配对</b>之后，所有设备都需要重新配对。</p>
</section>
</body>
</html>
)";

// The length must be 2 * 32 = 64, two digits for a byte. Upper-case digits are refused as well,
// because tokens are later compared byte by byte and "AB" would not equal "ab".
bool is_token_text(std::string_view s) {
  bool ok = s.size() == 2 * LAN_TOKEN_BYTES;
  for (char c : s) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  return ok;
}

std::string new_token() {
  unsigned char bytes[LAN_TOKEN_BYTES];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom() may be interrupted or return fewer bytes than asked for, so the loop goes on at
    // bytes + got until the array is full.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("cannot read the random source: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  static const char HEX[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // The high half of the byte comes first: 0xA7 gives 'a', then '7'.
    token.push_back(HEX[b >> 4]);
    token.push_back(HEX[b & 0xF]);
  }
  return token;
}

// A temporary file in dir holding token, mode 0600, flushed to disk. Returns its path.
fs::path write_temporary(const fs::path& dir, const std::string& token) {
  fs::create_directories(dir);
  // The temporary file sits in the token's own directory because link() and rename() work only
  // within one file system.
  std::string name = (dir / ".lan-token-XXXXXX").string();
  // mkstemp() overwrites the XXXXXX in place, so from here on name is the path of the real file.
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot write the LAN token in " + dir.string() + ": " + std::strerror(errno));
  // The mode is set while the file is still empty, so the token is never in a file that others can
  // open.
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < token.size()) {
    ssize_t n = ::write(fd, token.data() + done, token.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Flushed before a caller gives the file its final name, so that a crash does not leave that
  // name on content that never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close() and unlink() may change errno, so the value for the message is kept first.
  const int saved = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(name.c_str());
    throw std::runtime_error("cannot write the LAN token in " + dir.string() + ": " + std::strerror(saved));
  }
  return name;
}

// The mask 077 picks the group and other bits: 0644 & 077 is 044, so the file becomes 0600, while
// 0600 & 077 is 0 and the file is left alone.
void narrow_permissions(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);
}

// Compares the path exactly and ignores the method, so a POST to a page's path also counts as a
// page.
bool is_page_route(const std::string& path) {
  for (const Route& r : fixed_routes()) {
    if (r.page && r.pattern == path) return true;
  }
  return false;
}

void send_pairing_page(httplib::Response& res) {
  res.status = 401;
  // Without no-store a browser could show this refusal again from its cache after the device has
  // paired.
  res.set_header("Cache-Control", "no-store");
  res.set_content(PAIRING_PAGE, "text/html; charset=utf-8");
}

// Gathers the candidates from every Authorization and Cookie header first, and reads the token
// file only if there is one. A missing or damaged token file refuses every candidate.
bool request_has_token(const ServiceContext& ctx, const httplib::Request& req) {
  std::vector<std::string> offered;
  const size_t auth_count = req.get_header_value_count("Authorization");
  for (size_t i = 0; i < auth_count; ++i) {
    if (auto bearer = _bearer_token(req.get_header_value("Authorization", i))) offered.push_back(*bearer);
  }
  const size_t cookie_count = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < cookie_count; ++i) {
    for (auto& v : _cookie_values(req.get_header_value("Cookie", i), LAN_COOKIE)) offered.push_back(v);
  }
  if (offered.empty()) return false;
  const std::optional<std::string> expected = _read_lan_token(ctx.preference_dir);
  if (!expected) return false;
  bool match = false;
  // The comparison stands left of ||, so it runs for each candidate even after one has matched.
  for (const auto& given : offered) match = _tokens_equal(*expected, given) || match;
  return match;
}

}  // namespace

fs::path _lan_token_path(const fs::path& dir) { return dir / LAN_TOKEN_FILE; }

std::optional<std::string> _read_lan_token(const fs::path& dir) {
  std::ifstream in(_lan_token_path(dir), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // Trimming lets a file that ends in a line break still count as valid.
  std::string token = trim(text.str());
  if (!is_token_text(token)) return std::nullopt;
  return token;
}

// Returns the token that is on disk if it is valid, else makes one. The caller may get a token
// made by another process, so it has to use the returned value.
std::string _ensure_lan_token(const fs::path& dir) {
  const fs::path path = _lan_token_path(dir);
  if (auto existing = _read_lan_token(dir)) {
    narrow_permissions(path);
    return *existing;
  }
  const std::string token = new_token();
  const fs::path temporary = write_temporary(dir, token);
  // After link() both names refer to the same file, so removing the temporary name leaves the
  // token in place.
  if (::link(temporary.c_str(), path.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return token;
  }
  // Kept now because the read below may change errno.
  const int link_error = errno;
  if (link_error == EEXIST) {
    // The second read tells two cases apart: a valid token means another process won the race,
    // while nullopt means the existing file is damaged and has to be replaced.
    if (auto theirs = _read_lan_token(dir)) {
      ::unlink(temporary.c_str());
      narrow_permissions(path);
      return *theirs;
    }
  }
  // A damaged file, or a file system without hard links: replace it.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(saved));
  }
  return token;
}

// The rename works whether or not a token file exists, so no earlier call to _ensure_lan_token is
// needed.
std::string _reset_lan_token(const fs::path& dir) {
  const fs::path path = _lan_token_path(dir);
  const std::string token = new_token();
  const fs::path temporary = write_temporary(dir, token);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(saved));
  }
  return token;
}

// Nothing is escaped: a token of hex digits needs no escaping in a URL, but an IPv6 host has to
// come with its brackets.
std::string _pairing_link(const std::string& host, int port, const std::string& token) {
  return "http://" + host + ":" + std::to_string(port) + "/pair?token=" + token;
}

bool _is_loopback_peer(std::string_view address) {
  std::string text(address);
  // inet_pton() does not accept brackets, so "[::1]" becomes "::1" first.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first octet: 127 for
  // ::ffff:127.9.9.9.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Names are not resolved: "localhost" is matched as text, and another name is refused even if it
// leads to 127.0.0.1.
bool _is_loopback_listen_host(std::string_view host) {
  return ascii_lower(std::string(host)) == "localhost" || _is_loopback_peer(host);
}

bool _tokens_equal(std::string_view expected, std::string_view given) {
  // Without this test two empty strings would match, since the loop would not run and diff would
  // stay 0.
  if (expected.empty()) return false;
  // Starting at 1 for unequal lengths makes a longer input fail even if it begins with the whole
  // expected token.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    // Bits are only ever added to diff, so one differing byte is enough to make the result false.
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

std::vector<std::string> _cookie_values(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  size_t start = 0;
  // start may equal the header's size, after a trailing ';' or for an empty header. That last
  // piece is empty and has no '=', and the next start lies past the end, which stops the loop.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(start, end - start);
    size_t eq = pair.find('=');
    // Only the first '=' splits the pair, so a value may contain more of them. The name must match
    // as a whole, including its case.
    if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name) {
      std::string value = trim(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      values.push_back(std::move(value));
    }
    start = end + 1;
  }
  return values;
}

std::optional<std::string> _bearer_token(std::string_view authorization) {
  std::string text = trim(authorization);
  // The seven characters include the space, so "Bearerabc" is refused. "Bearer" with nothing after
  // it is trimmed to six characters and refused too.
  if (text.size() < 7 || ascii_lower(text.substr(0, 7)) != "bearer ") return std::nullopt;
  return trim(std::string_view(text).substr(7));
}

// The checks run from cheap to costly, and the token file is reached last. False means the request
// goes on to routing with res untouched.
bool _guard_lan_access(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (_is_loopback_peer(req.remote_addr)) return false;
  // A new device has no token in a header or cookie yet, so this path has to stay open for it to
  // pair. Other methods on /pair still need the token.
  if (req.path == "/pair" && (req.method == "GET" || req.method == "HEAD")) return false;
  if (request_has_token(ctx, req)) return false;
  if (is_page_route(req.path)) {
    send_pairing_page(res);
  } else {
    res.set_header("WWW-Authenticate", "Bearer realm=\"Mosslet.md\"");
    _api_error(res, 401, ErrorCode::LanTokenRequired,
               "This device is not paired. Open the pairing link from the tray menu (Pair a phone…) "
               "or from `mosslet pair`, or send Authorization: Bearer {token}.");
  }
  return true;
}

void pair_device(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string given = req.has_param("token") ? trim(req.get_param_value("token")) : std::string();
  const std::optional<std::string> expected = _read_lan_token(ctx.preference_dir);
  // The order matters: expected is dereferenced only after it is known to hold a value.
  if (given.empty() || !expected || !_tokens_equal(*expected, given)) {
    send_pairing_page(res);
    return;
  }
  // 303 makes the browser load /preview with GET, so the address with the token in it does not
  // stay in the address bar.
  res.status = 303;
  res.set_header("Location", "/preview");
  res.set_header("Cache-Control", "no-store");
  // The token is 64 hex digits here and can stand in the header unescaped. HttpOnly hides it from
  // page scripts, and SameSite=Strict keeps browsers from sending it with requests that other
  // sites start.
  res.set_header("Set-Cookie", std::string(LAN_COOKIE) + "=" + *expected + "; Max-Age=" +
                                   std::to_string(LAN_COOKIE_MAX_AGE) + "; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace mosslet
