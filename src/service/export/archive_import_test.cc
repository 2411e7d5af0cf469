// In-process tests of the export and restore endpoints: what an export holds, and what a
// restore refuses before it writes anything.

#include "service/export/archive_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <map>

#include "base/clock.h"

#include "service/export/export_routes.h"
#include "service/export/export_zip.h"
#include "service/notes/note_writer.h"
#include "support/dispatch.h"
#include "support/test_support.h"
#include "support/zip_entries.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// `link` defaults to false, so a case can write just `{name, data}` and still get an ordinary
// entry.
struct ZipEntry {
  std::string name;
  std::string data;
  bool link = false;  // stored as a symbolic link to `data`
};

// The bytes of a zip archive holding the entries, in order.
std::string make_zip(const fs::path& dir, const std::vector<ZipEntry>& entries) {
  // Each call reuses this one path, so the bytes are read back into a string before returning and
  // an earlier result survives the next call. The file lies beside the context's "base" directory,
  // not in it.
  const fs::path path = dir / "made.zip";
  fs::remove(path);
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  EXPECT_NE(archive, nullptr);
  for (const auto& e : entries) {
    // The last argument 0 leaves the buffer owned by the caller, and libzip reads it only in
    // zip_close. `entries` must therefore stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    // Without ZIP_FL_OVERWRITE a second entry of the same name is refused with a negative index,
    // so names within one archive must differ.
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << e.name;
    // The Unix mode goes in the upper 16 bits, where classify looks for it with `attributes >>
    // 16`, and it looks only when the system is ZIP_OPSYS_UNIX. Here S_IFLNK | 0777 is 0xA1FF,
    // stored as 0xA1FF0000.
    if (e.link) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  // The archive is written to disk only here, so reading the file any earlier would miss the
  // entries.
  EXPECT_EQ(zip_close(archive), 0);
  return testing::read_file(path);
}

// The smallest note these tests restore successfully. Its body has no final newline, and `created`
// is 1772001005 in Unix seconds; a test below expects both values.
const std::string NOTE =
    "---\nid: \"019c9542-bde3-7a41-9c2e-5b7d3f60a8e1\"\ntitle: \"T\"\ncreated: 2026-02-25T06:30:05Z\n---\nbody";

class RestoreExportTest : public ::testing::Test {
 protected:
  // Goes through the route instead of calling restore_export_bytes, so the tests also cover how an
  // exception becomes a status and an error code.
  testing::Answer restore(const std::string& zip_bytes) {
    return testing::post(ctx_, "/mosslet/import-export", zip_bytes);
  }
  // fs::is_empty throws when the directory is missing, so this also relies on the images directory
  // existing before a restore has got as far as creating it.
  void expect_nothing_written() {
    EXPECT_EQ(testing::read_file(ctx_.paths.MOSSLET_FILE), "");
    EXPECT_TRUE(fs::is_empty(ctx_.paths.IMAGES_DIR));
  }

  // Must be declared before `ctx_`, whose initializer uses its path. Destruction runs in reverse,
  // so the context goes before the directory it works in.
  TempDir dir_;
  ServiceContext ctx_{dir_.path() / "base"};
};

// In two cases a valid picture precedes the bad entry: a restore that wrote as it read would
// already have stored p.png. The link case has an acceptable picture name, so only its mode can
// refuse it, and "images/../../evil.png" shows that the prefix alone is not enough.
TEST_F(RestoreExportTest, ArchivesOutsideTheLayoutAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* message_part;
  } cases[] = {
      {"parent folder", {{"images/p.png", "png"}, {"../evil.md", NOTE}}, "\"../evil.md\" lies outside the export"},
      {"parent inside", {{"images/../../evil.png", "png"}}, "lies outside the export"},
      {"absolute", {{"/tmp/evil.md", NOTE}}, "lies outside the export"},
      {"backslash", {{"..\\evil.md", NOTE}}, "lies outside the export"},
      {"drive", {{"C:evil.md", NOTE}}, "lies outside the export"},
      {"link", {{"images/link.png", "/etc/passwd", true}}, "\"images/link.png\" is a link"},
      {"nested picture", {{"images/sub/p.png", "png"}}, "is not part of an export"},
      {"other folder", {{"notes/a.md", NOTE}}, "is not part of an export"},
      {"other file", {{"readme.txt", "hi"}}, "is not part of an export"},
      {"no front matter", {{"images/p.png", "png"}, {"a.md", "# Just Markdown"}}, "Note \"a.md\": no front matter"},
      {"no id", {{"a.md", "---\ncreated: 2026-02-25T06:30:05Z\n---\n"}}, "Note \"a.md\": no id in the front matter"},
  };
  for (const auto& c : cases) {
    auto answer = restore(make_zip(dir_.path(), c.entries));
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.body.value("error", ""), "invalid_export") << c.name;
    EXPECT_NE(answer.body.value("message", "").find(c.message_part), std::string::npos)
        << c.name << ": " << answer.text;
    // Checked inside the loop because the cases share one context; a stray write then shows up at
    // the case that made it.
    expect_nothing_written();
  }
  // The check above sees only the log and the images directory, so these look in the base
  // directory and its parent, where a followed ".." could have put the note.
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.md"));
  EXPECT_FALSE(fs::exists(dir_.path() / "base" / "evil.md"));
}

TEST_F(RestoreExportTest, BodiesThatAreNoZipAreRefused) {
  // The empty body has its own check in restore_export_bytes, while the other two fail when libzip
  // opens them. In the last one 'g' is no hex digit, so the escape ends at \x04 and the length is
  // 4 + 7 = 11.
  for (const std::string& body : {std::string(), std::string("not a zip"), std::string("PK\x03\x04garbage", 11)}) {
    auto answer = restore(body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body.value("error", ""), "invalid_export") << body;
    EXPECT_NE(answer.body.value("message", "").find("Not a zip archive"), std::string::npos) << answer.text;
  }
  expect_nothing_written();
}

TEST_F(RestoreExportTest, ADeclaredLengthAboveTheLimitIsRefusedBeforeTheBody) {
  // One byte over the limit is refused and the exact limit is let through. The long row of nines
  // does not fit in 64 bits and must still count as too large, not as malformed like "twelve".
  struct Case {
    std::string length;
    int status;
  } cases[] = {
      {std::to_string(RESTORE_UPLOAD_MAX_BYTES + 1), 413},
      {"99999999999999999999999", 413},
      {std::to_string(RESTORE_UPLOAD_MAX_BYTES), 400},  // read, and found to be no zip
      {"twelve", 400},
  };
  for (const auto& c : cases) {
    // Built by hand so that the header can claim a length while the body stays empty. A 413 can
    // then come only from the declared length.
    httplib::Request req;
    req.method = "POST";
    req.path = "/mosslet/import-export";
    req.set_header("Content-Length", c.length);
    httplib::Response res;
    dispatch(ctx_, req, res);
    EXPECT_EQ(res.status, c.status) << c.length;
    auto body = parse_json(answer_bytes(res));
    ASSERT_TRUE(body) << c.length;
    EXPECT_EQ(body->value("error", ""), c.status == 413 ? "export_too_large" : "invalid_export") << c.length;
  }
}

TEST_F(RestoreExportTest, AnEntryLargerThanTheLimitIsRefused) {
  // 64 * 1024 * 1024 + 1 bytes of one letter, which deflate shrinks to a small upload. The entry
  // states its true size, so classify refuses it before read_entry unpacks anything.
  auto answer = restore(make_zip(dir_.path(), {{"images/big.png", std::string(RESTORE_ENTRY_MAX_BYTES + 1, 'x')}}));
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.body.value("message", "").find("is larger than 64 MB"), std::string::npos) << answer.text;
}

TEST_F(RestoreExportTest, PicturesAreNeverReplacedAndKnownNotesAreSkipped) {
  testing::write_file(ctx_.paths.IMAGES_DIR / "old.png", "mine");
  auto answer = restore(make_zip(dir_.path(), {{"images/", ""},
                                               {"images/old.png", "theirs"},
                                               {"images/new.png", "new"},
                                               {"a.md", NOTE},
                                               {"b.md", NOTE}}));  // the same id twice
  ASSERT_EQ(answer.status, 200) << answer.text;
  // old.png exists and is skipped, and new.png is copied. a.md is created, and b.md is skipped
  // because its id is already in the set gathered during the first pass. The "images/" entry
  // counts nowhere.
  EXPECT_EQ(answer.body, Json::parse(R"({"ok": true, "created": 1, "skipped": 1, "images_copied": 1,
                                         "images_skipped": 1})"));
  EXPECT_EQ(testing::read_file(ctx_.paths.IMAGES_DIR / "old.png"), "mine");
  EXPECT_EQ(testing::read_file(ctx_.paths.IMAGES_DIR / "new.png"), "new");
  auto note = ctx_.indexer.get_entry_by_uuid("019c9542-bde3-7a41-9c2e-5b7d3f60a8e1");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->entry->content(), "body");
  EXPECT_EQ(note->entry->record.created_at, 1772001005);
  EXPECT_EQ(note->entry->record.type, "create");

  // A note deleted here is known too: restoring does not bring it back.
  (void)note_writer::tombstone(ctx_, "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1");
  // The index still finds a tombstoned note by its id, so the first pass counts this one as
  // skipped and appends nothing.
  answer = restore(make_zip(dir_.path(), {{"a.md", NOTE}}));
  EXPECT_EQ(answer.body.value("skipped", -1), 1);
  EXPECT_TRUE(ctx_.indexer.get_entry_by_uuid("019c9542-bde3-7a41-9c2e-5b7d3f60a8e1")->entry->is_deleted());
}

TEST_F(RestoreExportTest, ExportHoldsLiveNotesInOrderAndTheirPicturesOnly) {
  // Of these files only the first may be exported: the second is named by no note, and linked.png
  // is a symbolic link to a file outside the images directory, although n2 refers to it.
  testing::write_file(ctx_.paths.IMAGES_DIR / "2026-02-25-n1-01.png", "picture one");
  testing::write_file(ctx_.paths.IMAGES_DIR / "unreferenced.png", "stray");
  testing::write_file(dir_.path() / "outside.png", "secret");
  fs::create_symlink(dir_.path() / "outside.png", ctx_.paths.IMAGES_DIR / "linked.png");
  auto make = [](const char* id, int64_t t, const char* title, const char* body) {
    return _build_record("create", id, t, t, Json(title), Json::array(), Json(body), false);
  };
  // n1 and n2 share one timestamp on purpose, so their order after the round trip cannot come from
  // the times alone. n1 also names a picture that does not exist, which must not make the export
  // fail.
  note_writer::create(ctx_, make("n1", 1772001005, "One", "![](images/2026-02-25-n1-01.png) ![](images/missing.png)"));
  note_writer::create(ctx_, make("n2", 1772001005, "Two", "![](/images/linked.png)"));
  note_writer::create(ctx_, make("n3", 1772001000, "Gone", "deleted"));
  (void)note_writer::tombstone(ctx_, "n3");

  auto answer = testing::dispatch_request(ctx_, "GET", "/api/export.zip");
  ASSERT_EQ(answer.status, 200);
  const auto files = testing::zip_entries(answer.text);
  const std::string date = unix_to_date_prefix(1772001005);
  std::vector<std::string> names;
  for (const auto& [name, data] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{date + "-one-n1.md", date + "-two-n2.md", "images/",
                                             "images/2026-02-25-n1-01.png"}));
  EXPECT_EQ(files.at("images/2026-02-25-n1-01.png"), "picture one");
  // The body's "/images/" link comes out relative, matching the archive's layout, even though the
  // picture itself is left out.
  EXPECT_NE(files.at(date + "-two-n2.md").find("\n---\n![](images/linked.png)"), std::string::npos);
  // No temporary export file is left in the data directory.
  for (const auto& e : fs::directory_iterator(ctx_.paths.DATA_DIR)) {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test.
    EXPECT_EQ(e.path().filename().string().rfind(".export-", 0), std::string::npos) << e.path();
  }

  // Into an empty base directory: the same notes in the same order.
  TempDir other_dir;
  ServiceContext other(other_dir.path() / "base");
  auto restored = testing::post(other, "/mosslet/import-export", answer.text);
  ASSERT_EQ(restored.status, 200) << restored.text;
  // Two, not three: the deleted n3 was never in the export.
  EXPECT_EQ(restored.body.value("created", -1), 2);
  EXPECT_EQ(restored.body.value("images_copied", -1), 1);
  auto before = ctx_.indexer.get_entries(1, 100).entries;
  auto after = other.indexer.get_entries(1, 100).entries;
  ASSERT_EQ(after.size(), 2u);
  ASSERT_EQ(before.size(), 2u);
  // Comparing position by position checks the order as well as the ids, and equal `updated_at`
  // values show that notes keep their own times instead of the time of the restore.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].entry->uuid(), before[i].entry->uuid());
    EXPECT_EQ(after[i].entry->record.updated_at, before[i].entry->record.updated_at);
  }
}

}  // namespace
}  // namespace mosslet
