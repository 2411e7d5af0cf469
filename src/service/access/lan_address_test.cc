#include "service/access/lan_address.h"

#include <gtest/gtest.h>

namespace mosslet {
namespace {

TEST(LanAddressTest, LocalAddressOfTheRouteToTheTarget) {
  // Routed through the loopback interface, the chosen local address is the loopback one.
  EXPECT_EQ(get_lan_ip("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(get_lan_ip("127.0.0.9"), "127.0.0.1");
}

TEST(LanAddressTest, FailuresGiveNoAddress) {
  EXPECT_FALSE(get_lan_ip("not an address"));
  EXPECT_FALSE(get_lan_ip(""));
  EXPECT_FALSE(get_lan_ip("255.255.255.255"));  // broadcast needs SO_BROADCAST
}

}  // namespace
}  // namespace mosslet
