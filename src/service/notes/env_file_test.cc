/*
 * Checks the .env support from the inside out: the parser on single texts, then the merge of the
 * three files, then the whole lookup with the process environment on top. The first two tests call
 * the functions that read the disk afresh, so their cases stay independent. The last goes through
 * the map kept for the process, so its files and variables must be in place before the first
 * lookup that needs them.
 */
#include "service/notes/env_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(EnvFileTest, LinesFollowTheSimpleSyntax) {
  TempDir tmp;
  struct Case {
    const char* what;
    std::string text;
    EnvValues expected;
  };
  // In the line-break case the keys jump from E to G: an F right after \x1c would be taken as
  // another digit of the hex escape. The two Unicode separators and the two-byte \xC2\x85 end a
  // line just as \n does.
  const Case cases[] = {
      {"plain", "KEY=value\n", {{"KEY", "value"}}},
      {"export and quotes", "  export MOSSLET_PRO_DEEPSEEK_API_KEY=\"sk-1\"  ", {{"MOSSLET_PRO_DEEPSEEK_API_KEY", "sk-1"}}},
      {"blanks around", "\tKEY \t=\t v \t", {{"KEY", "v"}}},
      {"hash belongs to value", "MOSSLET_PRO_DEEPSEEK_MODEL = deepseek-chat # main",
       {{"MOSSLET_PRO_DEEPSEEK_MODEL", "deepseek-chat # main"}}},
      {"comments and lines without =", "# MOSSLET_PRO_DEEPSEEK_MODEL=x\n   # A=1\nno equals here\n\n", {}},
      {"empty key", "=value\n  = v\nexport =x", {}},
      {"single quotes", "KEY='a b'", {{"KEY", "a b"}}},
      {"mismatched quotes stay", "KEY=\"a'", {{"KEY", "\"a'"}}},
      {"inside quotes not trimmed", "KEY=\" a \"", {{"KEY", " a "}}},
      {"lone quote stays", "KEY=\"", {{"KEY", "\""}}},
      {"empty quotes", "KEY=''", {{"KEY", ""}}},
      {"first = splits", "KEY=a=b", {{"KEY", "a=b"}}},
      {"no escapes or expansion", "A=\"x\\ny\"\nB=$HOME", {{"A", "x\\ny"}, {"B", "$HOME"}}},
      {"later line wins", "KEY=1\nKEY=2", {{"KEY", "2"}}},
      {"keys are case-sensitive", "key=1\nKEY=2", {{"KEY", "2"}, {"key", "1"}}},
      {"only lower-case export and a space", "exportKEY=1\nEXPORT B=2\nexport  C=3",
       {{"C", "3"}, {"EXPORT B", "2"}, {"exportKEY", "1"}}},
      {"every line break", "A=1\rB=2\r\nC=3\vD=4\fE=5\x1cG=6\xC2\x85H=7\xE2\x80\xA8I=8\xE2\x80\xA9J=9",
       {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"G", "6"}, {"H", "7"}, {"I", "8"}, {"J", "9"}}},
      {"not UTF-8 gives nothing", "A=1\nB=\xFF", {}},
  };
  for (const auto& c : cases) {
    fs::path file = tmp.path() / ".env";
    // The same file is written anew for each case and parsed directly, past the process-wide map,
    // so a case sees its own text and not the one before.
    write_file(file, c.text);
    EXPECT_EQ(_read_simple_env_file(file), c.expected) << c.what;
  }
  EXPECT_TRUE(_read_simple_env_file(tmp.path() / "missing.env").empty());
}

TEST(EnvFileTest, LaterFilesWinAndResolvedDuplicatesAreSkipped) {
  struct Case {
    const char* what;
    std::string base, parent, data;  // file texts; empty: no file
    bool data_links_to_base;
    std::string expected;            // value of K
  };
  const Case cases[] = {
      {"data wins over base", "K=base", "", "K=data", false, "data"},
      {"parent wins over base", "K=base", "K=parent", "", false, "parent"},
      {"data wins over parent", "", "K=parent", "K=data", false, "data"},
      {"base alone", "K=base", "", "", false, "base"},
      // data/.env is base/.env again: skipped, so the parent's value stays on top.
      {"link met twice counts once", "K=base", "K=parent", "", true, "parent"},
  };
  for (const auto& c : cases) {
    // A new directory for each case matters here, because a file left by an earlier case would
    // join the merge.
    TempDir tmp;
    // The base sits one level below the temporary directory, so the parent's .env falls inside
    // that directory too and not in a shared place.
    StorePaths paths = StorePaths::under(tmp.path() / "base");
    fs::create_directories(paths.DATA_DIR);
    if (!c.base.empty()) write_file(paths.BASE_DIR / ".env", c.base);
    if (!c.parent.empty()) write_file(tmp.path() / ".env", c.parent);
    if (!c.data.empty()) write_file(paths.DATA_DIR / ".env", c.data);
    if (c.data_links_to_base) fs::create_symlink(paths.BASE_DIR / ".env", paths.DATA_DIR / ".env");
    EnvValues values = _read_local_env_values(paths);
    // Indexing a map adds an empty string for an absent key, so a merge that lost K shows up as ""
    // against the expected word.
    EXPECT_EQ(values["K"], c.expected) << c.what;
  }
}

// The only test in this binary that loads the process-wide .env values.
TEST(EnvFileTest, LookupPrefersProcessEnvironmentAndReadsFilesOnce) {
  TempDir tmp;
  StorePaths paths = StorePaths::under(tmp.path() / "base");
  // The quoted blanks of B survive the parser and are dropped only by the lookup, while the
  // unquoted blanks around file-c go in the parser.
  write_file(paths.DATA_DIR / ".env", "MOSSLET_T_A=file-a\nMOSSLET_T_B=\"  \"\nMOSSLET_T_C= file-c \n");
  ::setenv("MOSSLET_T_A", "  env-a ", 1);
  ::setenv("MOSSLET_T_C", "   ", 1);
  ::unsetenv("MOSSLET_T_B");
  ::unsetenv("MOSSLET_T_D");
  EXPECT_EQ(_get_env_value(paths, "MOSSLET_T_A"), "env-a");
  // This is the lookup that loads the files: A was answered by the environment without them. C is
  // set there but blank, which counts as not set, so the file's entry is used.
  EXPECT_EQ(_get_env_value(paths, "MOSSLET_T_C"), "file-c");
  EXPECT_EQ(_get_env_value(paths, "MOSSLET_T_B", "fallback"), "fallback");
  EXPECT_EQ(_get_env_value(paths, "MOSSLET_T_D", "fallback"), "fallback");
  EXPECT_EQ(_get_env_value(paths, "mosslet_t_c", "fallback"), "fallback");

  // Both a changed and a new key are tried: C keeps its old value and D still falls back, so
  // neither an update nor an addition reaches the map already loaded.
  write_file(paths.DATA_DIR / ".env", "MOSSLET_T_C=changed\nMOSSLET_T_D=new\n");
  EXPECT_EQ(_get_env_value(paths, "MOSSLET_T_C"), "file-c");
  EXPECT_EQ(_get_env_value(paths, "MOSSLET_T_D", "fallback"), "fallback");
  ::unsetenv("MOSSLET_T_A");
  ::unsetenv("MOSSLET_T_C");
}

}  // namespace
}  // namespace mosslet
