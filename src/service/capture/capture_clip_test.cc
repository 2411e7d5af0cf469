// In-process tests of POST /mosslet/clip: what a clip stores, its pictures, its refusals,
// and that an id makes one note however often and however simultaneously it is sent.

#include "service/capture/capture_clip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "service/notes/note_writer.h"
#include "store/note_log.h"
#include "support/dispatch.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::Answer;

constexpr const char* ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";

// "PNG!" and "JPG!" in base64, and a picture the service will not find anywhere.
constexpr const char* PNG_DATA = "UE5HIQ==";
constexpr const char* JPG_DATA = "SlBHIQ==";
constexpr const char* UNREACHABLE_PICTURE = "http://127.0.0.1:1/remote.png";

Json picture(const std::string& url, const std::string& data, const std::string& type) {
  return {{"url", url}, {"data", data}, {"type", type}};
}

class ClipTest : public ::testing::Test {
 protected:
  void TearDown() override { set_append_failure_for_tests(""); }

  Answer clip(const Json& body) { return testing::post(ctx_, "/mosslet/clip", body.dump()); }

  [[nodiscard]] std::vector<Json> records() const {
    std::vector<Json> out;
    std::error_code ec;
    if (!fs::exists(ctx_.paths.MOSSLET_FILE, ec)) return out;
    for (const auto& line : testing::split_lines(testing::read_file(ctx_.paths.MOSSLET_FILE))) {
      out.push_back(Json::parse(line));
    }
    return out;
  }

  [[nodiscard]] std::vector<std::string> pictures() const {
    std::vector<std::string> names;
    std::error_code ec;
    // A background download of the clip's remote picture may have its hidden temporary file
    // there at this moment; it is not a picture of the images directory.
    for (const auto& e : fs::directory_iterator(ctx_.paths.IMAGES_DIR, ec)) {
      std::string name = e.path().filename().string();
      if (name.front() != '.') names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  [[nodiscard]] std::string picture_name(int64_t created_at, int seq, const std::string& ext) const {
    return unix_to_date_prefix(created_at) + "-" + ID + "-0" + std::to_string(seq) + ext;
  }

  testing::TempDir dir_;
  ServiceContext ctx_{dir_.path() / "base"};
};

TEST(ClipIdTest, OnlyLowerCaseUuidVersionSevenIsAnId) {
  const std::pair<const char*, bool> cases[] = {
      {"019c9542-bde3-7a41-9c2e-5b7d3f60a8e1", true},
      {"019c9542-bde3-7a41-8c2e-5b7d3f60a8e1", true},
      {"019c9542-bde3-7a41-bc2e-5b7d3f60a8e1", true},
      {"019C9542-BDE3-7A41-9C2E-5B7D3F60A8E1", false},  // upper case
      {"019c9542-bde3-4a41-9c2e-5b7d3f60a8e1", false},  // version 4
      {"019c9542-bde3-7a41-cc2e-5b7d3f60a8e1", false},  // variant c
      {"019c9542-bde3-7a41-7c2e-5b7d3f60a8e1", false},  // variant 7
      {"019c9542bde37a419c2e5b7d3f60a8e1", false},      // no hyphens
      {"019c9542-bde3-7a41-9c2e-5b7d3f60a8e", false},   // one digit short
      {"019c9542-bde3-7a41-9c2e-5b7d3f60a8e1 ", false}, // trailing blank
      {"019c9542-bde3-7a41-9c2e-5b7d3f60a8g1", false},  // not hex
      {"{19c9542-bde3-7a41-9c2e-5b7d3f60a8e1", false},
      {"../../../../etc/passwd-aaaaaaaaaaaaa", false},
      {"", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(_is_clip_id(id), ok) << id;
}

TEST(ClipIdTest, PictureExtensionComesFromTheTypeElseTheAddress) {
  struct Case {
    const char* type;
    const char* url;
    const char* ext;
  };
  const Case cases[] = {
      {"image/png", "screenshot:1", ".png"},
      {"image/jpeg", "https://h.test/a.png", ".jpg"},
      {"IMAGE/GIF", "x", ".gif"},
      {"image/webp; q=1", "x", ".webp"},
      {"image/svg+xml", "x", ".svg"},
      {"image/bmp", "x", ".bmp"},
      {"image/avif", "x", ".avif"},
      {"image/tiff", "https://h.test/a.jpeg?x=1", ".jpeg"},
      {"", "https://h.test/a.WEBP", ".webp"},
      {"", "blob:https://h.test/1234", ".png"},
  };
  for (const Case& c : cases) EXPECT_EQ(_clip_image_extension(c.type, c.url), c.ext) << c.type << " " << c.url;
}

TEST_F(ClipTest, FieldsBecomeTheNewNote) {
  struct Case {
    const char* name;
    Json request;
    const char* title;
    const char* content;
    Json source;
    const char* content_type;
    const char* origin_url;
  };
  const Json none = Json::array();
  const Case cases[] = {
      {"line ends become LF, the body is not trimmed",
       {{"content", "\r\n# Head\r\nline\rend \n"}}, "Head", "\n# Head\nline\nend \n", none, "", ""},
      {"the title input is normalised", {{"content", "# H"}, {"title", "  My \n\t title "}}, "My title", "# H", none,
       "", ""},
      {"the source comes from source_url, the origin is kept whole",
       {{"content", "x"}, {"source_url", "https://me:pw@site.test:8443/p"},
        {"origin_url", "https://site.test:8443/p/article?id=1#c"}},
       "x", "x", Json::array({"site.test:8443"}), "", "https://site.test:8443/p/article?id=1#c"},
      {"without source_url the origin gives the source",
       {{"content", "x"}, {"source_url", " "}, {"origin_url", "https://news.test/a"}}, "x", "x",
       Json::array({"news.test"}), "", "https://news.test/a"},
      {"an origin that is not http or https is not stored",
       {{"content", "x"}, {"source_url", "https://site.test/"}, {"origin_url", "javascript:alert(1)"}}, "x", "x",
       Json::array({"site.test"}), "", ""},
      {"content type is cut to 32, mode is not stored",
       {{"content", "x"}, {"content_type", std::string(40, 'T')}, {"mode", "article"}}, "x", "x", none,
       "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json request = c.request;
    const std::string id = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e" + std::to_string(n++);
    request["id"] = id;
    const Answer a = clip(request);
    ASSERT_EQ(a.status, 200) << a.text;
    const Json r = records().back();
    EXPECT_EQ(r["type"], "create");
    EXPECT_EQ(r["id"], id);
    EXPECT_EQ(r["created_at"], a.body["created_at"]);
    EXPECT_EQ(r["updated_at"], a.body["created_at"]);
    EXPECT_EQ(r["title"], c.title);
    EXPECT_EQ(r["content"], c.content);
    EXPECT_EQ(r["source"], c.source);
    EXPECT_EQ(r["deleted"], false);
    EXPECT_EQ(r["ai_summary"], "");
    EXPECT_EQ(r["content_type"], c.content_type);
    EXPECT_EQ(r["origin_url"], c.origin_url);
    EXPECT_EQ(a.body.dump(), Json({{"ok", true}, {"id", id}, {"created_at", r["created_at"]}, {"duplicate", false},
                                   {"images_saved", 0}, {"images_queued", 0}})
                                 .dump());
  }
}

TEST_F(ClipTest, PicturesAreStoredAndTheBodyPointsAtThem) {
  const Answer a = clip({{"id", ID},
                         {"content", "![first](screenshot:1) text ![again](screenshot:1)\n![](" +
                                         std::string(UNREACHABLE_PICTURE) + ")"},
                         {"images", Json::array({picture("screenshot:1", PNG_DATA, "image/png"),
                                                 picture("https://h.test/unreferenced", JPG_DATA, "image/jpeg")})}});
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["images_saved"], 2);
  EXPECT_EQ(a.body["images_queued"], 1);
  const int64_t created_at = a.body["created_at"];
  const std::string png = picture_name(created_at, 1, ".png");
  const std::string jpg = picture_name(created_at, 2, ".jpg");
  EXPECT_EQ(pictures(), (std::vector<std::string>{png, jpg}));
  EXPECT_EQ(testing::read_file(ctx_.paths.IMAGES_DIR / png), "PNG!");
  EXPECT_EQ(testing::read_file(ctx_.paths.IMAGES_DIR / jpg), "JPG!");
  EXPECT_EQ(records().back()["content"], "![first](images/" + png + ") text ![again](images/" + png + ")\n![](" +
                                             UNREACHABLE_PICTURE + ")\n\n![](images/" + jpg + ")");
}

TEST_F(ClipTest, PictureNamesNeverTakeOverAnotherFile) {
  // A file under the first name that holds the same bytes is the picture of an earlier try
  // of this clip; one that holds other bytes is not this clip's and stays as it is.
  struct Case {
    const char* name;
    std::string there;
    size_t files;  // in the images directory afterwards
    int used;      // the sequence number of the picture the body points at
  };
  const Case cases[] = {
      {"same bytes are used again", "PNG!", 1, 1},
      {"other bytes are left alone", "other", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    ServiceContext ctx(dir.path() / "base");
    const int64_t today = now_unix_seconds();
    fs::create_directories(ctx.paths.IMAGES_DIR);
    testing::write_file(ctx.paths.IMAGES_DIR / picture_name(today, 1, ".png"), c.there);
    const Answer a = testing::post(
        ctx, "/mosslet/clip",
        Json({{"id", ID}, {"content", "![](s:1)"}, {"images", Json::array({picture("s:1", PNG_DATA, "image/png")})}})
            .dump());
    ASSERT_EQ(a.status, 200) << a.text;
    const int64_t created_at = a.body["created_at"];
    ASSERT_EQ(unix_to_date_prefix(created_at), unix_to_date_prefix(today)) << "the day changed during the test";
    EXPECT_EQ(testing::read_file(ctx.paths.IMAGES_DIR / picture_name(created_at, 1, ".png")), c.there);
    EXPECT_EQ(testing::read_file(ctx.paths.IMAGES_DIR / picture_name(created_at, c.used, ".png")), "PNG!");
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ctx.paths.IMAGES_DIR)) ++files;
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(ctx.indexer.get_entry_by_uuid(ID)->entry->content(),
              "![](images/" + picture_name(created_at, c.used, ".png") + ")");
  }
}

TEST_F(ClipTest, RefusalsWriteNothing) {
  const std::string big(((CLIP_IMAGE_MAX_BYTES + 3) / 3) * 4, 'A');  // decodes to 16 MiB + 2 bytes
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* error;
    const char* message;  // nullptr: not checked
  };
  const auto with = [](Json fields) {
    fields["id"] = ID;
    return fields.dump();
  };
  const Case cases[] = {
      {"not JSON", "{oops", 400, "invalid_json", "Invalid JSON."},
      {"not an object", "[]", 400, "invalid_json", "Invalid JSON."},
      {"no id", R"({"content": "x"})", 400, "invalid_id", "id must be a lower-case UUIDv7"},
      {"id in capitals", R"({"id": "019C9542-BDE3-7A41-9C2E-5B7D3F60A8E1", "content": "x"})", 400, "invalid_id",
       "id must be a lower-case UUIDv7"},
      {"id as a number", R"({"id": 42, "content": "x"})", 400, "invalid_id", "id must be a lower-case UUIDv7"},
      {"no content, no pictures", with({{"content", ""}}), 400, "empty_clip", "Nothing to save"},
      {"blank content, empty picture list", with({{"content", " \r\n\t"}, {"images", Json::array()}}), 400,
       "empty_clip", "Nothing to save"},
      {"pictures not a list", with({{"content", "x"}, {"images", "s:1"}}), 400, "invalid_image", nullptr},
      {"picture not an object", with({{"content", "x"}, {"images", {"s:1"}}}), 400, "invalid_image", nullptr},
      {"picture without url", with({{"content", "x"}, {"images", {{{"data", PNG_DATA}}}}}), 400, "invalid_image",
       "Image 1 has no url"},
      {"picture with a blank url", with({{"content", "x"}, {"images", {picture(" ", PNG_DATA, "image/png")}}}), 400,
       "invalid_image", "Image 1 has no url"},
      {"picture without data", with({{"content", "x"}, {"images", {{{"url", "s:1"}}}}}), 400, "invalid_image",
       "Image 1 has no data"},
      {"second picture not base64",
       with({{"content", "x"},
             {"images", {picture("s:1", PNG_DATA, "image/png"), picture("s:2", "UE5H IQ==", "image/png")}}}),
       400, "invalid_image", nullptr},
      {"empty picture", with({{"content", "x"}, {"images", {picture("s:1", "", "image/png")}}}), 400, "invalid_image",
       "Image 1 is empty"},
      {"picture above 16 MiB", with({{"content", "x"}, {"images", {picture("s:1", big, "image/png")}}}), 413,
       "image_too_large", "Image 1 exceeds the 16MB limit (16.0MB)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = testing::post(ctx_, "/mosslet/clip", c.body);
    EXPECT_EQ(a.status, c.status) << a.text;
    EXPECT_EQ(a.body.value("ok", true), false);
    EXPECT_EQ(a.body.value("error", ""), c.error);
    if (c.message) {
      EXPECT_EQ(a.body.value("message", ""), c.message);
    }
  }
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(pictures().empty());

  // A picture of exactly 16 MiB is taken: 5592405 groups of three bytes and one byte more.
  std::string exact(CLIP_IMAGE_MAX_BYTES / 3 * 4, 'A');
  exact += "AA==";
  const Answer a = clip({{"id", ID}, {"images", {picture("s:1", exact, "image/png")}}});
  EXPECT_EQ(a.status, 200) << a.text.substr(0, 200);
}

TEST_F(ClipTest, KnownIdIsAnsweredAsDuplicateLiveOrDeleted) {
  const Json first = {{"id", ID}, {"content", "first"}};
  const Answer stored = clip(first);
  ASSERT_EQ(stored.status, 200) << stored.text;
  const Json again = {
      {"id", ID}, {"content", "![](s:1) changed"}, {"images", {picture("s:1", PNG_DATA, "image/png")}}};
  const auto expect_duplicate = [&] {
    const std::string log_before = testing::read_file(ctx_.paths.MOSSLET_FILE);
    const Answer a = clip(again);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.dump(), Json({{"ok", true}, {"id", ID}, {"created_at", stored.body["created_at"]},
                                   {"duplicate", true}})
                                 .dump());
    EXPECT_EQ(testing::read_file(ctx_.paths.MOSSLET_FILE), log_before);
    EXPECT_TRUE(pictures().empty());
  };
  expect_duplicate();
  (void)note_writer::tombstone(ctx_, ID);
  expect_duplicate();
  EXPECT_EQ(records().size(), 2u);  // the clip and its tombstone
}

TEST_F(ClipTest, SameIdSentAtOnceMakesOneNote) {
  constexpr int SENDERS = 8;
  std::vector<Answer> answers(SENDERS);
  std::vector<std::thread> threads;
  for (int i = 0; i < SENDERS; ++i) {
    threads.emplace_back([&, i] {
      answers[i] = clip({{"id", ID}, {"content", "![](s:1)"}, {"images", {picture("s:1", PNG_DATA, "image/png")}}});
    });
  }
  for (auto& t : threads) t.join();
  int stored = 0;
  for (const Answer& a : answers) {
    EXPECT_EQ(a.status, 200) << a.text;
    stored += a.body.value("duplicate", true) ? 0 : 1;
    EXPECT_EQ(a.body["created_at"], answers[0].body["created_at"]);
  }
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(pictures().size(), 1u);
}

TEST_F(ClipTest, FailedAppendAnswersWriteErrorAndKeepsNoPicture) {
  const Json request = {{"id", ID}, {"content", "![](s:1)"}, {"images", {picture("s:1", PNG_DATA, "image/png")}}};
  set_append_failure_for_tests("No space left on device");
  ::testing::internal::CaptureStdout();
  const Answer failed = clip(request);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.value("error", ""), "write_error");
  const std::string text = failed.body.value("message", "");
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
  EXPECT_NE(out.find("[CLIP-ERROR] " + text + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("[CLIP-ERROR]"), out.rfind("[CLIP-ERROR]")) << out;
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(pictures().empty());

  // Sent again once the disk has room: stored, as if for the first time.
  set_append_failure_for_tests("");
  const Answer a = clip(request);
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["duplicate"], false);
  EXPECT_EQ(pictures().size(), 1u);
}

TEST_F(ClipTest, NoteLogSizeAndBodyLengthAreCheckedBeforeTheBody) {
  struct Case {
    int64_t log_size;
    int status;
    std::string tail;  // the answer's keys after images_queued, or the whole refusal
  };
  const Case cases[] = {
      {52428799, 200, ""},
      {52428800, 200, R"(,"warning":"mosslet.jsonl is 50.0MB and is approaching the 70MB limit","current_size_mb":50.0)"},
      {73400320, 413,
       R"({"ok":false,"error":"file_too_large","message":"mosslet.jsonl exceeds the 70MB limit (70.0MB). Please clean it up before continuing.","current_size_mb":70.0})"},
  };
  fs::create_directories(ctx_.paths.MOSSLET_FILE.parent_path());
  testing::write_file(ctx_.paths.MOSSLET_FILE, "");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_size);
    fs::resize_file(ctx_.paths.MOSSLET_FILE, 0);
    fs::resize_file(ctx_.paths.MOSSLET_FILE, static_cast<uintmax_t>(c.log_size));
    const std::string id = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e" + std::to_string(n++);
    const Answer a = clip({{"id", id}, {"content", "x"}});
    ASSERT_EQ(a.status, c.status) << a.text;
    if (c.status != 200) {
      EXPECT_EQ(a.text, c.tail);
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(ctx_.paths.MOSSLET_FILE)), c.log_size);
      continue;
    }
    const std::string head = Json({{"ok", true}, {"id", id}, {"created_at", a.body["created_at"]}, {"duplicate", false},
                                   {"images_saved", 0}, {"images_queued", 0}})
                                 .dump();
    EXPECT_EQ(a.text, head.substr(0, head.size() - 1) + c.tail + "}");
  }

  // A declared length above 64 MiB is refused without reading a byte of the body.
  fs::resize_file(ctx_.paths.MOSSLET_FILE, 0);
  httplib::Request req;
  req.method = "POST";
  req.path = "/mosslet/clip";
  req.headers.emplace("Content-Length", std::to_string(CLIP_BODY_MAX_BYTES + 1));
  httplib::Response res;
  dispatch(ctx_, req, res);
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(Json::parse(answer_bytes(res))["error"], "clip_too_large");
  EXPECT_EQ(res.get_header_value("Connection"), "close");
}

}  // namespace
}  // namespace mosslet
