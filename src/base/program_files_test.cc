/*
 * Checks the order of the roots, the choice between an installed copy and links beside the binary,
 * and the lookup of the test process itself. The first two pass a directory explicitly, as literal
 * paths or inside a temporary tree. The last depends on where the test binary lies: templates,
 * static and app-icons must be linked beside it.
 */
#include "base/program_files.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

TEST(ProgramFilesTest, RootsInOrder) {
  // These folders need not exist, since the root list is computed from the path's text.
  EXPECT_EQ(_program_file_roots("/usr/bin"), (std::vector<fs::path>{"/usr/share/mosslet", "/usr/bin"}));
  EXPECT_EQ(_program_file_roots("/home/a/mosslet/build"),
            (std::vector<fs::path>{"/home/a/mosslet/share/mosslet", "/home/a/mosslet/build"}));
  EXPECT_EQ(_program_file_roots(""), std::vector<fs::path>{});
}

// A development build's output folder links the checkout's folders; an installed copy
// keeps its own, and an install prefix inside a build folder uses only its own.
TEST(ProgramFilesTest, InstalledFilesWinOverLinksBesideTheBinary) {
  TempDir temp;
  const fs::path checkout = temp.path() / "checkout";
  const fs::path build = checkout / "build";
  write_file(checkout / "templates" / "write.html", "checkout");
  fs::create_directories(build);
  fs::create_directory_symlink(checkout / "templates", build / "templates");
  EXPECT_EQ(_resolve_program_file("templates", build), build / "templates");
  EXPECT_EQ(read_file(_resolve_program_file("templates", build) / "write.html"), "checkout");

  // This prefix lies inside the build folder, whose templates link still exists; a lookup from
  // prefix/bin must not climb up to it.
  const fs::path prefix = build / "stage";
  fs::create_directories(prefix / "bin");
  write_file(prefix / "share" / "mosslet" / "templates" / "write.html", "installed");
  EXPECT_EQ(_resolve_program_file("templates", prefix / "bin"), prefix / "share" / "mosslet" / "templates");
  // Beside a binary without either, nothing is found: the candidate of the installed layout.
  EXPECT_EQ(_resolve_program_file("static", prefix / "bin"), prefix / "share" / "mosslet" / "static");
  // Without an executable directory there are no roots, so the relative path comes back unchanged.
  EXPECT_EQ(_resolve_program_file("static", ""), fs::path("static"));
}

TEST(ProgramFilesOfThisProcessTest, ATestBinaryFindsTheCheckoutThroughTheLinksBesideIt) {
  const fs::path exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(executable_dir(), exe.parent_path());
  for (const char* folder : {"templates", "static", "app-icons"}) {
    const fs::path found = resolve_program_file(folder);
    // The installed root is tried first, so this also requires that it holds no such folder.
    EXPECT_EQ(found, executable_dir() / folder);
    EXPECT_TRUE(fs::is_symlink(found)) << found;
    EXPECT_TRUE(fs::is_directory(found)) << found;
  }
  EXPECT_TRUE(fs::is_regular_file(resolve_program_file("templates") / "write.html"));
  EXPECT_EQ(resolve_program_file("no-such-folder"),
            installed_share_dir(executable_dir()) / "no-such-folder");
}

}  // namespace
}  // namespace mosslet
