#include "shell/icon_path.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(IconPathTest, CandidatesInOrder) {
  const std::filesystem::path root = "/src/mosslet";
  EXPECT_EQ(_icon_candidates("i.png", "/opt/mosslet/bin", root),
            (std::vector<std::filesystem::path>{"/opt/mosslet/bin/app-icons/i.png",
                                                "/src/browser-extension/icons/i.png",
                                                "/src/mosslet/app-icons/i.png"}));
  EXPECT_EQ(_icon_candidates("i.png", "/Apps/M.app/Contents/MacOS", root),
            (std::vector<std::filesystem::path>{
                "/Apps/M.app/Contents/MacOS/app-icons/i.png",
                "/Apps/M.app/Contents/Resources/app-icons/i.png",
                "/Apps/M.app/Contents/Frameworks/app-icons/i.png",
                "/src/browser-extension/icons/i.png", "/src/mosslet/app-icons/i.png"}));
  EXPECT_EQ(_icon_candidates("i.png", "", root).size(), 2u);
}

TEST(IconPathTest, ResolvesOnlyExistingFiles) {
  // The real resolution looks beside the test binary first.
  EXPECT_FALSE(_resolve_icon_path("no-such-icon-file.png"));
}

}  // namespace
}  // namespace mosslet
