// The route table is the one list of who may call a route and which routes are pages; the
// access checks read it by comparing paths as text, which holds only for literal patterns.
// Which routes are open to foreign origins is tested with the access policy.

#include "service/http/routes.h"

#include <gtest/gtest.h>

#include <string>

namespace mosslet {
namespace {

TEST(RoutesTest, OpenAndPageRoutesHaveLiteralPatterns) {
  for (const Route& r : fixed_routes()) {
    if (r.reach != Reach::AnyOrigin && !r.page) continue;
    EXPECT_EQ(r.pattern.find_first_of("\\^$.|?*+()[]{}"), std::string::npos) << r.method << " " << r.pattern;
    if (r.page) {
      EXPECT_EQ(r.method, "GET") << r.pattern;
    }
  }
}

}  // namespace
}  // namespace mosslet
