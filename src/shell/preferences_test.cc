/*
 * Checks the preference files through real files in temporary directories: how their contents are
 * interpreted, what happens when reading or saving fails, and which directory is used by default.
 * Tests of the files pass their own directory, so they leave the user's preferences alone. The
 * directory test changes environment variables instead, and EnvVar puts them back.
 */
#include "shell/preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;
using testing::read_file;
using testing::write_file;

// One content serves for both files, so a row also shows what each loader makes of text meant for
// the other: "1" turns LAN on but is no language code.
struct PreferenceCase {
  const char* content;  // nullptr: no file
  const char* lang;
  bool lan;
};

TEST(PreferencesTest, FilesAreReadByTheirRules) {
  const PreferenceCase cases[] = {
      {nullptr, "en", false},
      {"", "en", false},
      {"zh", "zh", false},
      {"  ZH-CN \n", "zh", false},
      {"zh_cn", "zh", false},
      {"Zh_Cn\r\n", "zh", false},
      {"en-US", "en", false},
      {"fr", "en", false},
      {"zh-tw", "en", false},
      {"1", "en", true},
      {"1\n", "en", true},
      {" yes\t", "en", true},
      {"true", "en", true},
      {"on", "en", true},
      {"Yes", "en", false},
      {"TRUE", "en", false},
      {"0", "en", false},
      {"11", "en", false},
      {"\xff\xfe" "1", "en", false},  // not UTF-8: a read error
      {"\xe3\x80\x80" "1" "\xe3\x80\x80", "en", true},  // U+3000 is white space
  };
  for (const PreferenceCase& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    // A new directory for each case, so the row without a file cannot pick up one from the row
    // before.
    TempDir dir;
    if (c.content != nullptr) {
      write_file(dir.path() / "lang.txt", c.content);
      write_file(dir.path() / "lan.txt", c.content);
    }
    EXPECT_EQ(_load_saved_lang(dir.path()), c.lang);
    EXPECT_EQ(_load_lan_enabled(dir.path()), c.lan);
  }
}

TEST(PreferencesTest, UnreadableFilesGiveTheDefaults) {
  TempDir dir;
  // A directory where each file should be cannot be read as a file.
  std::filesystem::create_directories(dir.path() / "lang.txt");
  std::filesystem::create_directories(dir.path() / "lan.txt");
  EXPECT_EQ(_load_saved_lang(dir.path()), "en");
  EXPECT_FALSE(_load_lan_enabled(dir.path()));
}

// Two directory levels are missing at first, so the save has to create both.
TEST(PreferencesTest, SavingCreatesTheDirectoryAndWritesNoLineEnd) {
  TempDir tmp;
  const auto dir = tmp.path() / "deep" / "MossletMd";
  _save_lang("zh", dir);
  _save_lan_enabled(true, dir);
  EXPECT_EQ(read_file(dir / "lang.txt"), "zh");
  EXPECT_EQ(read_file(dir / "lan.txt"), "1");
  // The second save must replace the "1", not append to it, and must leave lang.txt as it was.
  _save_lan_enabled(false, dir);
  EXPECT_EQ(read_file(dir / "lan.txt"), "0");
  EXPECT_EQ(_load_saved_lang(dir), "zh");
}

TEST(PreferencesTest, SaveErrorsAreIgnored) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  // The preference directory cannot be made below a regular file.
  EXPECT_NO_THROW(_save_lang("zh", tmp.path() / "file" / "MossletMd"));
  EXPECT_NO_THROW(_save_lan_enabled(true, tmp.path() / "file" / "MossletMd"));
}

// Restores one environment variable at scope end.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied into a string because a later setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means the variable was unset, so it is removed again; a variable that was set to
  // "" gets its empty value back.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

#if !defined(__APPLE__)
TEST(PreferencesTest, DirectoryFollowsXdgConfigHome) {
  EnvVar home("HOME", "/home/someone");
  {
    EnvVar xdg("XDG_CONFIG_HOME", "/tmp/config");
    EXPECT_EQ(_app_support_dir(), "/tmp/config/MossletMd");
    // The default argument is evaluated at each call, so it is computed while the variable above
    // is in force.
    EXPECT_EQ(_lang_storage_path(), "/tmp/config/MossletMd/lang.txt");
  }
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    EnvVar xdg("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(_app_support_dir(), "/home/someone/.config/MossletMd");
  }
}
#endif

}  // namespace
}  // namespace mosslet
