#pragma once
// Which network addresses count as public: the ones a picture download made for a web
// page's capture may connect to. Everything on this machine or the user's own network is
// not: a page could otherwise make the service fetch from the router or another local
// service, which the browser itself forbids the page.
//
// Not public:
//   IPv4  0.0.0.0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16,
//         224/4 (multicast), 240/4 (reserved, 255.255.255.255 among them)
//   IPv6  ::, ::1, fc00::/7, fe80::/10, ff00::/8, and ::ffff:a.b.c.d judged as a.b.c.d
//
// Pure functions, safe from any thread.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace mosslet {

// ip: the IPv4 address in host byte order (127.0.0.1 is 0x7F000001).
[[nodiscard]] bool is_public_ipv4(uint32_t ip);

[[nodiscard]] bool is_public_ipv6(const in6_addr& ip);

// The address as a socket gives it (AF_INET or AF_INET6; len its size). Any other family,
// or a length too short for the family, is not public.
[[nodiscard]] bool is_public_address(const sockaddr* address, socklen_t len);

}  // namespace mosslet
