// Black-box tests of the static preview tool `mosslet-preview [path]`.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs the tool in `cwd` with `args` (already shell-quoted); standard error is dropped.
ToolRun run_tool(const fs::path& cwd, const std::string& args) {
  // The tool is expected in the same directory as the main binary.
  const fs::path tool = fs::path(MOSSLET_BINARY).parent_path() / "mosslet-preview";
  // The quotes keep paths with spaces whole. args goes in bare, so an empty string passes no
  // argument.
  const std::string command = "cd '" + cwd.string() + "' && '" + tool.string() + "' " + args + " 2>/dev/null";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A failed popen leaves status at -1, which no test expects.
  if (pipe == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(PreviewToolE2eTest, ReadsMossletMdByDefaultAndFailsOnAMissingFile) {
  testing::TempDir dir;
  ToolRun missing = run_tool(dir.path(), "");
  EXPECT_EQ(missing.status, 1);
  // Standard error is dropped, so this also proves that the message goes to standard output.
  EXPECT_EQ(missing.out, "文件不存在: mosslet.md\n");

  // CRLF line ends must not leak into the parsed date or source.
  testing::write_file(dir.path() / "mosslet.md", "## 2024-03-01 09:15\r\nSource: s\r\n\r\nbody\r\n");
  ToolRun page = run_tool(dir.path(), "");
  EXPECT_EQ(page.status, 0);
  EXPECT_NE(page.out.find("<div class=\"entry-meta\">📅 2024-03-01 09:15 &nbsp; 🔗 s</div>"), std::string::npos);
  // The closing tag and its newline are 8 characters.
  EXPECT_EQ(page.out.substr(page.out.size() - 8), "</html>\n");

  // The bytes FF and FE never occur in UTF-8; the tool must fail without printing half a page.
  testing::write_file(dir.path() / "other.md", "\xff\xfe not UTF-8");
  ToolRun bad = run_tool(dir.path(), "other.md");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
}

}  // namespace
}  // namespace mosslet
