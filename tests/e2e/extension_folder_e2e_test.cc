// Black-box test of GET /mosslet/extension: a copy of the service program in a folder of
// its own says where the unpacked browser extension lies as the folders around it come and
// go: the installed copy first, then a development build's, else where the package puts it.

#include <gtest/gtest.h>

#include <vector>

#include "base/text.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;

TEST(ExtensionFolderE2eTest, InstalledCopyFirstThenTheBuildsElseWhereThePackagePutsIt) {
  testing::TempDir tmp;
  const fs::path prefix = fs::weakly_canonical(tmp.path()) / "prefix";
  const fs::path bin = prefix / "bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(MOSSLET_BINARY).parent_path() / "mosslet-service", bin / "mosslet-service");
  ServerProcess::Options options;
  options.binary = (bin / "mosslet-service").string();
  ServerProcess server(tmp.path() / "base", options);

  const fs::path installed = prefix / "share" / "mosslet" / "browser-extension";
  const fs::path built = bin / "extension";
  struct Case {
    const char* name;
    std::vector<fs::path> folders;  // made before asking
    fs::path folder;
    bool found;
  };
  const Case cases[] = {
      {"neither", {}, installed, false},
      {"a development build's", {built}, built, true},
      {"the installed copy wins", {installed}, installed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : c.folders) fs::create_directories(folder);
    auto res = server.client()->Get("/mosslet/extension");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, Json({{"ok", true},
                               {"folder", c.folder.string()},
                               {"chromium", (c.folder / "chromium").string()},
                               {"firefox", (c.folder / "firefox").string()},
                               {"found", c.found}})
                             .dump());
  }

  // Only the service's own pages (and other trusted callers) may ask.
  const std::pair<std::string, int> origins[] = {
      {"http://127.0.0.1:" + std::to_string(server.port()), 200},
      {"https://evil.example", 403},
  };
  for (const auto& [origin, status] : origins) {
    auto res = server.client()->Get("/mosslet/extension", {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << origin;
  }
}

}  // namespace
}  // namespace mosslet
