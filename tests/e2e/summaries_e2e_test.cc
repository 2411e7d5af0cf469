// The summary endpoints against a running `mosslet serve` and a fake provider.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "store/note_log.h"
#include "support/fake_provider.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::FakeProvider;
using testing::ServerProcess;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Runs the summary endpoints through real HTTP: a server process works on a temporary folder, and
// a fake provider stands in for the AI service. The fixture writes a log with one note before any
// server exists; a test then calls start(), sets the provider's next answer, and posts requests.
// Checks look at both ends, the server's answer and what the provider received, and often at the
// log file as well. start() has to come before post(), which uses the server without checking that
// there is one.
constexpr const char* NOTE_ID = "019c9542-bde3-7a41-9c2e-5b7d3f60a8e1";

// Status 0 stands for "no HTTP response at all", so a lost connection shows up as a status
// mismatch in the calling test.
struct Answer {
  int status = 0;
  Json body;
};

class SummariesE2eTest : public ::testing::Test {
 protected:
  // The log must be on disk before start() launches the server on the same folder. base_ is built
  // from tmp_, so tmp_ has to stay declared ahead of it.
  SummariesE2eTest() : base_(tmp_.path() / "base") {
    write_file(base_ / "data" / "mosslet.jsonl",
               encode_record(_build_record("create", NOTE_ID, 1700000000, 1700000000, "Trip notes",
                                           Json::array(), "Pack the tent", false)));
  }

  // A server whose environment sets the three variables (blank ones count as unset).
  void start(const std::string& key, const std::string& base_url, const std::string& model,
             const std::vector<std::pair<std::string, std::string>>& more_env = {}) {
    ServerProcess::Options options;
    options.env = {{"MOSSLET_PRO_DEEPSEEK_API_KEY", key},
                   {"MOSSLET_PRO_DEEPSEEK_BASE_URL", base_url},
                   {"MOSSLET_PRO_DEEPSEEK_MODEL", model}};
    options.env.insert(options.env.end(), more_env.begin(), more_env.end());
    server_ = std::make_unique<ServerProcess>(base_, options);
  }

  Answer post(const std::string& path, const Json& body) {
    auto res = server_->client()->Post(path.c_str(), body.dump(), "application/json");
    if (!res) return Answer{};
    // A body that is not JSON throws here and fails the test, so endpoints with other answers need
    // the raw client.
    return Answer{res->status, Json::parse(res->body)};
  }

  // Takes the second entry of the chat request's messages, which carries the filled-in prompt
  // template.
  std::string user_message(const FakeProvider::Received& r) {
    return Json::parse(r.body)["messages"][1]["content"].get<std::string>();
  }

  // Members are destroyed in reverse order: the server goes first, then the provider it talks to,
  // and the folder it works in last.
  TempDir tmp_;
  fs::path base_;
  FakeProvider provider_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(SummariesE2eTest, ServerSideKeyComesFromEnvironmentAndEnvFiles) {
  // Both files set key and model to different values, so the value that reaches the provider tells
  // which source won: data/.env over this one for the key, the environment over both for the
  // model.
  write_file(base_ / ".env", "MOSSLET_PRO_DEEPSEEK_API_KEY=sk-base-file\nMOSSLET_PRO_DEEPSEEK_MODEL=base-model\n");
  write_file(base_ / "data" / ".env",
             "export MOSSLET_PRO_DEEPSEEK_API_KEY=\"sk-data-file\"\nMOSSLET_PRO_DEEPSEEK_MODEL=data-model\n");
  // The blank key falls through to the files. The extra slash checks the joining of address and
  // path: the provider must see "/chat/completions", not "//chat/completions".
  start("   ", provider_.base_url() + "/", "env-model");
  provider_.answer(FakeProvider::summary("Tent packed."));

  // With the server's key the request's provider, address and model are not used; its
  // template is.
  Answer a = post("/mosslet/ai-summary/generate",
                  {{"uuid", NOTE_ID}, {"provider", "other"}, {"base_url", "http://127.0.0.1:1"},
                   {"model", "ignored"}, {"prompt_template", "Only {{content}}"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["ai_summary"], "Tent packed.");
  auto got = provider_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/chat/completions");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer sk-data-file");
  EXPECT_EQ(Json::parse(got[0].body)["model"], "env-model");
  // The template has no {{title}}, so the title is appended under its own heading after the
  // filled-in content.
  EXPECT_EQ(user_message(got[0]), "Only Pack the tent\n\n标题：\nTrip notes");

  // The files were read once; a change needs a restart.
  write_file(base_ / "data" / ".env", "MOSSLET_PRO_DEEPSEEK_API_KEY=sk-changed\n");
  // The provider's error text repeats the key; the answer must show *** in its place.
  provider_.answer({401, R"({"error":{"message":"Key sk-data-file is not valid"}})"});
  a = post("/mosslet/ai-summary/generate", {{"uuid", NOTE_ID}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body.dump(),
            Json({{"ok", false}, {"error", "ai_request_failed"}, {"message", "Key *** is not valid"}}).dump());
  got = provider_.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].header("Authorization"), "Bearer sk-data-file");

  // Stopped before the texts are collected, so that no later output can escape the search.
  server_->stop();
  for (const std::string& text : {server_->stdout_text(), server_->stderr_text(),
                                  read_file(base_ / "data" / "mosslet.jsonl")}) {
    EXPECT_EQ(text.find("sk-data-file"), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-base-file"), std::string::npos) << text;
  }
}

TEST_F(SummariesE2eTest, WithoutAnyKeyGenerateAnswers503AfterTheNoteCheck) {
  start("  ", "", "");
  // No key is set here either, so 404 instead of 503 shows that the note is looked up first.
  Answer a = post("/mosslet/ai-summary/generate", {{"uuid", "no-such-note"}});
  EXPECT_EQ(a.status, 404) << a.body;
  a = post("/mosslet/ai-summary/generate", {{"uuid", NOTE_ID}, {"api_key", "   "}});
  EXPECT_EQ(a.status, 503) << a.body;
  EXPECT_EQ(a.body["ok"], false);
  EXPECT_EQ(a.body["error"], "pro_ai_not_configured");
  EXPECT_NE(a.body.value("message", "").find("server-side AI key"), std::string::npos) << a.body;
  // A written summary needs no key.
  a = post("/mosslet/ai-summary", {{"uuid", NOTE_ID}, {"ai_summary", "By hand"}});
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(provider_.received().empty());
}

// The settings dialog's trial run: the request's settings, or the server's key, on the
// request's text; the answer carries the summary or the provider's error, and the note log
// is never written.
TEST_F(SummariesE2eTest, TrialSummaryUsesTheRequestSettingsAndStoresNothing) {
  start("", "", "");
  // Read after the server is started, so the comparison at the end covers only what the requests
  // do.
  const std::string log_before = read_file(base_ / "data" / "mosslet.jsonl");
  provider_.answer(FakeProvider::summary("  Hike on Saturday.  "));
  Answer a = post("/mosslet/ai-summary/test", {{"title", "Weekend"}, {"content", "Hike at 8."},
                                                {"api_key", "sk-client"}, {"base_url", provider_.base_url()},
                                                {"model", "m1"}, {"prompt_template", "T {{title}} C {{content}}"}});
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, Json::parse(R"({"ok": true, "ai_summary": "Hike on Saturday."})"));
  ASSERT_EQ(provider_.received().size(), 1u);
  EXPECT_EQ(provider_.received()[0].header("Authorization"), "Bearer sk-client");
  EXPECT_EQ(Json::parse(provider_.received()[0].body)["model"], "m1");
  // Both placeholders are in the template, so nothing is appended, unlike a template without
  // {{title}}.
  EXPECT_EQ(user_message(provider_.received()[0]), "T Weekend C Hike at 8.");

  struct Case {
    FakeProvider::Answer provider_answer;
    Json request;
    int status;
    std::string error;
    // Empty means the message is not compared.
    std::string message;
  };
  const Case cases[] = {
      {FakeProvider::Answer{401, R"({"error": {"message": "bad key"}})"},
       {{"content", "x"}, {"api_key", "sk-wrong"}, {"base_url", provider_.base_url()}}, 400, "ai_request_failed", "bad key"},
      {FakeProvider::summary("unused"), {{"content", "x"}}, 503, "pro_ai_not_configured", ""},
  };
  for (const Case& c : cases) {
    provider_.answer(c.provider_answer);
    Answer failed = post("/mosslet/ai-summary/test", c.request);
    EXPECT_EQ(failed.status, c.status) << failed.body;
    EXPECT_EQ(failed.body["error"], c.error) << failed.body;
    if (!c.message.empty()) {
      EXPECT_EQ(failed.body["message"], c.message) << failed.body;
    }
  }
  // Sent through the client directly, because post() would turn the text into a valid JSON string.
  auto raw = server_->client()->Post("/mosslet/ai-summary/test", "not json", "application/json");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 400);
  EXPECT_EQ(read_file(base_ / "data" / "mosslet.jsonl"), log_before);
}

// While the provider takes its time every other request is answered at once, writes to
// the same note included.
TEST_F(SummariesE2eTest, SlowProviderDoesNotHoldUpOtherRequests) {
  start("", "", "");
  // Held before the request goes out, so the answer cannot arrive before release().
  provider_.hold();
  provider_.answer(FakeProvider::summary("Generated"));
  auto pending = std::async(std::launch::async, [&] {
    return post("/mosslet/ai-summary/generate",
                {{"uuid", NOTE_ID}, {"api_key", "sk-client"}, {"base_url", provider_.base_url()}});
  });
  // Without this wait the timed requests could finish before the generate call reaches the
  // provider, and the test would prove nothing.
  ASSERT_TRUE(provider_.wait_for_requests(1));

  const auto start = std::chrono::steady_clock::now();
  auto health = server_->client()->Get("/health");
  Answer manual = post("/mosslet/ai-summary", {{"uuid", NOTE_ID}, {"ai_summary", "By hand"}});
  const auto took = std::chrono::steady_clock::now() - start;
  // Released ahead of the ASSERT lines: a fatal one returns from the test, and the future's
  // destructor then waits for the pending post.
  provider_.release();

  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(manual.status, 200) << manual.body;
  EXPECT_LT(took, std::chrono::seconds(5));

  Answer generated = pending.get();
  ASSERT_EQ(generated.status, 200) << generated.body;
  EXPECT_EQ(generated.body["ai_summary"], "Generated");
  // The generated summary is stored after the manual one, so its time must be strictly later,
  // however close the two writes are.
  EXPECT_GT(generated.body["updated_at"].get<int64_t>(), manual.body["updated_at"].get<int64_t>());
}

// The limits shortened through the test variables: an answer that trickles in (one byte
// every 1.5 s against a 3 s wait, below one byte per second on average) completes, a
// silent provider is cut off.
TEST_F(SummariesE2eTest, WaitForDataCountsFromTheLastByte) {
  start("sk-server", provider_.base_url(), "", {{"MOSSLET_TEST_AI_WAIT_MS", "3000"}});
  FakeProvider::Answer slow = FakeProvider::summary("Slow but steady.");
  // Seven steps of 1.5 s take about 10.5 s, well past the 3 s limit, so a limit counted from the
  // start of the request would fail here.
  slow.trickle_bytes = 7;
  slow.trickle_every = std::chrono::milliseconds(1500);
  provider_.answer(slow);
  Answer a = post("/mosslet/ai-summary/generate", {{"uuid", NOTE_ID}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body["ai_summary"], "Slow but steady.");

  provider_.hold();
  const auto start = std::chrono::steady_clock::now();
  a = post("/mosslet/ai-summary/generate", {{"uuid", NOTE_ID}});
  // Leaves room for one 3 s wait but not for a second one, as a retry would need.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.body["error"], "ai_request_failed");
  EXPECT_EQ(a.body["message"], "DeepSeek request failed: no data for 3000 ms");
}

TEST_F(SummariesE2eTest, GenerateIsBoundedAndRefusesUnsafeAddresses) {
  start("", "", "", {{"MOSSLET_TEST_AI_TOTAL_MS", "1500"}});
  const std::string log_before = read_file(base_ / "data" / "mosslet.jsonl");
  FakeProvider::Answer endless = FakeProvider::summary("Never done.");
  // Thirty steps of 300 ms would take about 9 s. Data keeps coming in, so it is the 1.5 s total
  // limit that has to end the call.
  endless.trickle_bytes = 30;
  endless.trickle_every = std::chrono::milliseconds(300);
  provider_.answer(endless);
  const auto start = std::chrono::steady_clock::now();
  Answer a = post("/mosslet/ai-summary/generate",
                  {{"uuid", NOTE_ID}, {"api_key", "sk-client"}, {"base_url", provider_.base_url()}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(a.body["error"], "ai_request_failed");
  // One request means the cut-off call was not repeated; the same count is the baseline for the
  // refusals below.
  ASSERT_EQ(provider_.received().size(), 1u);

  // No scheme, or a key over plain http to another machine: refused before anything is sent.
  const std::string port = std::to_string(provider_.port());
  // The first two addresses carry the provider's own port, so a request let through could show up
  // in its count. The explicit std::string gives the braced list a single element type.
  for (const std::string& base : {"127.0.0.1:" + port, "http://0.0.0.0:" + port, std::string("api.example.com")}) {
    a = post("/mosslet/ai-summary/generate", {{"uuid", NOTE_ID}, {"api_key", "sk-client"}, {"base_url", base}});
    EXPECT_EQ(a.status, 400) << base << a.body;
    EXPECT_EQ(a.body["error"], "ai_request_failed") << base;
    // Only the prefix is compared, since the reason after it may differ between addresses.
    EXPECT_TRUE(a.body.value("message", "").starts_with("DeepSeek request failed: ")) << a.body;
  }
  EXPECT_EQ(provider_.received().size(), 1u);
  // Neither the cut-off call nor the refused ones may leave a record.
  EXPECT_EQ(read_file(base_ / "data" / "mosslet.jsonl"), log_before);
}

}  // namespace
}  // namespace mosslet
