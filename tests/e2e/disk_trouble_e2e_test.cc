// Disk trouble against the real binary: the note log (and its folders) read-only, or the
// disk full. Every write endpoint answers its documented error, nothing half-written
// reaches the index, and the service recovers once the disk takes writes again.
//
// How the trouble is made without privileges or mounts:
//  - read-only: the files lose their write bits, and the server runs without the
//    capability that lets root ignore them (dropped from its bounding set before exec);
//  - disk full: the server's file-size limit (RLIMIT_FSIZE) is lowered, while it runs, to
//    a few bytes past the log's size, so an append writes part of its line and then fails
//    as on a full disk; SIGXFSZ is ignored so the failure is an error, not a kill.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "store/note_log.h"
#include "support/fake_provider.h"
#include "support/log_check.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::FakeProvider;
using testing::ListedNote;
using testing::LoopbackServer;
using testing::read_file;
using testing::ServerProcess;
using testing::TempDir;
using testing::write_file;

constexpr const char* NOTE_A = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";  // edited
constexpr const char* NOTE_B = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e2";  // deleted
constexpr const char* NOTE_C = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e3";  // deleted by range
constexpr int64_t NOTE_C_UPDATED = 1600000000;                           // 2020-09-13 12:26:40 UTC

enum class Trouble { ReadOnly, DiskFull };

std::string trouble_name(const ::testing::TestParamInfo<Trouble>& info) {
  return info.param == Trouble::ReadOnly ? "ReadOnly" : "DiskFull";
}

struct Answer {
  int status = 0;
  std::string body;
  std::string type;
};

// A small base64 text of n bytes of picture data.
std::string base64_of(const std::string& bytes) {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(ALPHABET[(v >> s) & 63]);
  }
  if (i + 1 == bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += {ALPHABET[(v >> 18) & 63], ALPHABET[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {ALPHABET[(v >> 18) & 63], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], '='};
  }
  return out;
}

class DiskTroubleFixture : public ::testing::Test {
 protected:
  DiskTroubleFixture() : base_(tmp_.path() / "base"), data_(base_ / "data"), log_(data_ / "mosslet.jsonl"),
                      images_(data_ / "mosslet") {
    // Some notes to work on, and enough others that the log stays the largest file the
    // server writes (the file-size limit applies to its output files as well).
    std::string seed;
    seed += encode_record(_build_record("create", NOTE_A, 1700000000, 1700000000, "Note A", Json::array(), "a", false));
    seed += encode_record(_build_record("create", NOTE_B, 1700000001, 1700000001, "Note B", Json::array(), "b", false));
    seed += encode_record(_build_record("create", NOTE_C, NOTE_C_UPDATED, NOTE_C_UPDATED, "Note C", Json::array(), "c", false));
    for (int i = 0; i < 300; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "019c9542-0000-7000-8000-%012d", i);
      seed += encode_record(_build_record("create", id, 1650000000 + i, 1650000000 + i, "filler",
                                          Json::array(), std::string(500, 'f'), false));
    }
    write_file(log_, seed);
    fs::create_directories(images_);

    ServerProcess::Options options;
    options.env = {{"TZ", "UTC"}};
    options.before_exec = [] {
      std::signal(SIGXFSZ, SIG_IGN);
      // Root would write through missing write bits; without these it cannot. Fails
      // harmlessly when we are not root.
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    };
    server_ = std::make_unique<ServerProcess>(base_, options);
    cli_ = server_->client();
  }

  ~DiskTroubleFixture() override { end_trouble(); }

  Answer post(const std::string& path, const std::string& body) {
    auto res = cli_->Post(path.c_str(), body, "application/json");
    if (!res) return {};
    return {res->status, res->body, res->get_header_value("Content-Type")};
  }
  Answer post(const std::string& path, const Json& body) { return post(path, body.dump()); }

  std::vector<ListedNote> listed(bool deleted) {
    auto got = testing::listed_by_service(*cli_, deleted);
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::vector<ListedNote>{});
  }

  // images_too: the images directory refuses new files as well.
  void start_trouble(Trouble kind, bool images_too) {
    trouble_ = kind;
    if (kind == Trouble::ReadOnly) {
      fs::permissions(log_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      fs::permissions(data_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      if (images_too) {
        fs::permissions(images_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
      }
    } else {
      set_file_size_limit(fs::file_size(log_) + 40);
    }
  }

  void end_trouble() {
    if (!trouble_) return;
    if (*trouble_ == Trouble::ReadOnly) {
      fs::permissions(log_, fs::perms::owner_write, fs::perm_options::add);
      fs::permissions(data_, fs::perms::owner_write, fs::perm_options::add);
      fs::permissions(images_, fs::perms::owner_write, fs::perm_options::add);
    } else {
      set_file_size_limit(RLIM_INFINITY);
    }
    trouble_.reset();
  }

  // Lowers (or lifts) the server's soft file-size limit; the hard one stays as it is.
  void set_file_size_limit(rlim_t bytes) {
    struct rlimit old{};
    ASSERT_EQ(::prlimit(server_->pid(), RLIMIT_FSIZE, nullptr, &old), 0) << std::strerror(errno);
    struct rlimit limit = {bytes == RLIM_INFINITY ? old.rlim_max : bytes, old.rlim_max};
    ASSERT_EQ(::prlimit(server_->pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
  }

  // Uploads a picture; its temporary path "images/tmp_...png".
  std::string upload(const std::string& bytes) {
    Answer a = post("/upload-image", Json{{"image_data", "data:image/png;base64," + base64_of(bytes)}});
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? Json::parse(a.body)["path"].get<std::string>() : std::string();
  }

  std::vector<std::string> image_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(images_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Polls the server's output until it holds text (at most 15 s).
  bool wait_for_output(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (server_->stdout_text().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempDir tmp_;
  fs::path base_, data_, log_, images_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<httplib::Client> cli_;
  std::optional<Trouble> trouble_;
};

class DiskTroubleE2eTest : public DiskTroubleFixture, public ::testing::WithParamInterface<Trouble> {};
class DiskFullE2eTest : public DiskTroubleFixture {};

// How a write endpoint fails: an error envelope with its code, the plain unhandled-failure
// answer, or the batch delete's own form.
struct WriteCase {
  const char* name;
  const char* path;
  std::function<Json(const std::string& word, const FakeProvider& provider)> body;
  int status;
  const char* code;  // envelope code; "" for the plain answer; "batch" for {"ok":false,"message"}
};

void expect_failure_form(const WriteCase& c, const Answer& a) {
  EXPECT_EQ(a.status, c.status) << a.body;
  if (std::string(c.code).empty()) {
    EXPECT_EQ(a.body, "Internal Server Error");
    return;
  }
  Json body = Json::parse(a.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << a.body;
  EXPECT_EQ(body["ok"], false) << a.body;
  EXPECT_FALSE(body.value("message", "").empty()) << a.body;
  if (std::string(c.code) == "batch") {
    EXPECT_FALSE(body.contains("error")) << a.body;
  } else {
    EXPECT_EQ(body["error"], c.code) << a.body;
  }
}

const std::vector<WriteCase>& write_cases() {
  static const std::vector<WriteCase> cases = {
      {"quick capture", "/mosslet/local",
       [](const std::string& w, const FakeProvider&) { return Json{{"content", "local " + w}}; }, 500, "write_error"},
      {"extension capture", "/mosslet",
       [](const std::string& w, const FakeProvider&) {
         return Json{{"content", "web " + w}, {"source_url", "https://example.org/page"}};
       },
       500, ""},
      {"body edit", "/mosslet/edit",
       [](const std::string& w, const FakeProvider&) { return Json{{"uuid", NOTE_A}, {"body_markdown", "edit " + w}}; },
       500, "write_error"},
      {"combined update", "/mosslet/update",
       [](const std::string& w, const FakeProvider&) {
         return Json{{"uuid", NOTE_A}, {"title", "update " + w}, {"body_markdown", "update " + w}};
       },
       500, "write_error"},
      // Note A's first line stands at offset 0 of the log.
      {"restore", "/mosslet/restore",
       [](const std::string&, const FakeProvider&) { return Json{{"uuid", NOTE_A}, {"version", "0"}}; }, 500,
       "write_error"},
      {"retitle", "/mosslet/title",
       [](const std::string& w, const FakeProvider&) { return Json{{"uuid", NOTE_A}, {"title", "title " + w}}; }, 500,
       "write_error"},
      {"written summary", "/mosslet/ai-summary",
       [](const std::string& w, const FakeProvider&) { return Json{{"uuid", NOTE_A}, {"ai_summary", "summary " + w}}; },
       500, "write_error"},
      {"generated summary", "/mosslet/ai-summary/generate",
       [](const std::string&, const FakeProvider& p) {
         return Json{{"uuid", NOTE_A}, {"api_key", "sk-test"}, {"base_url", p.base_url()}};
       },
       500, "write_error"},
      {"markdown import", "/mosslet/import-markdown",
       [](const std::string& w, const FakeProvider&) { return Json{{"filename", "a.md"}, {"content", "# import " + w}}; },
       500, "write_error"},
      {"record import", "/mosslet/import-jsonl",
       [](const std::string& w, const FakeProvider&) { return Json{{"content", "chat " + w}}; }, 500, "write_error"},
      {"delete", "/mosslet/delete", [](const std::string&, const FakeProvider&) { return Json{{"uuid", NOTE_B}}; },
       500, "delete_failed"},
      {"delete by range", "/mosslet/batch-delete",
       [](const std::string&, const FakeProvider&) {
         return Json{{"from", "2020-09-13 12:00"}, {"to", "2020-09-13 13:00"}};
       },
       500, "batch"},
      // Larger than the disk-full limit leaves room for; refused by a read-only folder.
      {"picture upload", "/upload-image",
       [](const std::string&, const FakeProvider&) {
         return Json{{"image_data", base64_of(std::string(300000, '\x89'))}};
       },
       500, "image_write_failed"},
  };
  return cases;
}

TEST_P(DiskTroubleE2eTest, EveryWriterAnswersItsErrorAndTheServiceRecovers) {
  FakeProvider provider;
  const std::vector<ListedNote> live_before = listed(false);
  const std::vector<ListedNote> deleted_before = listed(true);
  const size_t files_before = image_files().size();

  start_trouble(GetParam(), /*images_too=*/true);
  provider.answer(FakeProvider::summary("summary during-trouble"));
  for (const WriteCase& c : write_cases()) {
    SCOPED_TRACE(c.name);
    expect_failure_form(c, post(c.path, c.body("during-trouble", provider)));
    // Nothing of the failed write is visible.
    EXPECT_EQ(listed(false), live_before);
    EXPECT_EQ(listed(true), deleted_before);
  }
  EXPECT_EQ(image_files().size(), files_before);
  const std::string out = server_->stdout_text();
  EXPECT_NE(out.find("[LOCAL-WRITE-ERROR] "), std::string::npos);
  EXPECT_NE(out.find("[IMPORT-MARKDOWN-ERROR] "), std::string::npos);
  EXPECT_NE(out.find("[IMPORT-JSONL-ERROR] "), std::string::npos);

  end_trouble();
  provider.answer(FakeProvider::summary("summary after-recovery"));
  for (const WriteCase& c : write_cases()) {
    Answer a = post(c.path, c.body("after-recovery", provider));
    EXPECT_EQ(a.status, 200) << c.name << ": " << a.body;
  }

  // Every record of the log is whole; the failed writes left none, the later ones all.
  testing::LogScan scan = testing::scan_log(log_);
  EXPECT_TRUE(scan.tail.empty()) << scan.tail;
  size_t recovered = 0;
  for (const NoteRecord& r : scan.records) {
    const std::string text = r.to_json().dump();
    EXPECT_EQ(text.find("during-trouble"), std::string::npos) << text;
    if (text.find("after-recovery") != std::string::npos) ++recovered;
  }
  EXPECT_EQ(recovered, 9u);  // two captures, five changes of note A, two imports (the restore brings none)
  EXPECT_EQ(listed(false), testing::listed_by_full_replay(log_, false));
  EXPECT_EQ(listed(true), testing::listed_by_full_replay(log_, true));
  auto a = testing::latest_by_full_replay(log_)[NOTE_A];
  EXPECT_EQ(a.ai_summary, "summary after-recovery");
  EXPECT_EQ(a.content, "a");  // restored after the update
  EXPECT_EQ(a.title, "title after-recovery");
  EXPECT_TRUE(testing::latest_by_full_replay(log_)[NOTE_B].deleted);
  EXPECT_TRUE(testing::latest_by_full_replay(log_)[NOTE_C].deleted);
}

// A capture moves its pasted pictures to note image names before it appends; when the
// append fails they get their temporary names back, so the same text sent again binds
// them.
TEST_P(DiskTroubleE2eTest, FailedCaptureGivesPastedPicturesTheirTemporaryNamesBack) {
  struct Case {
    const char* path;
    int status;
    const char* code;
  };
  for (const Case& c : {Case{"/mosslet/local", 500, "write_error"}, Case{"/mosslet", 500, ""}}) {
    SCOPED_TRACE(c.path);
    const std::string picture = "picture bytes for " + std::string(c.path);
    const std::string tmp = upload(picture);
    ASSERT_FALSE(tmp.empty());
    const std::string tmp_name = tmp.substr(std::string("images/").size());
    const std::vector<std::string> files_before = image_files();
    const std::string text = "look ![](" + tmp + ")";

    start_trouble(GetParam(), /*images_too=*/false);
    expect_failure_form(WriteCase{"", c.path, {}, c.status, c.code}, post(c.path, Json{{"content", text}}));
    EXPECT_EQ(image_files(), files_before);
    EXPECT_EQ(read_file(images_ / tmp_name), picture);
    end_trouble();

    Answer a = post(c.path, Json{{"content", text}});
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string id = Json::parse(a.body)["id"];
    EXPECT_FALSE(fs::exists(images_ / tmp_name));
    auto entry = cli_->Get(("/api/entry/" + id).c_str());
    ASSERT_TRUE(entry);
    const std::string body = Json::parse(entry->body)["body"];
    const std::string bound = body.substr(std::string("look ![](images/").size(),
                                          body.size() - std::string("look ![](images/").size() - 1);
    EXPECT_NE(bound.find("-" + id + "-01.png"), std::string::npos) << body;
    EXPECT_EQ(read_file(images_ / bound), picture);
  }
}

INSTANTIATE_TEST_SUITE_P(Trouble, DiskTroubleE2eTest, ::testing::Values(Trouble::ReadOnly, Trouble::DiskFull),
                         trouble_name);

// The disk fills in the middle of a line: the fragment is never read as a record, and the
// next append, once there is room, stands on a line of its own.
TEST_F(DiskFullE2eTest, AppendCutShortLeavesNothingVisibleAndTheNextRecordItsOwnLine) {
  const std::vector<ListedNote> before = listed(false);
  start_trouble(Trouble::DiskFull, false);
  Answer a = post("/mosslet/local", Json{{"content", "cut short"}});
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_EQ(listed(false), before);
  end_trouble();

  a = post("/mosslet/local", Json{{"content", "room again"}});
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string id = Json::parse(a.body)["id"];
  std::vector<ListedNote> after = listed(false);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.front().uuid, id);
  testing::LogScan scan = testing::scan_log(log_);
  ASSERT_FALSE(scan.records.empty());
  EXPECT_EQ(scan.records.back().id, id);
  EXPECT_EQ(scan.records.back().content, "room again");
  EXPECT_EQ(after, testing::listed_by_full_replay(log_, false));
}

// The disk fills exactly before a record's line end: the whole record is on disk but the
// append failed and was answered as failed, so the note must not appear, not even once a
// later append has ended the line.
TEST_F(DiskFullE2eTest, RecordCutBeforeItsLineEndIsNotStored) {
  const std::vector<ListedNote> before = listed(false);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const size_t line = encode_record(_build_record("create", std::string(36, '0'), now, now, "cut at lf",
                                                  Json::array(), "cut at lf", false))
                          .size();
  trouble_ = Trouble::DiskFull;
  set_file_size_limit(fs::file_size(log_) + line - 1);
  Answer a = post("/mosslet/local", Json{{"content", "cut at lf"}});
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_EQ(listed(false), before);
  end_trouble();

  ASSERT_EQ(post("/mosslet/local", Json{{"content", "room again"}}).status, 200);
  std::vector<ListedNote> after = listed(false);
  EXPECT_EQ(after.size(), before.size() + 1);
  for (const ListedNote& n : after) EXPECT_NE(n.title, "cut at lf");
  for (const ListedNote& n : testing::listed_by_full_replay(log_, false)) EXPECT_NE(n.title, "cut at lf");
}

// A picture download whose update cannot be written keeps its file, leaves the note as it
// was and is remembered as failed.
TEST_F(DiskFullE2eTest, DownloadWhoseUpdateCannotBeWrittenIsRememberedAsFailed) {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false;
  bool released = false;
  LoopbackServer pictures;
  pictures.server().Get("/pic.png", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    res.set_content(std::string(400, 'p'), "image/png");
  });
  pictures.start();
  const std::string url = pictures.url("/pic.png");

  Answer a = post("/mosslet", Json{{"images", {url}}});
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string id = Json::parse(a.body)["id"];
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return asked; }));
  }
  start_trouble(Trouble::DiskFull, false);
  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_for_output("[BG] \u274C Image download failed: ")) << server_->stdout_text();
  end_trouble();

  auto entry = cli_->Get(("/api/entry/" + id).c_str());
  ASSERT_TRUE(entry);
  EXPECT_EQ(Json::parse(entry->body)["body"], "![](" + url + ")");
  Answer retry = post("/retry-images", std::string());
  EXPECT_EQ(Json::parse(retry.body), Json::parse(R"({"found":1,"retrying":0,"already_failed":1})"));
  bool kept = false;
  for (const std::string& name : image_files()) kept = kept || name.find("-" + id + "-01.png") != std::string::npos;
  EXPECT_TRUE(kept);
  EXPECT_TRUE(testing::scan_log(log_).tail.empty());
}

}  // namespace
}  // namespace mosslet
