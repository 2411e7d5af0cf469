// Black-box tests of POST /mosslet/clip against `mosslet serve`: a clip sent again (after
// a lost answer, a restart, a deletion) makes no second note; inline pictures are stored
// and served, remote ones downloaded; refusals write nothing.

#include <gtest/gtest.h>

#include <memory>

#include "base/clock.h"
#include "fake_picture_server.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::ServerProcess;

constexpr const char* EXTENSION = "chrome-extension://abcdefghijklmnop";
// A well-formed version 7 UUID: the third group starts with the version digit 7, the fourth with
// the variant digit 9. The refused ids further down are variations of it.
constexpr const char* ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";

// Encodes three bytes at a time into four characters of standard base64, padding a short last
// group with '='. Empty input gives an empty string.
std::string base64(const std::string& bytes) {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    // Going through unsigned char matters here: a negative char would be sign-extended and
    // overwrite the bits of the bytes before it.
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    for (size_t k = 0; k < 4; ++k) {
      // A group with n bytes yields n + 1 letters. For the single byte "M", k = 0 and 1 pass the
      // test and give "TQ", while k = 2 and 3 exceed the size and give "==".
      out.push_back(i + k <= bytes.size() ? ALPHABET[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

// The server is held by pointer so that a test can replace it while base_, and with it the log and
// the images, stays the same. tmp_ is declared first and so outlives the server.
class ClipE2eTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_;
  const fs::path base_ = tmp_.path() / "base";
  const fs::path log_ = base_ / "data" / "mosslet.jsonl";
  const fs::path images_ = base_ / "data" / "mosslet";
  testing::FakePictureServer fake_;
  std::unique_ptr<ServerProcess> server_;

  void SetUp() override { start(); }

  // The new process is launched before the assignment destroys the old object, so a restart must
  // call stop() first or two servers would overlap on one folder.
  void start() { server_ = std::make_unique<ServerProcess>(base_); }

  httplib::Result clip(const Json& body, const std::string& origin = EXTENSION) {
    httplib::Headers headers;
    // An empty origin sends no Origin header at all, rather than a blank one.
    if (!origin.empty()) headers.emplace("Origin", origin);
    return server_->client()->Post("/mosslet/clip", headers, body.dump(), "application/json");
  }

  // The answer of a clip that must be 200.
  Json clip_ok(const Json& body) {
    auto res = clip(body);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns Json; a missing answer is therefore handled by hand.
    EXPECT_TRUE(res);
    if (!res) return Json();
    EXPECT_EQ(res->status, 200) << res->body;
    return parse_json(res->body).value_or(Json());
  }
};

TEST_F(ClipE2eTest, SameIdMakesOneNoteAcrossRestartsAndDeletion) {
  const Json request = {{"id", ID}, {"mode", "selection"}, {"content", "Kept once"},
                        {"origin_url", "https://site.test/a"}};
  const Json first = clip_ok(request);
  EXPECT_EQ(first["duplicate"], false);
  // created_at is taken from the first answer, so a repeat must report the original time and not
  // that of the resend.
  const Json duplicate = {{"ok", true}, {"id", ID}, {"created_at", first["created_at"]}, {"duplicate", true}};

  EXPECT_EQ(clip_ok(request), duplicate) << "answer lost, sent again";
  server_->stop();
  start();
  EXPECT_EQ(clip_ok(request), duplicate) << "after a restart";

  auto deleted = server_->client()->Post("/mosslet/delete", Json({{"uuid", ID}}).dump(), "application/json");
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->status, 200) << deleted->body;
  EXPECT_EQ(clip_ok(request), duplicate) << "after the note was deleted";

  // Four sends and one deletion leave just two records, the create and the delete; a resend that
  // appended anything would raise the count.
  const auto records = testing::records_of(log_, ID);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["type"], "create");
  EXPECT_EQ(records[0]["content"], "Kept once");
  EXPECT_EQ(records[1]["deleted"], true);
}

TEST_F(ClipE2eTest, InlinePicturesAreServedAndRemoteOnesDownloaded) {
  const std::string shot = testing::picture_body(1000);
  const std::string remote = fake_.url("/pic/remote.png");
  // The inline picture is matched to its link by the url "screenshot:1", while the remote one has
  // no entry in images and must be fetched.
  const Json answer = clip_ok({{"id", ID},
                               {"content", "![shot](screenshot:1)\n\n![](" + remote + ")"},
                               {"origin_url", "https://site.test/article#part"},
                               {"images", {{{"url", "screenshot:1"},
                                            {"data", base64(shot)},
                                            {"type", "image/png"}}}}});
  EXPECT_EQ(answer["images_saved"], 1);
  EXPECT_EQ(answer["images_queued"], 1);
  const std::string date = unix_to_date_prefix(answer["created_at"].get<int64_t>());
  // Numbers follow the order of the links in the content, so the inline picture is 01 and the
  // remote one 02, although they are stored at different times.
  const std::string inline_name = date + "-" + ID + "-01.png";
  const std::string remote_name = date + "-" + ID + "-02.png";

  // No wait is needed here: the inline picture must be available as soon as the clip is answered.
  auto served = server_->client()->Get(("/images/" + inline_name).c_str());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, shot);

  // The download runs in the background after the answer, so the entry and the seen requests are
  // read only once this line reports that the record is updated.
  ASSERT_TRUE(testing::wait_for_output(*server_, "[BG] ✅ Image downloaded and record updated: images/" + remote_name))
      << server_->stdout_text();
  auto entry = server_->client()->Get((std::string("/api/entry/") + ID).c_str());
  ASSERT_TRUE(entry);
  EXPECT_EQ(parse_json(entry->body).value_or(Json())["body"],
            "![shot](images/" + inline_name + ")\n\n![](images/" + remote_name + ")")
      << entry->body;
  const auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The referer is the clip's origin_url without its fragment "#part".
  EXPECT_EQ(seen[0].referer, "https://site.test/article");
}

TEST_F(ClipE2eTest, RefusedClipsWriteNothing) {
  // 16 MiB is 16777216 bytes; divided by 3 and plus 1 that is 5592406 groups of four characters,
  // which decode to 16777218 bytes, two above the limit. Whole groups of 'A' are valid base64, so
  // size is the only reason to refuse.
  const std::string too_large(((size_t{16} << 20) / 3 + 1) * 4, 'A');
  struct Case {
    const char* name;
    std::string origin;
    Json body;
    int status;
    const char* error;
  };
  // Apart from the first, each case uses the accepted origin, so the refusal comes from the body.
  // The version 4 id differs from ID only in its version digit, and the next one only in its
  // variant digit, 1 in place of 9.
  const Case cases[] = {
      {"a web page", "https://evil.example", {{"id", ID}, {"content", "x"}}, 403, "origin_not_allowed"},
      {"no id", EXTENSION, {{"content", "x"}}, 400, "invalid_id"},
      {"empty id", EXTENSION, {{"id", ""}, {"content", "x"}}, 400, "invalid_id"},
      {"id in capitals", EXTENSION, {{"id", "019C9542-BDE3-7A41-9C2E-5B7D3F60A8E1"}, {"content", "x"}}, 400,
       "invalid_id"},
      {"version 4 id", EXTENSION, {{"id", "019c9542-bde3-4a41-9c2e-5b7d3f60a8e1"}, {"content", "x"}}, 400,
       "invalid_id"},
      {"id of another variant", EXTENSION, {{"id", "019c9542-bde3-7a41-1c2e-5b7d3f60a8e1"}, {"content", "x"}}, 400,
       "invalid_id"},
      {"id without hyphens", EXTENSION, {{"id", "019c9542bde37a419c2e5b7d3f60a8e1"}, {"content", "x"}}, 400,
       "invalid_id"},
      {"id as a path", EXTENSION, {{"id", "../../019c9542-bde3-7a41-9c2e-5b7d3f6"}, {"content", "x"}}, 400,
       "invalid_id"},
      {"nothing in it", EXTENSION, {{"id", ID}, {"content", "  \n"}, {"mode", "selection"}}, 400, "empty_clip"},
      {"picture above 16 MiB", EXTENSION,
       {{"id", ID}, {"content", "x"}, {"images", {{{"url", "s:1"}, {"data", too_large}, {"type", "image/png"}}}}},
       413, "image_too_large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = clip(c.body, c.origin);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const Json answer = parse_json(res->body).value_or(Json());
    EXPECT_EQ(answer.value("error", ""), c.error) << res->body;
  }
  // One check after the loop covers all the cases, because anything a refused clip wrote would
  // still be there.
  EXPECT_TRUE(testing::read_records(log_).empty());
  EXPECT_TRUE(testing::file_names(images_).empty());
  // Only the web page case fails on its origin, so exactly one such line is expected.
  EXPECT_EQ(testing::count_in_output(*server_, "[ACCESS] Refused (origin not allowed)"), 1u);
}

}  // namespace
}  // namespace mosslet
