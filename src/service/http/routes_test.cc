// The route table is the one list of who may call a route and which routes are pages; the
// access checks read it by comparing paths as text, which holds only for literal patterns.

#include "service/http/routes.h"

#include <gtest/gtest.h>

#include <string>

#include "service/access/access_policy.h"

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

TEST(RoutesTest, ForeignOriginsReachWhatTheTableOpens) {
  struct Case {
    const char* method;
    const char* path;
    bool open;
  };
  const Case cases[] = {
      {"GET", "/health", true},       {"HEAD", "/health", true},
      {"POST", "/mosslet", true},     {"POST", "/upload-image", true},
      {"POST", "/mosslet/import-markdown", true}, {"POST", "/mosslet/import-jsonl", true},
      {"POST", "/mosslet/clip", false}, {"GET", "/mosslet/extension", false},
      {"GET", "/preview", false},     {"POST", "/health", false},
      {"GET", "/mosslet", false},     {"POST", "/mosslet/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_to_foreign_origins(c.method, c.path), c.open) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace mosslet
