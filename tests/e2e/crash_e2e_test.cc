// Crash test against the real binary. Round after round, client threads capture notes
// and edit, retitle and update the notes they captured while the server is killed with
// SIGKILL at a random moment; then the server is started again on the same folder.
// Checked after every kill and every restart:
//  - every capture and change that was answered 200 is in the log with its content, and
//    the restarted service shows each note as its last answered change left it (or as a
//    change that was sent but never answered left it);
//  - the log replays: the service boots without a boot error, and its index equals a
//    fresh full replay of the file;
//  - a torn last line (a killed append, or one made on purpose between rounds) stays an
//    unusable line of its own and never swallows the record appended after it.
//
// MOSSLET_CRASH_ROUNDS (default 8) and MOSSLET_CRASH_SEED (default 20260225) choose the
// run; the seed is printed, and a failing run repeats with the same seed (the kill
// moments are seeded, the scheduling of threads is not).

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "store/note_log.h"
#include "support/log_check.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using testing::ListedNote;
using testing::read_file;
using testing::ServerProcess;
using testing::TempDir;

constexpr int CLIENTS = 4;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// A note as one client knows it: its last answered state, and the states that writes
// sent but never answered (cut off by the kill) would have given it.
struct Known {
  std::string id;
  std::string title;
  std::string content;
  int64_t updated_at = 0;
  std::vector<std::pair<std::string, std::string>> unanswered;  // (title, content)
};

// One write that was answered 200: the log must hold this record.
struct Answered {
  std::string id;
  int64_t updated_at = 0;
  std::string title;
  std::string content;
};

class CrashE2eTest : public ::testing::Test {
 protected:
  CrashE2eTest() : base_(tmp_.path() / "base"), log_(base_ / "data" / "mosslet.jsonl") {}

  // Text of one capture or edit; now and then a long one, whose write spans many pages
  // and can be cut by the kill.
  static std::string payload(std::mt19937_64& rng, const std::string& token) {
    static const char* WORDS[] = {"alpha", "beta", "笔记", "emoji 📝", "line\nbreak", "tab\there", "quote \"x\""};
    std::string text = token;
    const int words = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int i = 0; i < words; ++i) text += std::string(" ") + WORDS[rng() % std::size(WORDS)];
    if (rng() % 16 == 0) text += "\n" + std::string(std::uniform_int_distribution<int>(8000, 64000)(rng), 'L');
    return text;
  }

  // One client's work for a round: until its first request without an answer.
  void client(int round, int slot, uint64_t seed, int port) {
    std::mt19937_64 rng(seed);
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(30);
    std::vector<Known>& mine = notes_[slot];
    for (int n = 0;; ++n) {
      const std::string token = "r" + std::to_string(round) + "c" + std::to_string(slot) + "n" + std::to_string(n);
      const int pick = static_cast<int>(rng() % 100);
      if (mine.empty() || pick < 35) {
        const std::string content = payload(rng, token);
        const bool local = rng() % 2 == 0;
        Json body = {{"content", content}};
        if (!local) body["source_url"] = "https://example.org/" + token;
        auto res = cli.Post(local ? "/mosslet/local" : "/mosslet", body.dump(), "application/json");
        if (!res) return;
        if (res->status != 200) return fail(token, res->status, res->body);
        Json a = Json::parse(res->body);
        Known k{a["id"], derive_title(std::string_view(content)), content, a["created_at"], {}};
        record({k.id, k.updated_at, k.title, k.content});
        mine.push_back(std::move(k));
        continue;
      }
      Known& k = mine[rng() % mine.size()];
      std::string title = k.title;
      std::string content = k.content;
      Json body = {{"uuid", k.id}};
      const char* path;
      if (pick < 60) {
        path = "/mosslet/edit";
        content = payload(rng, token);
        body["body_markdown"] = content;
      } else if (pick < 80) {
        path = "/mosslet/title";
        title = "title " + token;
        body["title"] = title;
      } else {
        path = "/mosslet/update";
        title = "both " + token;
        content = payload(rng, token);
        body["title"] = title;
        body["body_markdown"] = content;
      }
      auto res = cli.Post(path, body.dump(), "application/json");
      if (!res) {
        k.unanswered.emplace_back(title, content);
        return;
      }
      if (res->status != 200) return fail(token, res->status, res->body);
      k.title = title;
      k.content = content;
      k.updated_at = Json::parse(res->body)["updated_at"];
      record({k.id, k.updated_at, k.title, k.content});
    }
  }

  void record(Answered a) {
    std::lock_guard<std::mutex> lock(mu_);
    answered_.push_back(std::move(a));
  }
  void fail(const std::string& token, int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    failures_.push_back(token + ": status " + std::to_string(status) + " " + body.substr(0, 200));
  }

  // The log on disk after a kill: every answered write is there with its content, and only
  // torn appends left unusable lines.
  void check_log_after_kill() {
    testing::LogScan scan = testing::scan_log(log_);
    std::map<std::pair<std::string, int64_t>, const NoteRecord*> by_key;
    for (const NoteRecord& r : scan.records) by_key[{r.id, r.updated_at}] = &r;
    for (const Answered& a : answered_) {
      auto it = by_key.find({a.id, a.updated_at});
      if (it == by_key.end()) {
        ADD_FAILURE() << "answered write missing from the log: " << a.id << " at " << a.updated_at;
        continue;
      }
      EXPECT_EQ(it->second->content, a.content) << a.id;
      EXPECT_EQ(it->second->title, a.title) << a.id;
    }
    if (!scan.tail.empty()) ++torn_by_kill_;
    EXPECT_LE(scan.unusable, torn_by_kill_ + torn_on_purpose_);
    // The indexer reads the same file without a fatal error.
    MossletIndexer indexer(log_);
    EXPECT_NO_THROW(indexer._build_index());
    EXPECT_EQ(indexer.skipped_lines(), scan.unusable + (scan.tail.empty() ? 0 : 1));
  }

  // The restarted service: it booted cleanly, shows every note its owner knows as the
  // last answered write (or an unanswered one) left it, and its index is a full replay.
  void check_service_after_restart(ServerProcess& server) {
    EXPECT_EQ(server.stdout_text().find("[BOOT ERROR]"), std::string::npos) << server.stdout_text();
    auto cli = server.client();
    for (auto& mine : notes_) {
      for (Known& k : mine) {
        auto res = cli->Get(("/api/entry/" + k.id).c_str());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        Json e = Json::parse(res->body);
        const std::pair<std::string, std::string> shown{e["title"].get<std::string>(),
                                                        e["body"].get<std::string>()};
        bool matches = shown == std::make_pair(k.title, k.content);
        for (const auto& u : k.unanswered) matches = matches || shown == u;
        EXPECT_TRUE(matches) << k.id << " shows title " << shown.first;
        // From here on the note is what the service shows.
        k.title = shown.first;
        k.content = shown.second;
        k.updated_at = e["updated_at_unix"].get<int64_t>();
        k.unanswered.clear();
      }
    }
    EXPECT_EQ(testing::listed_by_service(*cli, false), testing::listed_by_full_replay(log_, false));
    EXPECT_EQ(testing::listed_by_service(*cli, true), testing::listed_by_full_replay(log_, true));
  }

  // Leaves the first half of a record at the end of the log, as an append cut short does.
  void tear_last_line(int round) {
    const std::string id = "019c0000-0000-7000-8000-0000000000" + std::to_string(10 + round);
    const std::string line = encode_record(_build_record("create", id, 1700000000, 1700000000, "torn",
                                                         Json::array(), "torn on purpose", false));
    testing::append_file(log_, line.substr(0, line.size() / 2));
    ++torn_on_purpose_;
    torn_ids_.insert(id);
  }

  // With a torn last line in the log, the next capture is read back as its own record.
  void check_next_record_after_torn_line(ServerProcess& server) {
    auto res = server.client()->Post("/mosslet/local", R"({"content":"after the torn line"})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string id = Json::parse(res->body)["id"];
    testing::LogScan scan = testing::scan_log(log_);
    ASSERT_FALSE(scan.records.empty());
    EXPECT_EQ(scan.records.back().id, id);
    EXPECT_EQ(scan.records.back().content, "after the torn line");
    EXPECT_TRUE(scan.tail.empty());
    auto entry = server.client()->Get(("/api/entry/" + id).c_str());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, 200) << entry->body;
  }

  TempDir tmp_;
  fs::path base_;
  fs::path log_;
  std::vector<Known> notes_[CLIENTS];
  std::mutex mu_;
  std::vector<Answered> answered_;
  std::vector<std::string> failures_;
  size_t torn_by_kill_ = 0;
  size_t torn_on_purpose_ = 0;
  std::set<std::string> torn_ids_;
};

TEST_F(CrashE2eTest, AnsweredWritesSurviveKillsAndTheLogReplays) {
  const int rounds = env_int("MOSSLET_CRASH_ROUNDS", 8);
  const uint64_t seed = static_cast<uint64_t>(env_int("MOSSLET_CRASH_SEED", 20260225));
  std::cout << "[crash test] seed " << seed << ", " << rounds << " rounds" << std::endl;
  std::mt19937_64 rng(seed);

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    ServerProcess server(base_);
    check_service_after_restart(server);
    if (HasFatalFailure()) return;
    if (round > 0 && round % 2 == 0) check_next_record_after_torn_line(server);

    std::vector<std::thread> clients;
    for (int slot = 0; slot < CLIENTS; ++slot) {
      clients.emplace_back([this, round, slot, seed = rng(), port = server.port()] { client(round, slot, seed, port); });
    }
    const int moment_ms = std::uniform_int_distribution<int>(50, 900)(rng);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms));
    EXPECT_EQ(server.stop(SIGKILL), 128 + SIGKILL);
    for (auto& t : clients) t.join();
    ASSERT_TRUE(failures_.empty()) << failures_.front();

    check_log_after_kill();
    // Every other round leaves a torn line behind for the next start to meet.
    if (round % 2 == 1) {
      const std::string text = read_file(log_);
      if (!text.empty() && text.back() == '\n') tear_last_line(round);
    }
  }

  ServerProcess server(base_);
  check_service_after_restart(server);
  for (const std::string& id : torn_ids_) {
    auto res = server.client()->Get(("/api/entry/" + id).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << "a torn line became note " << id;
  }
  std::cout << "[crash test] " << answered_.size() << " answered writes checked; torn lines: "
            << torn_by_kill_ << " by a kill, " << torn_on_purpose_ << " on purpose" << std::endl;
}

}  // namespace
}  // namespace mosslet
