/*
 * Checks _remote_image_addresses in two ways: a table of small bodies with the exact addresses
 * expected, and two large bodies scanned against a time limit. The table fixes what counts as an
 * address and in which order they come. The timed tests use bodies on which a search started
 * afresh at each opening would take quadratic time.
 */
#include "service/images/image_routes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mosslet {
namespace {

using Addresses = std::vector<std::string>;

TEST(ImagesTest, RemoteImageAddressesTable) {
  // In the row with "a(b.png)" the first ")" closes the inner "(", so that address has no end and
  // is dropped, yet the scan goes on and finds c.png.
  const std::pair<std::string, Addresses> cases[] = {
      {"![](https://h.test/a.png)", {"https://h.test/a.png"}},
      {"x ![photo](http://h.test/p.png) y ![](https://h.test/q.gif)",
       {"http://h.test/p.png", "https://h.test/q.gif"}},
      {"![](https://h.test/a(1).png)", {"https://h.test/a(1).png"}},
      {"![](http://host/wiki/Foo_(bar).jpg) (x)", {"http://host/wiki/Foo_(bar).jpg"}},
      {"![](https://h.test/a((b)c).png))", {"https://h.test/a((b)c).png"}},
      {"![](https://h.test/a(b.png) ![](https://h.test/c.png)", {"https://h.test/c.png"}},
      {"(![](https://h.test/a.png))", {"https://h.test/a.png"}},
      {"![](https://h.test/a(b.png", {}},
      {"![multi\nline alt](https://h.test/a b\nc.png)", {"https://h.test/a b\nc.png"}},
      {"![](HTTP://h.test/p.png) ![](images/x.png) ![](ftp://h.test/x)", {}},
      {"![](https://) ![](http://)", {}},
      {"![a![b](http://h.test/x)", {"http://h.test/x"}},
      {"![a] (http://h.test/x)", {}},
      {"![](https://h.test/no-close", {}},
      {"![](https://h.test/a.png)![](https://h.test/a.png)",
       {"https://h.test/a.png", "https://h.test/a.png"}},
      {"![no bracket close (http://h.test/x)", {}},
      {"", {}},
  };
  for (const auto& [body, addresses] : cases) {
    EXPECT_EQ(_remote_image_addresses(body), addresses) << body;
  }
}

// The single "]" is the last of 600001 bytes. Looking for it anew from each of the 300000 openings
// would read about 90 billion bytes, so its position has to be kept between candidates.
TEST(ImagesTest, ScanOfManyOpeningsWithOneFarCloseIsLinear) {
  std::string body;
  for (int i = 0; i < 300000; ++i) body += "![";
  body += "]";
  // Taken after the body is built, so only the scan is timed.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(_remote_image_addresses(body).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Addresses that never close make every later one look far ahead; the scan stays fast.
TEST(ImagesTest, ScanOfManyUnclosedAddressesIsFast) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "![](http://h.test/a(b ";
  // The only ")" pairs with this address's own "(", which leaves the 200000 earlier ones without a
  // partner.
  body += "![](http://h.test/last.png)";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(_remote_image_addresses(body), Addresses{"http://h.test/last.png"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace mosslet
