#include "base/program_files.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// A checkout with a build folder inside it, and an install prefix elsewhere.
class ProgramFilesTest : public ::testing::Test {
 protected:
  ProgramFilesTest() {
    fs::create_directories(source() / "build" / "tests");
    fs::create_directories(prefix() / "bin");
  }
  fs::path source() const { return temp_.path() / "checkout"; }
  fs::path build() const { return source() / "build"; }
  fs::path prefix() const { return temp_.path() / "opt"; }

  std::optional<fs::path> checkout_for(const fs::path& exe_dir) const {
    return _development_source_dir(exe_dir, build(), source());
  }

  TempDir temp_;
};

TEST_F(ProgramFilesTest, OnlyExecutablesInsideTheBuildFolderUseTheCheckout) {
  EXPECT_EQ(checkout_for(build()), source());
  EXPECT_EQ(checkout_for(build() / "tests"), source());
  EXPECT_EQ(checkout_for(build() / ".." / "build"), source());
  EXPECT_EQ(checkout_for(prefix() / "bin"), std::nullopt);
  EXPECT_EQ(checkout_for(source()), std::nullopt);  // above the build folder
  // A sibling whose name starts with the build folder's is not inside it.
  fs::create_directories(source() / "build-other");
  EXPECT_EQ(checkout_for(source() / "build-other"), std::nullopt);
  EXPECT_EQ(checkout_for(""), std::nullopt);
}

TEST_F(ProgramFilesTest, BuildFolderReachedThroughALinkStillCounts) {
  fs::create_directory_symlink(build(), temp_.path() / "link");
  EXPECT_EQ(checkout_for(temp_.path() / "link"), source());
}

TEST_F(ProgramFilesTest, APrefixInstalledInsideTheBuildFolderKeepsToItsOwnFiles) {
  const fs::path staged = build() / "stage";
  fs::create_directories(staged / "bin");
  EXPECT_EQ(checkout_for(staged / "bin"), source());
  fs::create_directories(staged / "share" / "mosslet");
  EXPECT_EQ(checkout_for(staged / "bin"), std::nullopt);
}

TEST_F(ProgramFilesTest, RootsInOrderWithoutRepeats) {
  EXPECT_EQ(_program_file_roots("/usr/bin", std::nullopt),
            (std::vector<fs::path>{"/usr/share/mosslet", "/usr/bin"}));
  EXPECT_EQ(_program_file_roots("/home/a/mosslet/build", fs::path("/home/a/mosslet")),
            (std::vector<fs::path>{"/home/a/mosslet/share/mosslet", "/home/a/mosslet/build",
                                   "/home/a/mosslet", "/home/a", "/home"}));
  // The build folder is the checkout's parent: it appears once, as the executable's folder.
  EXPECT_EQ(_program_file_roots("/w", fs::path("/w/src")),
            (std::vector<fs::path>{"/share/mosslet", "/w", "/w/src", "/"}));
  EXPECT_EQ(_program_file_roots("", std::nullopt), std::vector<fs::path>{});
}

TEST(ProgramFilesOfThisProcessTest, ATestBinaryIsADevelopmentBuild) {
  const fs::path exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(executable_dir(), exe.parent_path());
  const std::optional<fs::path> checkout = development_source_dir();
  ASSERT_TRUE(checkout);
  EXPECT_TRUE(fs::is_directory(*checkout / "templates"));
  EXPECT_EQ(resolve_program_file("templates"), *checkout / "templates");
  // Found nowhere: the candidate below the first root, beside the installed layout.
  EXPECT_EQ(resolve_program_file("no-such-folder"),
            installed_share_dir(executable_dir()) / "no-such-folder");
}

}  // namespace
}  // namespace mosslet
