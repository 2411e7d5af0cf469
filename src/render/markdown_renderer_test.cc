/*
 * Checks the template cache through render_spa_shell: each test changes preview_shell.html in its
 * own temporary directory and watches whether the next call returns the text stored first or reads
 * the disk again.
 */
#include "render/markdown_renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class MarkdownRendererTest : public ::testing::Test {
 protected:
  fs::path shell_path() const { return dir_.path() / "preview_shell.html"; }

  TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this one takes the
  // directory's path.
  MarkdownRenderer renderer_{dir_.path()};
};

TEST_F(MarkdownRendererTest, PreviewShellIsReadOnceAndKeptForTheRendererLifetime) {
  const std::string page = "<!doctype html><title>预览 ✅</title>\r\n<body></body>\n";
  write_file(shell_path(), page);
  EXPECT_EQ(renderer_.render_spa_shell(), page);

  write_file(shell_path(), "changed");
  EXPECT_EQ(renderer_.render_spa_shell(), page);
  fs::remove(shell_path());
  EXPECT_EQ(renderer_.render_spa_shell(), page);
}

TEST_F(MarkdownRendererTest, FailedReadIsNotRememberedAndTheNextCallReadsAgain) {
  EXPECT_THROW((void)renderer_.render_spa_shell(), std::runtime_error);
  // Throwing twice shows that the first failure left no entry behind.
  EXPECT_THROW((void)renderer_.render_spa_shell(), std::runtime_error);
  write_file(shell_path(), "<html>restored</html>");
  EXPECT_EQ(renderer_.render_spa_shell(), "<html>restored</html>");
}

TEST_F(MarkdownRendererTest, DirectoryInPlaceOfTheTemplateFails) {
  // Something does exist at this path, so only the regular-file test turns it away.
  fs::create_directories(shell_path());
  EXPECT_THROW((void)renderer_.render_spa_shell(), std::runtime_error);
}

}  // namespace
}  // namespace mosslet
