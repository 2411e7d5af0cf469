/*
 * Checks the icon search and the theme choice. The candidate and theme tests compare pure results
 * with literal values and need no files. The other two go through the running test binary's own
 * folder, so the last one passes only where the app-icons folder can be found from there.
 */
#include "shell/icon_path.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace mosslet {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(IconPathTest, CandidatesInOrder) {
  EXPECT_EQ(_icon_candidates("i.png", "/usr/bin"),
            (std::vector<std::filesystem::path>{"/usr/share/mosslet/app-icons/i.png",
                                                "/usr/bin/app-icons/i.png"}));
  // A folder named MacOS adds the two bundle places after the usual two, which stay first even
  // inside a bundle.
  EXPECT_EQ(_icon_candidates("i.png", "/Apps/M.app/Contents/MacOS"),
            (std::vector<std::filesystem::path>{
                "/Apps/M.app/Contents/share/mosslet/app-icons/i.png",
                "/Apps/M.app/Contents/MacOS/app-icons/i.png",
                "/Apps/M.app/Contents/Resources/app-icons/i.png",
                "/Apps/M.app/Contents/Frameworks/app-icons/i.png"}));
  EXPECT_TRUE(_icon_candidates("i.png", "").empty());
}

TEST(IconPathTest, ResolvesOnlyExistingFiles) {
  // The real resolution looks beside the test binary first.
  EXPECT_FALSE(_resolve_icon_path("no-such-icon-file.png"));
}

struct ThemeCase {
  const char* gtk_theme_env;
  const char* theme_name;
  bool prefer_dark;
  const char* icon;
};

// The rows with an empty first field exercise the settings, the others GTK_THEME. In the "Adwaita"
// row both settings say dark, yet the dark icon for a light panel is expected, which shows they
// are not consulted.
TEST(IconPathTest, TrayIconFollowsTheThemeInEffect) {
  const ThemeCase cases[] = {
      {"", "Adwaita", false, TRAY_ICON_DARK},
      {"", "", false, TRAY_ICON_DARK},  // GTK's default theme, light
      {"", "Adwaita", true, TRAY_ICON_LIGHT},
      {"", "Adwaita-dark", false, TRAY_ICON_LIGHT},
      {"", "Arc-Dark", false, TRAY_ICON_LIGHT},
      {"", "Darkroom", false, TRAY_ICON_DARK},  // only the suffix says dark
      {"Adwaita:dark", "", false, TRAY_ICON_LIGHT},
      {"Adwaita-dark", "", false, TRAY_ICON_LIGHT},
      // GTK_THEME decides alone: neither setting overrides it.
      {"Adwaita", "Adwaita-dark", true, TRAY_ICON_DARK},
      {"Adwaita:dark", "Adwaita", false, TRAY_ICON_LIGHT},
      {"Adwaita:light", "", true, TRAY_ICON_DARK},
  };
  for (const ThemeCase& c : cases) {
    // STREQ compares the characters; plain EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(tray_icon_name(c.gtk_theme_env, c.theme_name, c.prefer_dark), c.icon)
        << "GTK_THEME=\"" << c.gtk_theme_env << "\" gtk-theme-name=\"" << c.theme_name
        << "\" prefer-dark=" << c.prefer_dark;
  }
}

TEST(IconPathTest, TrayIconVariantsShipBesideTheSymbolicIcon) {
  const std::optional<std::filesystem::path> symbolic = _resolve_icon_path(MENU_ICON_FILE);
  // ASSERT, because the loop below dereferences the optional.
  ASSERT_TRUE(symbolic);
  for (const char* name : {TRAY_ICON_LIGHT, TRAY_ICON_DARK}) {
    // The constants are icon names without an extension, so the file name needs ".svg" added.
    EXPECT_TRUE(std::filesystem::exists(symbolic->parent_path() / (std::string(name) + ".svg")))
        << name;
  }
}

}  // namespace
}  // namespace mosslet
