/*
 * Tests the address rules through is_public_address, so the family dispatch and byte-order
 * conversion are covered along with the ranges. public_literal turns text into a socket address
 * for the table test; the second test builds its own in order to spoil the family or the length.
 */
#include "service/images/public_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace mosslet {
namespace {

// The literal as a socket address, as curl hands it over.
bool public_literal(const std::string& text) {
  sockaddr_in v4{};
  // inet_pton returns 1 only when the text parses in the given family, so an IPv6 literal falls
  // through to the second attempt.
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return is_public_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return is_public_address(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
  }
  // Without this a mistyped literal would return false and pass unnoticed in a row that expects
  // false.
  ADD_FAILURE() << "not an IP literal: " << text;
  return false;
}

TEST(PublicAddressTest, LocalAndPrivateRangesAreNotPublic) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      // each range with the addresses just inside and just outside its edges
      {"0.0.0.0", false},           {"0.255.255.255", false},   {"1.0.0.0", true},
      {"9.255.255.255", true},      {"10.0.0.0", false},        {"10.255.255.255", false},
      {"11.0.0.0", true},           {"100.63.255.255", true},   {"100.64.0.0", false},
      {"100.127.255.255", false},   {"100.128.0.0", true},      {"126.255.255.255", true},
      {"127.0.0.1", false},         {"127.255.255.254", false}, {"128.0.0.0", true},
      {"169.253.255.255", true},    {"169.254.0.1", false},     {"169.254.169.254", false},
      {"169.255.0.0", true},        {"172.15.255.255", true},   {"172.16.0.0", false},
      {"172.31.255.255", false},    {"172.32.0.0", true},       {"192.167.255.255", true},
      {"192.168.0.1", false},       {"192.168.255.255", false}, {"192.169.0.0", true},
      {"223.255.255.255", true},    {"224.0.0.1", false},       {"239.255.255.255", false},
      {"240.0.0.0", false},         {"255.255.255.255", false},
      // public ones
      {"8.8.8.8", true},            {"93.184.216.34", true},    {"192.0.2.1", true},
      // IPv6
      {"::", false},                {"::1", false},             {"::2", true},
      {"fc00::1", false},           {"fdff:ffff::1", false},    {"fbff:ffff::1", true},
      {"fe80::1", false},           {"febf:ffff::1", false},    {"fec0::1", true},
      {"ff02::1", false},           {"2001:4860:4860::8888", true},
      // IPv4-mapped forms are judged as the IPv4 address
      {"::ffff:127.0.0.1", false},  {"::ffff:10.1.2.3", false}, {"::ffff:192.168.1.1", false},
      {"::ffff:0.0.0.0", false},    {"::ffff:8.8.8.8", true},   {"::fffe:127.0.0.1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(public_literal(c.address), c.is_public) << c.address;
  }
}

// Starts from an address that is accepted and changes one thing at a time, so each refusal can
// come only from the length or the family.
TEST(PublicAddressTest, OtherFamiliesAndShortAddressesAreNotPublic) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ASSERT_EQ(::inet_pton(AF_INET, "8.8.8.8", &v4.sin_addr), 1);
  EXPECT_TRUE(is_public_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
  EXPECT_FALSE(is_public_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4 - 1));
  v4.sin_family = AF_UNIX;
  EXPECT_FALSE(is_public_address(reinterpret_cast<const sockaddr*>(&v4), sizeof v4));
  EXPECT_FALSE(is_public_address(nullptr, 0));
}

}  // namespace
}  // namespace mosslet
