// Compaction against the real binary: captures made while the service compacts are all
// answered and kept; `mosslet compact` refuses while a service holds the folder, and a
// compaction killed at any moment leaves a note log that replays to the same live notes.
//
// MOSSLET_CRASH_ROUNDS (default 8) and MOSSLET_CRASH_SEED choose the kill rounds, as in
// the crash test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "store/compaction.h"
#include "support/log_check.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::read_file;
using testing::ServerProcess;
using testing::TempDir;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// `mosslet compact --base-dir base` as a child process, its output in files beside base.
class CompactProcess {
 public:
  // `mosslet compact --base-dir BASE`, or another command on that base directory.
  explicit CompactProcess(const fs::path& base, std::vector<std::string> command = {"compact"})
      : out_(base.parent_path() / "compact.out"), err_(base.parent_path() / "compact.err") {
    std::vector<std::string> args = {MOSSLET_BINARY, command.front(), "--base-dir", base.string()};
    args.insert(args.end(), command.begin() + 1, command.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(out_.c_str(), "w", stdout);
      FILE* err = std::freopen(err_.c_str(), "w", stderr);
      if (out == nullptr || err == nullptr) ::_exit(127);
      ::execv(MOSSLET_BINARY, argv.data());
      ::_exit(127);
    }
  }
  // The exit status (128 + n after signal n).
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int kill_and_wait() {
    ::kill(pid_, SIGKILL);
    return wait();
  }
  [[nodiscard]] std::string out() const { return read_file(out_); }
  [[nodiscard]] std::string err() const { return read_file(err_); }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
};

// A note log with many versions per note and some deletions, old and recent, written
// directly (as the benchmark's generator does, only smaller).
std::string generated_log(int notes, int versions, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string out;
  for (int v = 0; v < versions; ++v) {
    for (int n = 0; n < notes; ++n) {
      const std::string id = "note-" + std::to_string(n);
      const int64_t created = now - 400 * 86400 + n;
      const bool last = v == versions - 1;
      const bool deleted = last && n % 10 == 0;
      // Half the deletions long ago, half in the last days.
      const int64_t updated = deleted ? (n % 20 == 0 ? now - 60 * 86400 : now - 86400) + n : created + v * 1000;
      std::string body = deleted ? "" : "## Note " + std::to_string(n) + " v" + std::to_string(v) + "\n" +
                                            std::string(200 + rng() % 800, static_cast<char>('a' + n % 26)) + " 笔记";
      out += encode_record(_build_record(v == 0 ? "create" : deleted ? "delete" : "update", id, created, updated,
                                         Json(""), Json::array({"example.org"}), Json(body), deleted));
    }
  }
  return out;
}

class CompactionE2eTest : public ::testing::Test {
 protected:
  CompactionE2eTest() : base_(tmp_.path() / "base"), log_(base_ / "data" / "mosslet.jsonl") {
    fs::create_directories(log_.parent_path());
  }
  TempDir tmp_;
  fs::path base_;
  fs::path log_;
};

TEST_F(CompactionE2eTest, CapturesDuringCompactionAreAnsweredAndKept) {
  testing::write_file(log_, generated_log(2000, 10, 7));
  ServerProcess server(base_);
  auto cli = server.client();
  const auto live_before = testing::listed_by_service(*cli, false);
  ASSERT_TRUE(live_before);

  std::atomic<bool> compacted{false};
  std::atomic<int> overlapping{0};
  Clock::time_point compact_start;
  Clock::time_point compact_end;
  std::mutex mu;
  std::vector<std::string> captured;
  std::vector<std::string> failures;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_read_timeout(120);
      for (int n = 0, after = 0; after < 3; ++n) {
        if (compacted) ++after;
        const auto start = Clock::now();
        const std::string text = "during c" + std::to_string(c) + " n" + std::to_string(n);
        auto res = client.Post("/mosslet/local", Json({{"content", text}}).dump(), "application/json");
        const auto end = Clock::now();
        std::lock_guard<std::mutex> lock(mu);
        if (!res || res->status != 200) {
          failures.push_back(text + ": " + (res ? std::to_string(res->status) + " " + res->body : "no answer"));
          return;
        }
        captured.push_back(Json::parse(res->body)["id"]);
        spans.emplace_back(start, end);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the captures run first
  compact_start = Clock::now();
  auto done = cli->Post("/mosslet/compact", "{}", "application/json");
  compact_end = Clock::now();
  compacted = true;
  for (auto& t : clients) t.join();
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, 200) << done->body;
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (const auto& [start, end] : spans) overlapping += start < compact_end && end > compact_start;
  EXPECT_GT(overlapping.load(), 0) << "no capture ran while the service compacted";

  const Json answer = Json::parse(done->body);
  EXPECT_LT(answer["after_bytes"].get<int64_t>(), answer["before_bytes"].get<int64_t>());
  EXPECT_TRUE(fs::is_regular_file(log_.parent_path() / answer["archive"].get<std::string>()));

  // Every capture is in the log and listed; the notes from before list as they did; the
  // service's index is a full replay of the new log.
  const auto latest = testing::latest_by_full_replay(log_);
  for (const std::string& id : captured) EXPECT_TRUE(latest.count(id)) << id;
  const auto live_after = testing::listed_by_service(*cli, false);
  ASSERT_TRUE(live_after);
  const std::set<std::string> new_ids(captured.begin(), captured.end());
  std::vector<testing::ListedNote> old_after;
  for (const auto& n : *live_after) {
    if (!new_ids.count(n.uuid)) old_after.push_back(n);
  }
  EXPECT_EQ(old_after, *live_before);
  EXPECT_EQ(live_after->size(), live_before->size() + captured.size());
  EXPECT_EQ(*live_after, testing::listed_by_full_replay(log_, false));
  EXPECT_EQ(*testing::listed_by_service(*cli, true), testing::listed_by_full_replay(log_, true));
}

TEST_F(CompactionE2eTest, CommandRefusesWhileAServiceHoldsTheFolder) {
  testing::write_file(log_, generated_log(20, 3, 1));
  const std::string bytes = read_file(log_);
  const fs::path archive = tmp_.path() / "backup.zip";
  testing::write_file(archive, "PK");
  {
    ServerProcess server(base_);
    // Both tools that write the log refuse before reading anything else.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"compact"}, {"import", archive.string()}}) {
      CompactProcess refused(base_, command);
      EXPECT_EQ(refused.wait(), 1) << command.front();
      EXPECT_NE(refused.err().find("A Mosslet.md service is running on this folder"), std::string::npos)
          << command.front() << ": " << refused.err();
      EXPECT_EQ(read_file(log_), bytes) << command.front();
    }
    // Killed, the service leaves no lock behind.
    server.stop(SIGKILL);
  }
  CompactProcess done(base_);
  EXPECT_EQ(done.wait(), 0) << done.err();
  EXPECT_NE(done.out().find("Compacted"), std::string::npos) << done.out();
  EXPECT_LT(fs::file_size(log_), bytes.size());
}

TEST_F(CompactionE2eTest, CommandArgumentsAndMissingLog) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::string empty_base = (tmp_.path() / "empty").string();
  for (const Case& c : std::vector<Case>{{{"--bogus"}, 2}, {{"--base-dir"}, 2}, {{"--base-dir", empty_base}, 1}}) {
    std::string command = std::string(MOSSLET_BINARY) + " compact";
    for (const auto& a : c.args) command += " '" + a + "'";
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << command;
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "empty" / "data" / "mosslet.jsonl"));
}

TEST_F(CompactionE2eTest, KilledAtAnyMomentTheLogReplaysToTheSameLiveNotes) {
  const int rounds = env_int("MOSSLET_CRASH_ROUNDS", 8);
  const uint64_t seed = static_cast<uint64_t>(env_int("MOSSLET_CRASH_SEED", 20260225));
  std::cout << "compaction kill rounds " << rounds << ", seed " << seed << std::endl;
  const std::string original = generated_log(3000, 6, seed);
  testing::write_file(log_, original);
  const auto live = testing::listed_by_full_replay(log_, false);

  // One whole run gives the time over which the kills are spread, and the compacted bytes.
  const auto t0 = Clock::now();
  CompactProcess whole(base_);
  ASSERT_EQ(whole.wait(), 0) << whole.err();
  const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
  const std::string compacted = read_file(log_);
  std::cout << "one compaction took " << span_us / 1000 << " ms" << std::endl;

  std::mt19937_64 rng(seed);
  int old_seen = 0;
  int new_seen = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(log_.parent_path() / ARCHIVE_DIR_NAME);
    testing::write_file(log_, original);
    CompactProcess victim(base_);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % static_cast<uint64_t>(span_us * 6 / 5 + 1)));
    victim.kill_and_wait();

    const std::string now_bytes = read_file(log_);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(now_bytes == original || now_bytes == compacted) << "a log that is neither the old one nor the new";
    ++(now_bytes == original ? old_seen : new_seen);
    EXPECT_EQ(testing::listed_by_full_replay(log_, false), live);
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(log_.parent_path() / ARCHIVE_DIR_NAME, ec)) {
      EXPECT_EQ(read_file(item.path()), original) << item.path();
    }
  }
  std::cout << "killed before the switch " << old_seen << ", after " << new_seen << std::endl;

  // The next compaction clears what a killed one left and ends as a whole one does.
  CompactProcess after(base_);
  ASSERT_EQ(after.wait(), 0) << after.err();
  for (const auto& item : fs::directory_iterator(log_.parent_path())) {
    EXPECT_NE(item.path().filename().string().rfind(COMPACT_TEMP_PREFIX, 0), 0u) << item.path();
  }
  EXPECT_EQ(testing::listed_by_full_replay(log_, false), live);
}

}  // namespace
}  // namespace mosslet
