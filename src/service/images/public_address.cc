/*
 * Decides whether an address is public by comparing its leading bits with fixed ranges; what
 * matches no range is public. is_public_address checks family and length first, then passes IPv4
 * on in host byte order and IPv6 as bytes. IPv4-mapped IPv6 addresses go through the IPv4 table
 * too.
 */
#include "service/images/public_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace mosslet {

namespace {

// The bits of prefix below the first `bits` must be zero, or in_block can never match.
struct Block {
  uint32_t prefix;
  int bits;
};

constexpr Block PRIVATE_V4[] = {
    {0x00000000, 8},   // 0.0.0.0/8, "this network"
    {0x0A000000, 8},   // 10/8
    {0x64400000, 10},  // 100.64/10, carrier-grade NAT
    {0x7F000000, 8},   // 127/8, loopback
    {0xA9FE0000, 16},  // 169.254/16, link-local
    {0xAC100000, 12},  // 172.16/12
    {0xC0A80000, 16},  // 192.168/16
    {0xE0000000, 4},   // 224/4, multicast
    {0xF0000000, 4},   // 240/4, reserved; holds 255.255.255.255
};

bool in_block(uint32_t ip, const Block& b) {
  const uint32_t mask = ~uint32_t{0} << (32 - b.bits);
  return (ip & mask) == b.prefix;
}

}  // namespace

bool is_public_ipv4(uint32_t ip) {
  for (const Block& b : PRIVATE_V4) {
    if (in_block(ip, b)) return false;
  }
  return true;
}

bool is_public_ipv6(const in6_addr& ip) {
  const uint8_t* b = ip.s6_addr;
  bool zero_head = true;  // the first ten bytes are zero
  for (int i = 0; i < 10; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && b[10] == 0xFF && b[11] == 0xFF) {
    return is_public_ipv4(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 | b[15]);
  }
  if (zero_head && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1) {
    return false;  // :: and ::1
  }
  if ((b[0] & 0xFE) == 0xFC) return false;                 // fc00::/7, unique local
  // The /10 ends inside the second byte, so only its top two bits count: fe80 to febf match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10, link-local
  if (b[0] == 0xFF) return false;                           // ff00::/8, multicast
  return true;
}

bool is_public_address(const sockaddr* address, socklen_t len) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    // Copied because the caller's buffer need not be aligned for, or declared as, a sockaddr_in.
    std::memcpy(&v4, address, sizeof v4);
    return is_public_ipv4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return is_public_ipv6(v6.sin6_addr);
  }
  return false;
}

}  // namespace mosslet
