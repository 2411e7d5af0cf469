/*
 * Checks the desktop entry behind "Start at Login" from both ends: the text written for a launcher
 * path, and the on or off answer read back from a file. The tests that touch files work in a
 * TempDir of their own, so the user's real autostart folder is left alone. The folder test changes
 * XDG_CONFIG_HOME for the whole process and puts the old value back. The last test hands written
 * entries to an outside validator.
 */
#include "shell/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>

#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

struct ExecCase {
  const char* path;
  const char* argument;
};

TEST(AutostartTest, ExecArgumentIsQuotedOnlyWhenItMustBe) {
  // Each expected text is the Exec value as it stands in the file, after both escaping steps. For
  // /tmp/$HOME/mosslet quoting gives \$HOME, then the key's own escaping doubles that backslash to
  // \\$HOME. A percent sign is doubled without bringing quotes; an apostrophe or a space brings
  // quotes but no backslash.
  const ExecCase cases[] = {
      {"/usr/bin/mosslet", "/usr/bin/mosslet"},
      {"/opt/mosslet-2.0/bin/mosslet", "/opt/mosslet-2.0/bin/mosslet"},
      {"/home/李雷/mosslet/build/mosslet", "/home/李雷/mosslet/build/mosslet"},
      {"/home/a b/build/mosslet", "\"/home/a b/build/mosslet\""},
      {"/tmp/say\"hi\"/mosslet", "\"/tmp/say\\\\\"hi\\\\\"/mosslet\""},
      {"/tmp/a\\b/mosslet", "\"/tmp/a\\\\\\\\b/mosslet\""},
      {"/tmp/$HOME/mosslet", "\"/tmp/\\\\$HOME/mosslet\""},
      {"/tmp/`id`/mosslet", "\"/tmp/\\\\`id\\\\`/mosslet\""},
      {"/tmp/it's/mosslet", "\"/tmp/it's/mosslet\""},
      {"/tmp/100%/mosslet", "/tmp/100%%/mosslet"},
      {"/tmp/100% sure/mosslet", "\"/tmp/100%% sure/mosslet\""},
  };
  for (const ExecCase& c : cases) EXPECT_EQ(_desktop_exec_argument(c.path), c.argument) << c.path;
  EXPECT_THROW((void)_desktop_exec_argument("/tmp/line\nbreak/mosslet"), std::runtime_error);
  EXPECT_THROW((void)_desktop_exec_argument("/tmp/tab\there/mosslet"), std::runtime_error);
}

TEST(AutostartTest, FolderFollowsXdgConfigHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
  // EXPECT rather than ASSERT, so a mismatch still reaches the restore below.
  EXPECT_EQ(_autostart_dir(), "/tmp/config/autostart");
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

struct EntryCase {
  const char* what;
  const char* text;  // nullptr: no file
  bool enabled;
};

TEST(AutostartTest, EnabledIsReadFromTheEntryAsTheSessionReadsIt) {
  // Ends inside [Desktop Entry], so a row's text belongs to that group unless it opens another, as
  // the [Desktop Action x] row does.
  const std::string head = "[Desktop Entry]\nType=Application\nExec=/usr/bin/mosslet\n";
  const EntryCase cases[] = {
      {"no file", nullptr, false},
      {"our entry", nullptr, true},
      {"hidden", "Hidden=true\n", false},
      {"hidden, spaced", "Hidden = true\n", false},
      {"not hidden", "Hidden=false\n", true},
      {"switched off in the desktop's settings", "X-GNOME-Autostart-enabled=false\n", false},
      {"switched on", "X-GNOME-Autostart-enabled=true\n", true},
      {"hidden in another group", "[Desktop Action x]\nHidden=true\n", true},
      {"a comment", "# Hidden=true\n", true},
  };
  for (const EntryCase& c : cases) {
    TempDir dir;
    // This row is picked by its name, since its text is nullptr like that of "no file"; renamed,
    // it would write nothing and fail.
    if (std::string(c.what) == "our entry") {
      _write_autostart(dir.path(), "/usr/bin/mosslet");
    } else if (c.text != nullptr) {
      write_file(dir.path() / AUTOSTART_FILE, head + c.text);
    }
    EXPECT_EQ(_autostart_enabled(dir.path()), c.enabled) << c.what;
  }
}

TEST(AutostartTest, WriteAndRemoveLeaveOnlyTheEntry) {
  TempDir temp;
  const fs::path dir = temp.path() / "config" / "autostart";
  _write_autostart(dir, "/usr/bin/mosslet");
  const std::string text = read_file(dir / AUTOSTART_FILE);
  // The leading newline keeps this from matching inside the TryExec line.
  EXPECT_NE(text.find("\nExec=/usr/bin/mosslet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=/usr/bin/mosslet\n"), std::string::npos) << text;
  // A count of one shows that the temporary file is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // Switched off in the desktop's settings, then on again from the menu.
  write_file(dir / AUTOSTART_FILE, text + "Hidden=true\n");
  // Without this, the check after rewriting could pass although nothing had been switched off.
  ASSERT_FALSE(_autostart_enabled(dir));
  _write_autostart(dir, "/usr/bin/mosslet");
  EXPECT_TRUE(_autostart_enabled(dir));

  _remove_autostart(dir);
  EXPECT_FALSE(fs::exists(dir / AUTOSTART_FILE));
  EXPECT_NO_THROW(_remove_autostart(dir));  // already gone
}

TEST(AutostartTest, FailuresNameTheFile) {
  TempDir temp;
  // A regular file in the folder's place makes creation fail whatever the permissions, even for
  // root.
  write_file(temp.path() / "autostart", "a file where the folder should be");
  try {
    _write_autostart(temp.path() / "autostart", "/usr/bin/mosslet");
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find((temp.path() / "autostart").string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(XdgAutostart{}.enabled());
  EXPECT_THROW(XdgAutostart{}.set_enabled(true), std::runtime_error);
}

// desktop-file-validate is the desktop's own reader; the test needs it installed.
TEST(AutostartTest, EntryPassesTheDesktopEntryValidator) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  }
  for (const char* launcher : {"/usr/bin/mosslet", "/home/a b/100%/say\"hi\"/mosslet"}) {
    TempDir temp;
    _write_autostart(temp.path(), launcher);
    const std::string command =
        "desktop-file-validate '" + (temp.path() / AUTOSTART_FILE).string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
    // Comes after the output is read to its end; it waits for the validator and returns its wait
    // status.
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << launcher << "\n" << output;
    // A remark that leaves the status at 0 must fail the test as well, hence stderr joined to the
    // pipe.
    EXPECT_EQ(output, "") << launcher;
  }
}

}  // namespace
}  // namespace mosslet
