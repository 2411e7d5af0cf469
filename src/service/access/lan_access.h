#pragma once
// LAN pairing. While a run listens on an address other than a loopback one, a request
// from a peer outside 127.0.0.0/8 and ::1 must carry the LAN token: as
// "Authorization: Bearer {token}" or as the cookie `mosslet_lan` that GET /pair sets.
// Loopback peers (the extension and the pages on this machine) never need it.
//
// The token is 32 bytes of the system's random source as 64 lower-case hex digits, kept
// in lan-token.txt in the preference directory (mode 0600), made on first need by the
// shell or `mosslet pair`, and replaced by "Reset pairing". The service reads the file
// for every request that needs the token (only non-loopback peers of a LAN run do), so a
// reset takes effect at once and old cookies stop working with it. The token is never
// logged or answered by the service.

#include <httplib.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mosslet {

struct ServiceContext;

inline constexpr const char* LAN_TOKEN_FILE = "lan-token.txt";
inline constexpr size_t LAN_TOKEN_BYTES = 32;
inline constexpr const char* LAN_COOKIE = "mosslet_lan";
// 400 days, the longest lifetime browsers keep a cookie for.
inline constexpr long LAN_COOKIE_MAX_AGE = 400L * 24 * 60 * 60;

[[nodiscard]] std::filesystem::path _lan_token_path(const std::filesystem::path& dir);

// The token in dir's lan-token.txt (surrounding white space ignored); nullopt when the
// file is missing, unreadable or holds anything but 64 lower-case hex digits. Safe from
// any thread.
[[nodiscard]] std::optional<std::string> _read_lan_token(const std::filesystem::path& dir);

// The token, made and written first when there is none (the directory is created with
// its parents; the file appears whole, mode 0600; a file with wider permissions is
// narrowed to 0600). Two processes making one at once agree on the same token. Throws
// std::runtime_error when the random source or the file fails. Safe from any thread.
[[nodiscard]] std::string _ensure_lan_token(const std::filesystem::path& dir);

// Replaces the token with a new one (atomically: a reader sees the old or the new one)
// and returns it. Throws std::runtime_error as _ensure_lan_token does.
std::string _reset_lan_token(const std::filesystem::path& dir);

// "http://{host}:{port}/pair?token={token}", the link that pairs a device.
[[nodiscard]] std::string _pairing_link(const std::string& host, int port, const std::string& token);

// Whether a peer address (as the server reports it) is a loopback one: 127.0.0.0/8, ::1,
// or an IPv4-mapped ::ffff:127.x.x.x. Anything unparsable is not.
[[nodiscard]] bool _is_loopback_peer(std::string_view address);

// Whether a listening host keeps the service to this machine: a loopback address or
// "localhost". 0.0.0.0, ::, a LAN address or any other name is not.
[[nodiscard]] bool _is_loopback_listen_host(std::string_view host);

// Compares a given token with the expected one in time that depends only on the
// expected token's length, not on where they differ. An empty expected token matches
// nothing.
[[nodiscard]] bool _tokens_equal(std::string_view expected, std::string_view given);

// The values of every cookie called name in one Cookie header, in order.
[[nodiscard]] std::vector<std::string> _cookie_values(std::string_view header, std::string_view name);

// The credentials of "Authorization: Bearer {token}" (scheme case-insensitive, white
// space trimmed); nullopt for any other scheme.
[[nodiscard]] std::optional<std::string> _bearer_token(std::string_view authorization);

// The guard of a run that listens beyond loopback, before routing. Lets through loopback
// peers, GET /pair (which checks the token it carries) and requests with the token as
// bearer credentials or cookie. Any other request is answered 401 here, before its body
// is read: the pages /preview, /write and /edit with a bilingual page telling how to
// pair, everything else with the error envelope `lan_token_required`. True when it
// answered. Reads the token file; safe from any thread.
[[nodiscard]] bool _guard_lan_access(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res);

// GET /pair?token={token}: a valid token answers 303 to /preview with the cookie
// mosslet_lan (HttpOnly, SameSite=Strict, Path=/, 400 days); anything else answers the
// 401 pairing page.
void pair_device(ServiceContext& ctx, const httplib::Request& req, httplib::Response& res);

}  // namespace mosslet
