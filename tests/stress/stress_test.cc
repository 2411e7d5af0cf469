// Concurrency stress against the real binary: captures, edits, retitles, updates,
// deletions, restores of earlier versions, written and generated summaries (fake
// provider) and background picture downloads (fake picture server) on the same few notes
// from several threads at once.
//
// Afterwards, from the log alone:
//  - every note's updated_at rises strictly from record to record;
//  - each update record differs from the one before it by one request's change only, so
//    no writer built on a state another writer had replaced (values are tagged with the
//    kind of request and a token, so a change can be told from a revert);
//  - only a restore follows a tombstone;
//  - every answered change is in the log as answered (no update lost);
// and from the service: its index equals a fresh full replay, every stored picture holds
// the bytes of its address, and it exits cleanly. Built with ThreadSanitizer (stage
// 50-tsan) the same run fails on any data race in the server, which then halts.
//
// MOSSLET_STRESS_OPS (default 60) sets the requests per client thread.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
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
using testing::LoopbackServer;
using testing::read_file;
using testing::ServerProcess;
using testing::TempDir;

constexpr int CLIENTS = 6;
constexpr int SEED_NOTES = 4;
constexpr const char* GENERATED = "generated summary";

// The bytes served for picture n; every seventh address answers 404.
std::string picture_bytes(int n) { return "PICTURE-" + std::to_string(n) + "-" + std::string(300, 'p'); }

// A change the service answered 200: the log must hold a record of `id` at `updated_at`
// whose `field` is `value`.
struct Answered {
  std::string id;
  int64_t updated_at;
  std::string field;
  std::string value;
};

class StressTest : public ::testing::Test {
 protected:
  StressTest() : base_(tmp_.path() / "base"), log_(base_ / "data" / "mosslet.jsonl"),
                 images_(base_ / "data" / "mosslet") {
    pictures_.server().Get(R"(/pic/(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
      const int n = std::stoi(req.matches[1].str());
      if (n % 7 == 0) {
        res.status = 404;
        return;
      }
      res.set_content(picture_bytes(n), "image/png");
    });
    pictures_.start();
    provider_.answer(FakeProvider::summary(GENERATED));
    server_ = std::make_unique<ServerProcess>(base_, ServerProcess::Options{{}, {{"TZ", "UTC"}}, true, {}});
  }

  // A note of the shared pool, now and then one of the first few, so that requests meet.
  std::pair<std::string, std::string> pick(std::mt19937_64& rng) {
    std::lock_guard<std::mutex> lock(mu_);
    const size_t n = rng() % 2 == 0 ? std::min<size_t>(SEED_NOTES, pool_.size()) : pool_.size();
    const std::string& id = pool_[rng() % n];
    auto it = picture_of_.find(id);
    return {id, it == picture_of_.end() ? std::string() : it->second};
  }

  void add_note(const std::string& id, const std::string& picture_url) {
    std::lock_guard<std::mutex> lock(mu_);
    pool_.push_back(id);
    if (!picture_url.empty()) picture_of_[id] = picture_url;
  }

  void answered(Answered a) {
    std::lock_guard<std::mutex> lock(mu_);
    answered_.push_back(std::move(a));
  }

  void problem(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    problems_.push_back(what);
  }

  // One client: a seeded mix of every kind of request.
  void client(int slot, int ops) {
    std::mt19937_64 rng(1000 + slot);
    auto cli = server_->client();
    for (int i = 0; i < ops; ++i) {
      const std::string token = "c" + std::to_string(slot) + "n" + std::to_string(i);
      const int roll = static_cast<int>(rng() % 100);
      auto post = [&](const char* path, const Json& body) -> std::optional<Json> {
        auto res = cli->Post(path, body.dump(), "application/json");
        if (!res) {
          problem(std::string(path) + " " + token + ": no answer");
          return std::nullopt;
        }
        Json answer = Json::parse(res->body, nullptr, false);
        if (res->status == 410) return std::nullopt;  // the note was deleted meanwhile
        if (res->status != 200) {
          problem(std::string(path) + " " + token + ": status " + std::to_string(res->status) + " " + res->body);
          return std::nullopt;
        }
        return answer;
      };

      if (roll < 10) {
        if (auto a = post("/mosslet/local", {{"content", "cap " + token}})) add_note((*a)["id"], "");
      } else if (roll < 22) {
        const int n = ++picture_counter_;
        const std::string url = pictures_.url("/pic/" + std::to_string(n) + ".png");
        if (auto a = post("/mosslet", {{"images", {url}}, {"source_url", "https://site.example/" + token}})) {
          add_note((*a)["id"], url);
          ++downloads_expected_;
        }
      } else if (roll < 26) {
        auto res = cli->Post("/retry-images", "", "application/json");
        if (!res || res->status != 200) {
          problem("retry " + token);
        } else {
          downloads_expected_ += Json::parse(res->body)["retrying"].get<int>();
        }
      } else if (roll < 31) {
        auto [id, url] = pick(rng);
        post("/mosslet/delete", {{"uuid", id}});
      } else if (roll < 36) {
        auto [id, url] = pick(rng);
        auto res = cli->Get(("/api/entry/" + id).c_str());
        if (!res || (res->status != 200 && res->status != 410)) problem("entry " + token);
        res = cli->Get("/api/entries?limit=20");
        if (!res || res->status != 200) problem("entries " + token);
      } else {
        auto [id, url] = pick(rng);
        const std::string picture = url.empty() ? "" : "\n![](" + url + ")";
        if (roll < 56) {
          const std::string body = "e " + token + picture;
          if (auto a = post("/mosslet/edit", {{"uuid", id}, {"body_markdown", body}})) {
            answered({id, (*a)["updated_at"], "content", body});
          }
        } else if (roll < 68) {
          const std::string title = "t " + token;
          if (auto a = post("/mosslet/title", {{"uuid", id}, {"title", title}})) {
            answered({id, (*a)["updated_at"], "title", title});
          }
        } else if (roll < 76) {
          const std::string summary = "s " + token;
          if (auto a = post("/mosslet/ai-summary", {{"uuid", id}, {"ai_summary", summary}})) {
            answered({id, (*a)["updated_at"], "ai_summary", summary});
          }
        } else if (roll < 84) {
          if (auto a = post("/mosslet/ai-summary/generate",
                            {{"uuid", id}, {"api_key", "sk-stress"}, {"base_url", provider_.base_url()}})) {
            answered({id, (*a)["updated_at"], "ai_summary", GENERATED});
          }
        } else if (roll < 92) {
          // Back to an earlier version (a deleted note comes back too).
          auto history = cli->Get(("/api/entry/" + id + "/history").c_str());
          if (!history || history->status != 200) {
            problem("history " + token);
            continue;
          }
          std::vector<std::string> versions;
          const Json listed = Json::parse(history->body);
          for (const Json& v : listed["versions"]) {
            if (!v["deleted"].get<bool>()) versions.push_back(v["version"]);
          }
          if (versions.empty()) continue;
          if (auto a = post("/mosslet/restore", {{"uuid", id}, {"version", versions[rng() % versions.size()]}})) {
            answered({id, (*a)["updated_at"], "title", (*a)["title"]});
            answered({id, (*a)["updated_at"], "content", (*a)["body"]});
            answered({id, (*a)["updated_at"], "ai_summary", (*a)["ai_summary"]});
          }
        } else {
          const std::string tagged = "u " + token;
          if (auto a = post("/mosslet/update", {{"uuid", id}, {"title", tagged}, {"body_markdown", tagged + picture},
                                                {"ai_summary", tagged}})) {
            answered({id, (*a)["updated_at"], "title", tagged});
            answered({id, (*a)["updated_at"], "content", tagged + picture});
            answered({id, (*a)["updated_at"], "ai_summary", tagged});
          }
        }
      }
    }
  }

  // The "[BG] ..." outcome lines the server printed so far, one per download task.
  size_t download_outcomes() const {
    size_t n = 0;
    for (const std::string& line : testing::split_lines(server_->stdout_text())) {
      if (line.rfind("[BG] ", 0) == 0 && line.find("图片序号超过") == std::string::npos) ++n;
    }
    return n;
  }

  TempDir tmp_;
  fs::path base_, log_, images_;
  LoopbackServer pictures_;
  FakeProvider provider_;
  std::unique_ptr<ServerProcess> server_;

  std::mutex mu_;
  std::vector<std::string> pool_;
  std::map<std::string, std::string> picture_of_;
  std::vector<Answered> answered_;
  std::vector<std::string> problems_;
  std::atomic<int> picture_counter_{0};
  std::atomic<int> downloads_expected_{0};
};

// Which request made a value: its kind and token ("t c1n4" -> {"t", "c1n4"}).
std::pair<std::string, std::string> tag_of(const std::string& value) {
  if (value == GENERATED) return {"generate", ""};
  size_t space = value.find(' ');
  if (space == std::string::npos) return {"?", value};
  size_t end = value.find_first_of(" \n", space + 1);
  return {value.substr(0, space), value.substr(space + 1, end == std::string::npos ? end : end - space - 1)};
}

// True when `after` is `before` with one remote picture reference made local.
bool is_picture_swap(const std::string& before, const std::string& after) {
  size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  const std::string was = before.substr(head, before.size() - head - tail);
  const std::string now = after.substr(head, after.size() - head - tail);
  return head >= 4 && before.compare(head - 4, 4, "![](") == 0 && was.rfind("http", 0) == 0 &&
         now.rfind("images/", 0) == 0 && now.find('/', 7) == std::string::npos;
}

// Checks one note's records, in log order; returns a description of the first fault.
std::string check_note_history(const std::vector<const NoteRecord*>& history) {
  const NoteRecord& first = *history.front();
  if (first.type != "create") return "first record is " + first.type;
  for (size_t i = 1; i < history.size(); ++i) {
    const NoteRecord& prev = *history[i - 1];
    const NoteRecord& cur = *history[i];
    const std::string at = " at record " + std::to_string(i) + " (" + std::to_string(cur.updated_at) + ")";
    if (cur.updated_at <= prev.updated_at) return "updated_at does not rise" + at;
    if (cur.created_at != first.created_at) return "created_at changed" + at;
    // A restore: every field as in an earlier record that is no tombstone. It alone may
    // follow a tombstone.
    bool restore = cur.type == "update" && !cur.deleted;
    if (restore) {
      restore = false;
      for (size_t k = 0; k < i && !restore; ++k) {
        const NoteRecord& old = *history[k];
        restore = !old.deleted && old.title == cur.title && old.content == cur.content &&
                  old.ai_summary == cur.ai_summary && old.source == cur.source &&
                  old.content_type == cur.content_type && old.origin_url == cur.origin_url;
      }
    }
    if (prev.deleted && !restore) return "a record other than a restore follows the tombstone" + at;
    if (restore) continue;
    if (cur.type == "delete") {
      if (!cur.deleted || !cur.title.empty() || !cur.content.empty() || !cur.ai_summary.empty() || !cur.source.empty()) {
        return "tombstone keeps note fields" + at;
      }
      continue;
    }
    if (cur.type != "update" || cur.deleted) return "unexpected record kind " + cur.type + at;
    if (cur.source != prev.source) return "sources changed" + at;
    // Every changed field must come from one and the same request.
    std::set<std::pair<std::string, std::string>> makers;
    if (cur.title != prev.title) {
      auto tag = tag_of(cur.title);
      if (tag.first != "t" && tag.first != "u") return "title changed by " + tag.first + at;
      makers.insert(tag);
    }
    if (cur.ai_summary != prev.ai_summary) {
      auto tag = tag_of(cur.ai_summary);
      if (tag.first != "s" && tag.first != "u" && tag.first != "generate") return "summary changed by " + tag.first + at;
      makers.insert(tag);
    }
    if (cur.content != prev.content) {
      if (is_picture_swap(prev.content, cur.content)) {
        makers.insert({"download", ""});
      } else {
        auto tag = tag_of(cur.content);
        if (tag.first != "e" && tag.first != "u") return "content changed by " + tag.first + ": " + cur.content + at;
        makers.insert(tag);
      }
    }
    if (makers.size() > 1) {
      std::string list;
      for (const auto& [kind, token] : makers) list += " " + kind + ":" + token;
      return "one record carries the changes of several requests (a write built on a replaced state):" + list + at;
    }
  }
  return {};
}

TEST_F(StressTest, ConcurrentWritersOnTheSameNotesLoseNothing) {
  const char* env_ops = std::getenv("MOSSLET_STRESS_OPS");
  const int ops = env_ops != nullptr && *env_ops != '\0' ? std::atoi(env_ops) : 60;
  {
    auto cli = server_->client();
    for (int i = 0; i < SEED_NOTES; ++i) {
      const int n = ++picture_counter_;
      const std::string url = pictures_.url("/pic/" + std::to_string(n) + ".png");
      auto res = cli->Post("/mosslet", Json{{"images", {url}}}.dump(), "application/json");
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200) << res->body;
      add_note(Json::parse(res->body)["id"], url);
      ++downloads_expected_;
    }
  }

  std::vector<std::thread> clients;
  for (int slot = 0; slot < CLIENTS; ++slot) clients.emplace_back([this, slot, ops] { client(slot, ops); });
  for (auto& t : clients) t.join();
  for (const std::string& p : problems_) ADD_FAILURE() << p;

  // Let the downloads finish: one outcome line each.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (download_outcomes() < static_cast<size_t>(downloads_expected_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(download_outcomes(), static_cast<size_t>(downloads_expected_)) << server_->stdout_text();

  // The log: per-note histories.
  testing::LogScan scan = testing::scan_log(log_);
  EXPECT_EQ(scan.unusable, 0u);
  EXPECT_TRUE(scan.tail.empty());
  std::map<std::string, std::vector<const NoteRecord*>> histories;
  std::map<std::pair<std::string, int64_t>, const NoteRecord*> by_key;
  for (const NoteRecord& r : scan.records) {
    histories[r.id].push_back(&r);
    by_key[{r.id, r.updated_at}] = &r;
  }
  size_t updates = 0;
  for (const auto& [id, history] : histories) {
    updates += history.size() - 1;
    const std::string fault = check_note_history(history);
    EXPECT_TRUE(fault.empty()) << id << ": " << fault;
  }
  // No answered change is missing.
  for (const Answered& a : answered_) {
    auto it = by_key.find({a.id, a.updated_at});
    if (it == by_key.end()) {
      ADD_FAILURE() << "answered change missing: " << a.id << " at " << a.updated_at;
      continue;
    }
    const Json rec = it->second->to_json();
    EXPECT_EQ(rec[a.field], a.value) << a.id << " at " << a.updated_at;
  }

  // Every picture stored for a note holds the bytes of the address it replaced.
  std::regex local_ref(R"(!\[\]\(images/([^)]+)\))");
  size_t swapped = 0;
  for (const auto& [id, history] : histories) {
    for (size_t i = 1; i < history.size(); ++i) {
      if (!is_picture_swap(history[i - 1]->content, history[i]->content)) continue;
      ++swapped;
      std::smatch was;
      std::smatch now;
      std::regex remote(R"(/pic/(\d+)\.png\))");
      ASSERT_TRUE(std::regex_search(history[i - 1]->content, was, remote));
      ASSERT_TRUE(std::regex_search(history[i]->content, now, local_ref));
      EXPECT_EQ(read_file(images_ / now[1].str()), picture_bytes(std::stoi(was[1].str())));
    }
  }
  for (const auto& e : fs::directory_iterator(images_)) {
    EXPECT_NE(e.path().filename().string().rfind(".download-", 0), 0u) << "unfinished download left behind";
  }

  // The service's index is a fresh replay of the log.
  auto cli = server_->client();
  EXPECT_EQ(testing::listed_by_service(*cli, false), testing::listed_by_full_replay(log_, false));
  EXPECT_EQ(testing::listed_by_service(*cli, true), testing::listed_by_full_replay(log_, true));
  for (const auto& [id, latest] : testing::latest_by_full_replay(log_)) {
    if (latest.deleted) continue;
    auto res = cli->Get(("/api/entry/" + id).c_str());
    ASSERT_TRUE(res);
    Json e = Json::parse(res->body);
    EXPECT_EQ(e["body"], latest.content) << id;
    EXPECT_EQ(e["ai_summary"], latest.ai_summary) << id;
  }

  // A clean exit, and not a word from a sanitizer. Under ThreadSanitizer a signal handler
  // runs only once its thread passes an intercepted call, and the thread that takes the
  // signal may sit in accept(); one connection after the signal lets it through.
  ::kill(server_->pid(), SIGTERM);
  {
    httplib::Client poke("127.0.0.1", server_->port());
    poke.set_connection_timeout(1);
    poke.Get("/health");
  }
  EXPECT_EQ(server_->stop(SIGTERM), 0);
  const std::string err = server_->stderr_text();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  std::cout << "[stress test] " << CLIENTS << " clients x " << ops << " requests; " << scan.records.size()
            << " records, " << updates << " updates, " << downloads_expected_ << " downloads, " << swapped
            << " picture swaps" << std::endl;
}

}  // namespace
}  // namespace mosslet
