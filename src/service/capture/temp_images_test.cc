/*
 * Checks the renaming of pasted images against real files in a temporary images directory. A
 * typical test puts files there, calls the fixture's rename with a body text, and compares the
 * returned body, the files left on disk and the captured "[RENAME]" lines. note_name builds
 * expected names with the same date function as the code under test, so those checks hold in any
 * time zone; the last test instead sets its own zone and spells the date out.
 */
#include "service/capture/temp_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "base/clock.h"
#include "support/test_support.h"

namespace mosslet {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";
// 2026-02-25 14:45:05 UTC. Zones far enough east already have the 26th, so names expected for this
// time must not spell out the date.
constexpr int64_t CREATED = 1772030705;

class TempImagesTest : public ::testing::Test {
 protected:
  TempImagesTest() : paths_(StorePaths::under(dir_.path() / "base")) { ensure_directories(paths_); }

  void put(const std::string& name, const std::string& data = "img") {
    write_file(paths_.IMAGES_DIR / name, data);
  }
  bool present(const std::string& name) const { return fs::exists(paths_.IMAGES_DIR / name); }
  std::string note_name(int n, const std::string& ext = ".png") const {
    char num[4];
    std::snprintf(num, sizeof num, "%02d", n);
    return unix_to_date_prefix(CREATED) + "-" + std::string(ID) + "-" + num + ext;
  }

  // Runs the renaming and keeps what it printed.
  RenamedContent rename(const std::string& content) {
    ::testing::internal::CaptureStdout();
    RenamedContent r;
    try {
      r = _rename_temp_images(paths_, content, ID, CREATED);
    } catch (...) {
      // The capture has to end on a throw as well: gtest allows one stdout capture at a time, and
      // the test of refused renames calls this again after a throw.
      printed_ = ::testing::internal::GetCapturedStdout();
      throw;
    }
    printed_ = ::testing::internal::GetCapturedStdout();
    return r;
  }

  TempDir dir_;
  StorePaths paths_;
  std::string printed_;
};

TEST_F(TempImagesTest, ReferencesAreNumberedInOrderAndFilesMoved) {
  put("tmp_20260225_143005_3fa9c1.png", "first");
  put("tmp_b.JPG", "second");
  RenamedContent r = rename("intro ![](images/tmp_20260225_143005_3fa9c1.png)\nmid ![](images/tmp_b.JPG) end");
  EXPECT_EQ(r.content, "intro ![](images/" + note_name(1) + ")\nmid ![](images/" + note_name(2, ".JPG") + ") end");
  EXPECT_EQ(read_file(paths_.IMAGES_DIR / note_name(1)), "first");
  EXPECT_EQ(read_file(paths_.IMAGES_DIR / note_name(2, ".JPG")), "second");
  EXPECT_FALSE(present("tmp_20260225_143005_3fa9c1.png"));
  EXPECT_EQ(printed_, "[RENAME] tmp_20260225_143005_3fa9c1.png \u2192 " + note_name(1) + "\n" +
                          "[RENAME] tmp_b.JPG \u2192 " + note_name(2, ".JPG") + "\n");
  ASSERT_EQ(r.moves.size(), 2u);
  EXPECT_EQ(r.moves[0].first, paths_.IMAGES_DIR / "tmp_20260225_143005_3fa9c1.png");
}

TEST_F(TempImagesTest, MissingFileIsWarnedAndRewrittenAnyway) {
  RenamedContent r = rename("![](images/tmp_gone.png)");
  EXPECT_EQ(r.content, "![](images/" + note_name(1) + ")");
  EXPECT_EQ(printed_, "[RENAME] \u26A0\uFE0F 临时文件不存在: tmp_gone.png\n");
  EXPECT_TRUE(r.moves.empty());
}

// Each text misses the form in one way: alt text, no tmp_, a "/" in the name, an empty name, a
// leading "/", no ")". The last one runs on into the next reference until that one's "/" stops the
// scan; the search resumes one character later and still finds tmp_real.png, which gets 01 because
// nothing before it was counted.
TEST_F(TempImagesTest, TextsThatAreNoReferencesStayAndAreNotCounted) {
  put("tmp_x.png");
  put("tmp_real.png");
  const std::string untouched =
      "![a](images/tmp_x.png) ![](images/photo.png) ![](images/tmp_a/b.png) ![](images/tmp_) "
      "![](/images/tmp_x.png) ![](images/tmp_x.png";
  RenamedContent r = rename(untouched + " ![](images/tmp_real.png)");
  EXPECT_EQ(r.content, untouched + " ![](images/" + note_name(1) + ")");
  EXPECT_TRUE(present("tmp_x.png"));
}

// No files are put, since a missing one is still rewritten. The rule sees the name with its
// prefix: ".webp" becomes "tmp_.webp", whose dot is not first, so it counts as an extension.
// Numbering starts at 01 again in each call.
TEST_F(TempImagesTest, ExtensionRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", ".png"}, {"x.PNG", ".PNG"}, {"x.", ".png"}, {"a.b.gif", ".gif"}, {".webp", ".webp"},
  };
  for (const auto& [name, ext] : cases) {
    RenamedContent r = rename("![](images/tmp_" + name + ")");
    EXPECT_EQ(r.content, "![](images/" + note_name(1, ext) + ")") << name;
  }
}

// A content that refers to one temporary image twice used to get a second number for the
// repeat, pointing at a file that never exists.
TEST_F(TempImagesTest, RepeatedReferenceSharesTheFirstOccurrencesName) {
  put("tmp_a.png", "A");
  put("tmp_b.png", "B");
  RenamedContent r = rename("![](images/tmp_a.png) ![](images/tmp_b.png) ![](images/tmp_a.png)");
  EXPECT_EQ(r.content, "![](images/" + note_name(1) + ") ![](images/" + note_name(2) + ") ![](images/" +
                           note_name(1) + ")");
  EXPECT_EQ(read_file(paths_.IMAGES_DIR / note_name(1)), "A");
  EXPECT_EQ(read_file(paths_.IMAGES_DIR / note_name(2)), "B");
  // Two lines for three references: the repeat moves and prints nothing.
  EXPECT_EQ(printed_, "[RENAME] tmp_a.png \u2192 " + note_name(1) + "\n[RENAME] tmp_b.png \u2192 " +
                          note_name(2) + "\n");
}

TEST_F(TempImagesTest, OnlyNinetyNineImagesPerNote) {
  std::string content;
  std::string expected;
  for (int i = 1; i <= 100; ++i) {
    std::string ref = "![](images/tmp_" + std::to_string(i) + ".png)";
    content += ref;
    expected += i <= 99 ? "![](images/" + note_name(i) + ")" : ref;
  }
  // The only file on disk here, so its presence afterwards shows that an image beyond the cap is
  // not moved.
  put("tmp_100.png");
  content += "![](images/tmp_100.png)";  // a repeat of the 100th: left alone, no second warning
  expected += "![](images/tmp_100.png)";
  RenamedContent r = rename(content);
  EXPECT_EQ(r.content, expected);
  EXPECT_TRUE(present("tmp_100.png"));
  const std::string cap_line = "[RENAME] \u26A0\uFE0F 图片数量超过 99: " + std::string(ID) + "\n";
  size_t at = printed_.find(cap_line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(printed_.find(cap_line, at + 1), std::string::npos);
  EXPECT_EQ(printed_.find("tmp_100.png"), std::string::npos);
}

TEST_F(TempImagesTest, RefusedRenameThrowsAndPutsEarlierFilesBack) {
  // The old name has 8 + 241 = 249 characters and fits the usual limit of 255; the new one has 10
  // + 1 + 36 + 1 + 2 + 241 = 291 and does not. So the file can be created and found, and only its
  // rename fails.
  const std::string long_ext = "." + std::string(240, 'e');  // new name beyond NAME_MAX
  put("tmp_first.png", "1");
  put("tmp_long" + long_ext, "2");
  EXPECT_ANY_THROW(rename("![](images/tmp_first.png) ![](images/tmp_long" + long_ext + ")"));
  EXPECT_EQ(read_file(paths_.IMAGES_DIR / "tmp_first.png"), "1");
  EXPECT_FALSE(present(note_name(1)));
  EXPECT_TRUE(present("tmp_long" + long_ext));

  // A NUL inside the name must not reach the OS as a shorter name ("tmp_a").
  put("tmp_a", "a");
  // The length is given because a plain literal would end at the NUL: 16 characters through tmp_a,
  // the NUL, ".png" and ")" make 22.
  EXPECT_ANY_THROW(rename(std::string("![](images/tmp_a\0.png)", 22)));
  EXPECT_TRUE(present("tmp_a"));

  // A temporary name too long to look up is refused the same way, not taken as missing.
  EXPECT_ANY_THROW(rename("![](images/tmp_" + std::string(300, 'n') + ".png)"));
}

TEST_F(TempImagesTest, UndoMovesFilesBack) {
  put("tmp_a.png", "A");
  RenamedContent r = rename("![](images/tmp_a.png)");
  ASSERT_TRUE(present(note_name(1)));
  undo_temp_image_renames(r);
  EXPECT_EQ(read_file(paths_.IMAGES_DIR / "tmp_a.png"), "A");
  EXPECT_FALSE(present(note_name(1)));
}

TEST_F(TempImagesTest, NoteCapturedAtHalfPastMidnightUsesThatLocalDay) {
  // The value is copied because setenv may invalidate the pointer; afterwards old only tells
  // whether TZ was set, so that an unset variable is removed again rather than left empty.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC-8", 1);  // eight hours east of UTC
  ::tzset();
  // 2026-02-24 16:30:00 UTC is 2026-02-25 00:30 local.
  RenamedContent r = _rename_temp_images(paths_, "![](images/tmp_x.png)", ID, 1771950600);
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(r.content, "![](images/2026-02-25-" + std::string(ID) + "-01.png)");
}

}  // namespace
}  // namespace mosslet
