#include "service/capture/capture_extension.h"

#include <gtest/gtest.h>

namespace mosslet {
namespace {

using Sources = std::vector<std::string>;

TEST(CaptureExtensionTest, SourceFromUrlTable) {
  const std::pair<Json, Sources> cases[] = {
      {Json("https://Site.Test/page"), {"Site.Test"}},
      {Json("https://me:secret@site.test:8443/p?q#f"), {"site.test:8443"}},
      {Json("https://a@b@site.test/"), {"site.test"}},
      {Json("site.test/page"), {"site.test/page"}},
      {Json("chrome-extension://abcdefgh/popup.html"), {"abcdefgh"}},
      {Json("file:///Users/me/a.html"), {"file:///Users/me/a.html"}},
      {Json("//cdn.test/x"), {"cdn.test"}},
      {Json("  https://site.test?x  "), {"site.test"}},
      {Json("ht\ntps://si\tte.test/"), {"site.test"}},
      {Json("https://[::1]:80/"), {"[::1]:80"}},
      {Json("https://[::1/"), {"https://[::1/"}},
      {Json("mailto:a@b.test"), {"mailto:a@b.test"}},
      {Json(""), {}},
      {Json(" \n\t "), {}},
      {Json(), {}},
      {Json(false), {}},
      {Json(42), {"42"}},
  };
  for (const auto& [url, sources] : cases) {
    EXPECT_EQ(_source_from_url(url), sources) << url.dump();
  }
}

}  // namespace
}  // namespace mosslet
