/*
 * Drives the menu-bar controller by choosing menu entries as a user would, then checks titles,
 * alerts, opened links, preference files and the service runs that were made. The fixture holds
 * settings, temporary folders and fakes; a test adjusts them before start(), because the
 * controller takes its own copy of the settings and starts a run in its constructor. The test
 * thread plays the UI thread: it waits on flags of FakeServers for what a run's thread does, and
 * calls run_posted() for what a run sends to the UI thread. Two further tests use the real service
 * on a loopback port, and the rest check QR codes, the port override and label texts.
 */
#include "shell/menu_bar_app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "service/access/lan_access.h"
#include "service/http/service.h"
#include "shell/autostart.h"
#include "shell/fake_toolkit.h"
#include "shell/pairing.h"
#include "support/test_support.h"

namespace mosslet {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Service runs that serve nothing: each records its host and port and blocks in serve()
// until asked to exit. A run can be told to fail, or to ignore the exit request until
// released (a run that outlives the stop's wait).
class FakeServers {
 public:
  // The record of one run, kept apart from the FakeRun it describes, so a test can still read
  // ended and destroyed after the run object is gone.
  struct Run {
    std::string host;
    int port = 0;
    // True only while serve() blocks; a run that fails or cannot listen never sets it.
    bool serving = false;
    bool exit_requested = false;
    // Set on every way out of serve(), a thrown failure included.
    bool ended = false;
    bool destroyed = false;  // the controller let go of it
  };

  // The returned function keeps a plain pointer to this object. The failure settings are copied
  // into the run as it is made, so changing them later affects later runs only.
  ServerFactory factory() {
    return [this](const std::string& host, int port) -> std::unique_ptr<ServerRun> {
      std::lock_guard lock(mu_);
      // Growing the vector may move its elements, so a run is named by its index and not by
      // address. The first run gets 1 - 1 = 0.
      runs_.push_back(Run{host, port});
      return std::make_unique<FakeRun>(this, runs_.size() - 1, fail_with_, listen_error_,
                                       ignore_exit_);
    };
  }

  // Settings for the runs made from now on.
  void fail_next_runs(const std::string& message) { fail_with_ = message; }
  // The next runs cannot listen, for this errno; nullopt: they listen again.
  void next_runs_cannot_listen(std::optional<int> error) { listen_error_ = error; }
  // Stays on for all later runs. Once release() has been called such a run behaves like an
  // ordinary one and ends as soon as it is asked to.
  void ignore_exit_of_next_runs() { ignore_exit_ = true; }
  // Lets every run that ignores its exit request end.
  void release() {
    std::lock_guard lock(mu_);
    // The flag stays set, but it does not end a run by itself: the exit request is needed too.
    released_ = true;
    changed_.notify_all();
  }

  // Returns a copy made under the lock, so a test can read it while service threads go on. It is a
  // snapshot: call again to see later changes.
  std::vector<Run> runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  // Waits (at most 10 s) until a flag of run i is set.
  bool wait_until(size_t i, bool Run::*field) {
    std::unique_lock lock(mu_);
    // The index is checked first because run i may not have been made yet. The result is false
    // when the time runs out.
    return changed_.wait_for(lock, 10s, [&] { return i < runs_.size() && runs_[i].*field; });
  }

 private:
  // Keeps its visible state in the owner's Run record; the settings it holds are fixed when it is
  // made.
  class FakeRun final : public ServerRun {
   public:
    FakeRun(FakeServers* owner, size_t index, std::string fail_with, std::optional<int> listen_error,
            bool ignore_exit)
        : owner_(owner),
          index_(index),
          fail_with_(std::move(fail_with)),
          listen_error_(listen_error),
          ignore_exit_(ignore_exit) {}
    // Takes the owner's mutex, so the last reference must not be dropped by a thread that holds
    // it. The run's own thread lets go after serve() has returned and the controller has done its
    // bookkeeping, so destroyed comes later than ended.
    ~FakeRun() override {
      std::lock_guard lock(owner_->mu_);
      owner_->runs_[index_].destroyed = true;
      owner_->changed_.notify_all();
    }

    RunOutcome serve() override {
      // Held for the whole body except while waiting, so tests see the flags change together.
      std::unique_lock lock(owner_->mu_);
      Run& run = owner_->runs_[index_];
      // Declared after the lock and therefore destroyed before it: the flags are written while the
      // mutex is still held, on a normal return and on a throw alike.
      struct Ended {
        FakeServers* owner;
        size_t index;
        ~Ended() {
          owner->runs_[index].serving = false;
          owner->runs_[index].ended = true;
          owner->changed_.notify_all();
        }
      } ended{owner_, index_};
      // An empty message means no failure, which is how a test switches failing off again. A
      // failure takes precedence over a listen error.
      if (!fail_with_.empty()) throw std::runtime_error(fail_with_);
      // Tests whether an error was given, not its value: 0 is a listen failure with an unknown
      // reason.
      if (listen_error_) return {false, *listen_error_};
      run.serving = true;
      owner_->changed_.notify_all();
      // The condition is checked before the first sleep, so a run asked to exit before its thread
      // came here returns at once.
      owner_->changed_.wait(lock, [&] {
        // Looked up again at each wake-up: a newer run may have been added while the mutex was
        // released, and the reference taken above would then be stale.
        Run& r = owner_->runs_[index_];
        return r.exit_requested && (!ignore_exit_ || owner_->released_);
      });
      return {};
    }

    void request_exit() override {
      std::lock_guard lock(owner_->mu_);
      // Remembered in the record, so a request made before serve() is not lost.
      owner_->runs_[index_].exit_requested = true;
      owner_->changed_.notify_all();
    }

   private:
    FakeServers* owner_;
    size_t index_;
    std::string fail_with_;
    std::optional<int> listen_error_;
    bool ignore_exit_;
  };

  // Guards runs_ and released_, which the service threads share. The settings for the next runs
  // are written and read on the test thread.
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Run> runs_;
  std::string fail_with_;
  std::optional<int> listen_error_;
  bool ignore_exit_ = false;
  bool released_ = false;
};

// Polls a condition for at most 10 s.
template <typename Condition>
bool eventually(Condition condition) {
  // 1000 sleeps of 10 ms make the 10 s; one more check follows the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Gives each test fresh folders, a fake toolkit and fake runs. Nothing is started until the test
// calls start().
class MossletAppTest : public ::testing::Test {
 protected:
  // The preference folder is a subfolder that is not created here, so a test can tell whether the
  // controller wrote anything.
  MossletAppTest() {
    // prefs_ stands for the configuration folder ($XDG_CONFIG_HOME).
    settings_.prefs_dir = prefs_.path() / "MossletMd";
    // Keeps the autostart entry inside the temporary folder, away from the real one of the user
    // who runs the tests.
    toolkit_.autostart = {autostart_dir(), "/usr/bin/mosslet"};
    settings_.base_dir = base_.path();
    // Reads lan_ip_ at each call, so a test can change the address while the controller is alive.
    // The count shows when the controller looks it up.
    settings_.lan_ip = [this]() -> std::optional<std::string> {
      ++lan_lookups_;
      return lan_ip_;
    };
  }

  // Later changes to settings_ do not reach the controller. On return the first run is recorded,
  // but its thread may not have entered serve() yet.
  MossletApp& start() {
    app_ = std::make_unique<MossletApp>(toolkit_, servers_.factory(), settings_);
    return *app_;
  }

  // Call before start(), since the controller reads both files in its constructor. The text is
  // written as given, so odd spellings can be tested.
  void save_prefs(const std::string& lang, const std::string& lan) {
    write_file(settings_.prefs_dir / "lang.txt", lang);
    write_file(settings_.prefs_dir / "lan.txt", lan);
  }

  // The menu's entries by position (see the menu table of the controller).
  ItemId quick_note() const { return toolkit_.entry(0); }
  ItemId preview() const { return toolkit_.entry(1); }
  ItemId open_folder() const { return toolkit_.entry(2); }
  // Positions 3, 6 and 11 are separators, which is why the numbers skip them.
  ItemId port_line() const { return toolkit_.entry(4); }
  ItemId status() const { return toolkit_.entry(5); }
  ItemId lan() const { return toolkit_.entry(7); }
  ItemId lan_url() const { return toolkit_.entry(8); }
  ItemId pair_phone() const { return toolkit_.entry(9); }
  ItemId reset_pairing() const { return toolkit_.entry(10); }
  ItemId language() const { return toolkit_.entry(12); }
  ItemId start_at_login() const { return toolkit_.entry(13); }
  ItemId quit() const { return toolkit_.entry(14); }
  // The submenu is not part of the top-level positions; its children are in the order English,
  // Chinese.
  ItemId english() const { return toolkit_.item(language()).children.at(0); }
  ItemId chinese() const { return toolkit_.item(language()).children.at(1); }
  const std::string& title(ItemId id) const { return toolkit_.item(id).title; }
  std::filesystem::path autostart_dir() const { return prefs_.path() / "autostart"; }
  std::filesystem::path autostart_file() const { return autostart_dir() / "mosslet.desktop"; }
  // The pairing link with the token now in the preference directory.
  std::string link(const std::string& ip, int port = 8124) const {
    return "http://" + ip + ":" + std::to_string(port) + "/pair?token=" +
           _read_lan_token(settings_.prefs_dir).value_or("(no token)");
  }

  // Members are destroyed last to first: app_ joins its threads while the toolkit, the fakes and
  // the folders still exist.
  TempDir prefs_;
  TempDir base_;
  ControllerSettings settings_;
  std::optional<std::string> lan_ip_ = "192.168.1.20";
  int lan_lookups_ = 0;
  FakeMenuToolkit toolkit_;
  FakeServers servers_;  // outlives the controller: its runs end in the destructor
  std::unique_ptr<MossletApp> app_;
};

// The titles by position with LAN access off and the service running; "-" marks a separator.
const std::vector<std::string> ENGLISH_MENU = {
    "✏️ Quick Note", "👀 View Preview", "📂 Open Folder", "-", "Port: 8124",
    "🟢 Service Running", "-", "🌐 LAN Access", "  (enable LAN for URL)", "Pair a phone…", "Reset pairing",
    "-", "Language", "Start at Login", "Quit"};

// Covers the defaults that apply when no preference file exists.
TEST_F(MossletAppTest, FirstStartShowsTheEnglishMenuAndServesOnLoopback) {
  MossletApp& app = start();
  EXPECT_EQ(toolkit_.app_name, "Mosslet");
  EXPECT_EQ(toolkit_.app_title, "Mosslet");  // no icon: the title text stands in
  EXPECT_FALSE(toolkit_.app_icon);
  EXPECT_EQ(toolkit_.menu_titles(), ENGLISH_MENU);
  EXPECT_EQ(title(english()), "English");
  EXPECT_EQ(title(chinese()), "中文");
  EXPECT_FALSE(toolkit_.item(lan()).checked);
  EXPECT_FALSE(toolkit_.item(lan_url()).action);
  // The port line has no action, so choosing it reports false.
  EXPECT_FALSE(toolkit_.choose(port_line()));
  // With LAN access off the menu shows a placeholder, and no address is looked up.
  EXPECT_EQ(lan_lookups_, 0);

  ASSERT_EQ(servers_.runs().size(), 1u);
  EXPECT_EQ(servers_.runs()[0].host, "127.0.0.1");
  EXPECT_EQ(servers_.runs()[0].port, 8124);
  EXPECT_TRUE(app.is_server_running());
  EXPECT_EQ(app.current_lang(), "en");
  EXPECT_FALSE(app.is_lan_enabled());
  EXPECT_FALSE(std::filesystem::exists(settings_.prefs_dir));  // reading writes nothing
}

TEST_F(MossletAppTest, IconReplacesTheTitleText) {
  settings_.icon = base_.path() / "icon_bw_48x48.png";
  start();
  EXPECT_EQ(toolkit_.app_title, "");
  EXPECT_EQ(toolkit_.app_icon, settings_.icon);
}

TEST_F(MossletAppTest, SavedPreferencesSelectLanguageAndHost) {
  // Loading accepts surrounding white space, upper case and a region: this text selects "zh". The
  // word "yes" switches LAN access on.
  save_prefs(" ZH-CN\n", "yes");
  MossletApp& app = start();
  EXPECT_EQ(app.current_lang(), "zh");
  EXPECT_TRUE(app.is_lan_enabled());
  EXPECT_EQ(servers_.runs().at(0).host, "0.0.0.0");
  EXPECT_EQ(title(lan()), "🌐 局域网访问已开启");
  EXPECT_TRUE(toolkit_.item(lan()).checked);
  // Building this title made the token, so link() finds it in the preference folder.
  EXPECT_EQ(title(lan_url()), "→ " + link("192.168.1.20"));
  EXPECT_EQ(title(status()), "🟢 服务运行中");
}

TEST_F(MossletAppTest, StatusEntryStopsAndStartsTheService) {
  MossletApp& app = start();
  // Makes sure the stop below meets a run that is blocked in serve(), not one still starting.
  ASSERT_TRUE(servers_.wait_until(0, &FakeServers::Run::serving));

  toolkit_.choose(status());
  EXPECT_TRUE(servers_.runs()[0].exit_requested);
  EXPECT_TRUE(servers_.runs()[0].ended);  // waited for
  EXPECT_FALSE(app.is_server_running());
  EXPECT_EQ(title(status()), "🔴 Service Stopped");

  toolkit_.choose(status());
  // No wait is needed: the run is made on this thread, before its own thread starts.
  ASSERT_EQ(servers_.runs().size(), 2u);
  EXPECT_EQ(servers_.runs()[1].host, "127.0.0.1");
  EXPECT_TRUE(app.is_server_running());
  EXPECT_EQ(title(status()), "🟢 Service Running");
}

TEST_F(MossletAppTest, StopRightAfterStartReachesTheNewRun) {
  MossletApp& app = start();
  app.stop_server();  // the run's thread may not have reached serve() yet
  EXPECT_TRUE(servers_.runs()[0].exit_requested);
  // Can be read at once: the stop waits until the run's thread has finished its bookkeeping, which
  // comes after serve() has set the flag.
  EXPECT_TRUE(servers_.runs()[0].ended);
  EXPECT_FALSE(app.is_server_running());
}

TEST_F(MossletAppTest, SwitchingLanOnWhileStoppedAlertsThenServesOnAllInterfaces) {
  MossletApp& app = start();
  toolkit_.choose(status());
  bool running_during_alert = true;
  std::string status_during_alert;
  // Looks at the controller in the middle of the switch: the alert comes after the stop and before
  // the new start, and must find the service stopped.
  toolkit_.while_alert_open = [&](const FakeMenuToolkit::Alert&) {
    running_during_alert = app.is_server_running();
    status_during_alert = title(status());
  };
  const int lookups_before = lan_lookups_;

  toolkit_.choose(lan());
  ASSERT_EQ(toolkit_.alerts.size(), 1u);
  EXPECT_EQ(toolkit_.alerts[0].title, "LAN Access Enabled");
  EXPECT_EQ(toolkit_.alerts[0].message,
            "Open in browser (this device or others on the same network):\n" + link("192.168.1.20"));
  EXPECT_FALSE(running_during_alert);
  EXPECT_EQ(status_during_alert, "🔴 Service Stopped");
  EXPECT_GE(lan_lookups_ - lookups_before, 2);  // the menu refresh and the alert

  // Run 0 was ended by the status entry, so the switch makes run 1.
  ASSERT_EQ(servers_.runs().size(), 2u);
  EXPECT_EQ(servers_.runs()[1].host, "0.0.0.0");
  EXPECT_TRUE(app.is_server_running());
  EXPECT_EQ(title(status()), "🟢 Service Running");
  EXPECT_EQ(title(lan()), "🌐 LAN Access On");
  EXPECT_TRUE(toolkit_.item(lan()).checked);
  EXPECT_EQ(title(lan_url()), "→ " + link("192.168.1.20"));
  EXPECT_EQ(read_file(settings_.prefs_dir / "lan.txt"), "1");
}

TEST_F(MossletAppTest, SwitchingLanOffRestartsOnLoopbackWithoutAlert) {
  save_prefs("en", "1");
  MossletApp& app = start();
  ASSERT_TRUE(servers_.wait_until(0, &FakeServers::Run::serving));

  toolkit_.choose(lan());
  EXPECT_TRUE(toolkit_.alerts.empty());
  // The switch waits for the old run before it makes the new one, so the flag is already set here.
  EXPECT_TRUE(servers_.runs()[0].ended);
  ASSERT_EQ(servers_.runs().size(), 2u);
  EXPECT_EQ(servers_.runs()[1].host, "127.0.0.1");
  EXPECT_TRUE(app.is_server_running());
  EXPECT_EQ(title(lan()), "🌐 LAN Access");
  EXPECT_FALSE(toolkit_.item(lan()).checked);
  EXPECT_EQ(title(lan_url()), "  (enable LAN for URL)");
  // Switching off also takes the entry's action away, so the placeholder cannot open anything.
  EXPECT_FALSE(toolkit_.choose(lan_url()));
  EXPECT_EQ(read_file(settings_.prefs_dir / "lan.txt"), "0");
}

TEST_F(MossletAppTest, NoLanAddressShowsThePlaceholderAndOpensNothing) {
  lan_ip_.reset();
  start();
  toolkit_.choose(lan());
  ASSERT_EQ(toolkit_.alerts.size(), 1u);
  EXPECT_EQ(toolkit_.alerts[0].message,
            "Open in browser (this device or others on the same network):\n" + link("<IP>"));
  EXPECT_EQ(title(lan_url()), "→ " + link("<IP>"));
  // The entry keeps its action while LAN access is on; the handler looks the address up again,
  // finds none and returns before opening a link.
  EXPECT_TRUE(toolkit_.choose(lan_url()));
  EXPECT_TRUE(toolkit_.opened_urls.empty());
}

TEST_F(MossletAppTest, LanguageSwitchWhileLanOnRetitlesEverythingButTheLanguageItems) {
  save_prefs("en", "1");
  MossletApp& app = start();
  lan_ip_ = "10.0.0.7";  // the address changed since the last refresh
  const int lookups_before = lan_lookups_;

  toolkit_.choose(chinese());
  EXPECT_EQ(app.current_lang(), "zh");
  // One lookup for the whole retitling, made for the LAN entry. It also brings the new address
  // into the title.
  EXPECT_EQ(lan_lookups_, lookups_before + 1);
  // The port line reads the same in both languages, and the LAN entry shows the fresh address.
  const std::vector<std::string> chinese_menu = {
      "✏️ 快速记录", "👀 查看预览", "📂 打开文件夹", "-", "Port: 8124", "🟢 服务运行中", "-",
      "🌐 局域网访问已开启", "→ " + link("10.0.0.7"), "配对手机…", "重置配对", "-", "语言", "登录时启动", "退出"};
  EXPECT_EQ(toolkit_.menu_titles(), chinese_menu);
  EXPECT_EQ(title(english()), "English");
  EXPECT_EQ(title(chinese()), "中文");
  EXPECT_TRUE(toolkit_.item(lan()).checked);
  EXPECT_EQ(read_file(settings_.prefs_dir / "lang.txt"), "zh");
  EXPECT_EQ(servers_.runs().size(), 1u);  // the service is left alone

  toolkit_.choose(english());
  EXPECT_EQ(title(quick_note()), "✏️ Quick Note");
  EXPECT_EQ(read_file(settings_.prefs_dir / "lang.txt"), "en");
}

TEST_F(MossletAppTest, LanguageSwitchWhileStoppedKeepsTheStoppedTitle) {
  start();
  toolkit_.choose(status());
  toolkit_.choose(chinese());
  // Retitling asks for the running state instead of assuming that the service runs.
  EXPECT_EQ(title(status()), "🔴 服务已停止");
  EXPECT_EQ(title(lan_url()), "  （开启局域网后可显示地址）");
}

TEST_F(MossletAppTest, PreviewFollowsTheLanguageAndTheLanEntryDoesNot) {
  save_prefs("zh", "1");
  start();
  toolkit_.choose(preview());
  toolkit_.choose(lan_url());
  toolkit_.choose(english());
  toolkit_.choose(preview());
  // The preview uses loopback even with LAN access on and adds the language for Chinese only. The
  // LAN entry opens the pairing link, which has no language part.
  const std::vector<std::string> expected = {"http://127.0.0.1:8124/preview?lang=zh",
                                             link("192.168.1.20"),
                                             "http://127.0.0.1:8124/preview"};
  EXPECT_EQ(toolkit_.opened_urls, expected);
}

TEST_F(MossletAppTest, EveryQuickNoteChoiceStartsAnotherWindow) {
  start();
  toolkit_.choose(quick_note());
  toolkit_.choose(quick_note());
  EXPECT_EQ(toolkit_.writers_started, 2);
  EXPECT_TRUE(toolkit_.alerts.empty());
}

// One menu choice made while the service is stopped, with the alert it must show in that language.
struct StoppedCase {
  const char* lang;
  int entry;  // 0: quick note, 1: preview
  const char* alert_title;
  const char* alert_message;
};

TEST_F(MossletAppTest, QuickNoteAndPreviewAlertWhileStopped) {
  const StoppedCase cases[] = {
      {"en", 0, "Notice", "Service is not running. Please start it first."},
      {"en", 1, "Notice", "Service is not running."},
      {"zh", 0, "提示", "服务未运行，请先启动服务。"},
      {"zh", 1, "提示", "服务未运行"},
  };
  start();
  // One stop serves all cases, as a change of language does not start the service.
  toolkit_.choose(status());
  for (const StoppedCase& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.entry));
    // The language is switched first because the alert text is looked up when the alert is shown.
    toolkit_.choose(std::string(c.lang) == "zh" ? chinese() : english());
    // Leaves just this case's alert to be counted.
    toolkit_.alerts.clear();
    toolkit_.choose(toolkit_.entry(c.entry));
    ASSERT_EQ(toolkit_.alerts.size(), 1u);
    EXPECT_EQ(toolkit_.alerts[0].title, c.alert_title);
    EXPECT_EQ(toolkit_.alerts[0].message, c.alert_message);
  }
  EXPECT_EQ(toolkit_.writers_started, 0);
  EXPECT_TRUE(toolkit_.opened_urls.empty());
}

TEST_F(MossletAppTest, OpenFolderOnlyWhenTheBaseDirectoryExists) {
  start();
  toolkit_.choose(open_folder());
  ASSERT_EQ(toolkit_.opened_folders.size(), 1u);
  EXPECT_EQ(toolkit_.opened_folders[0], base_.path());

  // The handler checks the folder at each choice, so one removed after the start is not opened and
  // the count stays at 1.
  std::filesystem::remove_all(base_.path());
  toolkit_.choose(open_folder());
  EXPECT_EQ(toolkit_.opened_folders.size(), 1u);
}

TEST_F(MossletAppTest, QuitDoesNotStopTheService) {
  MossletApp& app = start();
  ASSERT_TRUE(servers_.wait_until(0, &FakeServers::Run::serving));
  toolkit_.choose(quit());
  EXPECT_TRUE(toolkit_.quit_called);
  // Quitting only tells the toolkit. The fake returns from it, so the controller is still alive
  // here and the run ends in its destructor.
  EXPECT_FALSE(servers_.runs()[0].exit_requested);
  EXPECT_TRUE(app.is_server_running());
}

TEST_F(MossletAppTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  start();
  EXPECT_FALSE(toolkit_.item(start_at_login()).checked);

  ASSERT_TRUE(toolkit_.choose(start_at_login()));
  EXPECT_TRUE(toolkit_.item(start_at_login()).checked);
  const std::string entry = read_file(autostart_file());
  // The line breaks on both sides make this match the whole line, so extra arguments or a longer
  // path would fail.
  EXPECT_NE(entry.find("\nExec=/usr/bin/mosslet\n"), std::string::npos) << entry;

  toolkit_.choose(start_at_login());
  EXPECT_FALSE(toolkit_.item(start_at_login()).checked);
  EXPECT_FALSE(std::filesystem::exists(autostart_file()));
  EXPECT_TRUE(toolkit_.alerts.empty());
}

TEST_F(MossletAppTest, StartAtLoginIsReadFromTheEntryAtEveryStart) {
  _write_autostart(autostart_dir(), "/usr/bin/mosslet");  // chosen in an earlier run
  save_prefs("zh", "0");
  start();
  EXPECT_EQ(title(start_at_login()), "登录时启动");
  EXPECT_TRUE(toolkit_.item(start_at_login()).checked);
  toolkit_.choose(english());
  EXPECT_EQ(title(start_at_login()), "Start at Login");
  // A change of language reads the state again along with the title, and the mark must survive it.
  EXPECT_TRUE(toolkit_.item(start_at_login()).checked);

  // Switched off in the desktop's own settings while the menu still shows it on: the next
  // choice turns it on again, as the entry says it is off.
  write_file(autostart_file(), read_file(autostart_file()) + "Hidden=true\n");
  // The platform now answers off, so the handler asks for on, although the mark was already set.
  toolkit_.choose(start_at_login());
  EXPECT_TRUE(toolkit_.item(start_at_login()).checked);
  // Checks the entry itself, not just the mark in the menu.
  EXPECT_TRUE(_autostart_enabled(autostart_dir()));
}

TEST_F(MossletAppTest, StartAtLoginThatCannotBeWrittenAlertsAndStaysOff) {
  // A plain file at the folder's path makes creating the folder fail.
  write_file(autostart_dir(), "a file where the folder should be");
  save_prefs("zh", "0");
  start();
  toolkit_.choose(start_at_login());
  ASSERT_EQ(toolkit_.alerts.size(), 1u);
  EXPECT_EQ(toolkit_.alerts[0].title, "提示");
  // Searching backwards from position 0 is a test for a prefix; the system's reason follows it and
  // is left open.
  EXPECT_EQ(toolkit_.alerts[0].message.rfind("无法更改登录时启动：cannot create " + autostart_dir().string(), 0), 0u)
      << toolkit_.alerts[0].message;
  // The mark is refreshed from the platform after a failure too, so it does not show the state
  // that was asked for.
  EXPECT_FALSE(toolkit_.item(start_at_login()).checked);
}

TEST_F(MossletAppTest, RunThatFailsIsReportedAndShownStopped) {
  servers_.fail_next_runs("address in use");
  ::testing::internal::CaptureStdout();
  MossletApp& app = start();
  ASSERT_TRUE(servers_.wait_until(0, &FakeServers::Run::ended));
  // A second wait is needed: ended is set inside serve(), before the controller's thread clears
  // the running state.
  ASSERT_TRUE(eventually([&] { return !app.is_server_running(); }));
  // The message is logged before the running state is cleared, so it is already in the captured
  // text.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Server error: address in use\n"), std::string::npos) << out;

  // The items see the truth at once; the status entry once the UI thread has heard.
  toolkit_.choose(quick_note());
  // This alert comes from the quick-note entry, which found the service stopped; the run's own
  // news has not been handled yet.
  ASSERT_EQ(toolkit_.alerts.size(), 1u);
  EXPECT_EQ(toolkit_.writers_started, 0);
  ASSERT_TRUE(toolkit_.run_posted(10s));
  EXPECT_EQ(title(status()), "🔴 Service Stopped");
  EXPECT_EQ(toolkit_.alerts.size(), 1u);  // a failure other than listening has no alert

  // Choosing the status entry now starts the service again.
  servers_.fail_next_runs("");
  // The entry goes by the running state, which is false, so this choice starts a run instead of
  // stopping one.
  toolkit_.choose(status());
  EXPECT_EQ(servers_.runs().size(), 2u);
  EXPECT_EQ(title(status()), "🟢 Service Running");
}

// One errno with the alert text it must give. A null message means the text is put together in the
// test from the system's wording.
struct ListenFailureCase {
  const char* lang;
  int error;
  const char* message;
};

TEST_F(MossletAppTest, RunThatCannotListenIsShownStoppedAndSaysWhy) {
  settings_.port = 18555;
  // Copied at once, since a later call may overwrite the text that strerror returns.
  const std::string refused = std::strerror(EACCES);
  const ListenFailureCase cases[] = {
      {"en", EADDRINUSE, "Port 18555 is in use by another program."},
      {"zh", EADDRINUSE, "端口 18555 已被其他程序占用。"},
      {"en", EACCES, nullptr},  // "The service cannot listen on port 18555: <reason>."
      {"zh", 0, "服务无法监听端口 18555：原因不明。"},
  };
  MossletApp& app = start();
  for (const ListenFailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.error));
    toolkit_.choose(std::string(c.lang) == "zh" ? chinese() : english());
    // Unlike the status entry, this leads to the stopped state whether the last run still serves
    // or has ended by itself.
    app.stop_server();
    // A run that ends during a stop, while it is still the current one, posts its end as well.
    // Handling that here keeps it from being taken for the post of the failing run awaited below.
    toolkit_.run_posted(0ms);
    toolkit_.alerts.clear();
    servers_.next_runs_cannot_listen(c.error);
    toolkit_.choose(status());
    // The run posts after it has cleared the running state, so title and alert can be checked once
    // the post has been handled.
    ASSERT_TRUE(toolkit_.run_posted(10s));
    EXPECT_FALSE(app.is_server_running());
    EXPECT_EQ(title(status()), std::string(c.lang) == "zh" ? "🔴 服务已停止" : "🔴 Service Stopped");
    ASSERT_EQ(toolkit_.alerts.size(), 1u);
    EXPECT_EQ(toolkit_.alerts[0].title, std::string(c.lang) == "zh" ? "提示" : "Notice");
    EXPECT_EQ(toolkit_.alerts[0].message,
              c.message ? c.message : "The service cannot listen on port 18555: " + refused + ".");
  }

  // Once the port is free, the status entry starts a run that serves.
  servers_.next_runs_cannot_listen(std::nullopt);
  toolkit_.choose(status());
  // One run from start(), four from the cases and this one make six, so the index is 5.
  const size_t last = servers_.runs().size() - 1;
  ASSERT_TRUE(servers_.wait_until(last, &FakeServers::Run::serving));
  EXPECT_TRUE(app.is_server_running());
  EXPECT_EQ(title(status()), "🟢 服务运行中");
}

TEST_F(MossletAppTest, NewsOfARunThatEndedIsDroppedOnceANewerRunStarted) {
  servers_.next_runs_cannot_listen(EADDRINUSE);
  MossletApp& app = start();
  ASSERT_TRUE(servers_.wait_until(0, &FakeServers::Run::ended));
  // Run 0 no longer counts as running, which lets the next choice start a new one. Its post waits
  // for run_posted().
  ASSERT_TRUE(eventually([&] { return !app.is_server_running(); }));
  servers_.next_runs_cannot_listen(std::nullopt);
  toolkit_.choose(status());  // the user starts again before the UI thread heard of run 0
  // Run 0 posted serial 1, while the second start has moved the counter to 2; the mismatch drops
  // the news, so there is no alert and no stopped title.
  ASSERT_TRUE(toolkit_.run_posted(10s));
  EXPECT_TRUE(toolkit_.alerts.empty());
  EXPECT_EQ(title(status()), "🟢 Service Running");
  EXPECT_TRUE(app.is_server_running());
}

TEST_F(MossletAppTest, RunOutlivingTheStopLeavesTheNewerRunAlone) {
  // Short, because the stop below has to use up the whole wait.
  settings_.stop_wait = 100ms;
  // Applies to both runs of this test. Run 1 still ends promptly at the last stop, because
  // release() has been called by then.
  servers_.ignore_exit_of_next_runs();
  MossletApp& app = start();
  ASSERT_TRUE(servers_.wait_until(0, &FakeServers::Run::serving));

  const auto before = std::chrono::steady_clock::now();
  toolkit_.choose(lan());  // stop (gives up after the bound), then start on 0.0.0.0
  // 5 s is the default bound; staying below it shows that the shorter setting was used.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // Run 0 has been asked to exit but is not released, so its thread is set aside while run 1
  // starts.
  EXPECT_FALSE(servers_.runs()[0].ended);
  ASSERT_EQ(servers_.runs().size(), 2u);
  ASSERT_TRUE(servers_.wait_until(1, &FakeServers::Run::serving));

  servers_.release();  // the old run ends now, after the newer one started
  // Waiting for ended would be too early: the controller compares the run with the current one
  // after serve() returns. The thread drops its reference after that comparison, so destroyed
  // shows that it is over.
  ASSERT_TRUE(servers_.wait_until(0, &FakeServers::Run::destroyed));
  EXPECT_TRUE(app.is_server_running());
  EXPECT_FALSE(servers_.runs()[1].exit_requested);

  // The newer run is still the one a stop reaches.
  toolkit_.choose(status());
  // Holds only if the late end of run 0 left run 1 published as the current run.
  EXPECT_TRUE(servers_.runs()[1].exit_requested);
  EXPECT_FALSE(app.is_server_running());
}

TEST_F(MossletAppTest, PortOverrideReachesRunsTitlesAndUrls) {
  settings_.port = 18555;
  save_prefs("en", "1");
  start();
  EXPECT_EQ(servers_.runs().at(0).port, 18555);
  EXPECT_EQ(title(port_line()), "Port: 18555");
  // The port is part of the pairing link too, not just of the title and the preview address.
  EXPECT_EQ(title(lan_url()), "→ " + link("192.168.1.20", 18555));
  toolkit_.choose(preview());
  EXPECT_EQ(toolkit_.opened_urls.at(0), "http://127.0.0.1:18555/preview");
}

// The three finder patterns of a QR code: 7 x 7 squares, dark border, light ring, dark
// 3 x 3 centre, in the corners other than the bottom right.
bool has_finder_patterns(const QrCode& code) {
  // Takes the upper left corner of a pattern and compares all 49 squares.
  auto finder_at = [&](int left, int top) {
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 7; ++x) {
        const bool border = x == 0 || y == 0 || x == 6 || y == 6;
        const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
        // For example (0, 3) is border and (3, 3) is centre, so both must be dark; (1, 1) is
        // neither and must be light.
        if (code.at(left + x, top + y) != (border || centre)) return false;
      }
    }
    return true;
  };
  // A QR code has 21 squares a side in its smallest version and 4 more in each next one, so 29
  // passes, as (29 - 17) % 4 is 0. These checks come first so that the pattern reads stay inside
  // the code.
  return code.size >= 21 && (code.size - 17) % 4 == 0 && code.dark.size() == size_t(code.size) * code.size &&
         finder_at(0, 0) && finder_at(code.size - 7, 0) && finder_at(0, code.size - 7);
}

TEST(PairingQrTest, LinksBecomeQrCodesUpToTheCapacity) {
  // The token part has 64 characters, as long as a real one.
  const std::string link = "http://192.168.1.20:8124/pair?token=" + std::string(64, 'a');
  std::optional<QrCode> code = encode_qr(link);
  ASSERT_TRUE(code);
  EXPECT_TRUE(has_finder_patterns(*code));
  std::optional<QrCode> small = encode_qr("http://a");
  ASSERT_TRUE(small);
  // The size follows the length of the text; a short link needs a smaller code.
  EXPECT_LT(small->size, code->size);
  // The largest QR code holds 2953 bytes, so 4000 give no code instead of a cut-off one.
  EXPECT_EQ(encode_qr(std::string(4000, 'x')), std::nullopt);
}

TEST_F(MossletAppTest, PairAPhoneShowsTheQrCodeOfThePairingLinkWhileLanIsOn) {
  start();
  toolkit_.choose(pair_phone());
  ASSERT_EQ(toolkit_.alerts.size(), 1u);
  EXPECT_EQ(toolkit_.alerts[0].title, "Notice");
  EXPECT_EQ(toolkit_.alerts[0].message, "Turn LAN access on first.");
  EXPECT_TRUE(toolkit_.qr_windows.empty());
  // The handler returns before it asks for a token, so none is made while LAN access is off.
  EXPECT_FALSE(std::filesystem::exists(_lan_token_path(settings_.prefs_dir)));

  toolkit_.choose(lan());
  toolkit_.choose(chinese());
  toolkit_.choose(pair_phone());
  ASSERT_EQ(toolkit_.qr_windows.size(), 1u);
  const QrWindowContent& shown = toolkit_.qr_windows[0];
  EXPECT_EQ(shown.title, "配对手机");
  EXPECT_EQ(shown.link, link("192.168.1.20"));
  // Pins the token length at 64 characters without depending on its value.
  EXPECT_EQ(shown.link.size(), std::string("http://192.168.1.20:8124/pair?token=").size() + 64);
  EXPECT_TRUE(has_finder_patterns(shown.code));
  // Encoding the same link gives the same squares, so equality shows that the picture belongs to
  // the link printed with it.
  EXPECT_EQ(shown.code.dark, encode_qr(shown.link)->dark);
  EXPECT_EQ(title(pair_phone()), "配对手机…");
  EXPECT_EQ(title(reset_pairing()), "重置配对");
}

TEST_F(MossletAppTest, ResetPairingChangesTheLinkEverywhere) {
  save_prefs("en", "1");
  start();
  // A copy of the old link, kept because the reset replaces the token that link() reads.
  const std::string before = link("192.168.1.20");
  ASSERT_EQ(title(lan_url()), "→ " + before);

  toolkit_.choose(reset_pairing());
  const std::string after = link("192.168.1.20");
  EXPECT_NE(after, before);
  // The reset refreshes the LAN entry itself; no switch or restart is needed.
  EXPECT_EQ(title(lan_url()), "→ " + after);
  ASSERT_EQ(toolkit_.alerts.size(), 1u);
  EXPECT_EQ(toolkit_.alerts[0].message, "Pairing reset. Phones and browsers paired before must pair again.");
  toolkit_.choose(pair_phone());
  ASSERT_EQ(toolkit_.qr_windows.size(), 1u);
  EXPECT_EQ(toolkit_.qr_windows[0].link, after);
  toolkit_.choose(lan_url());
  EXPECT_EQ(toolkit_.opened_urls, std::vector<std::string>{after});
  EXPECT_EQ(servers_.runs().size(), 1u);  // the running service picks the new token up itself
}

TEST_F(MossletAppTest, WithoutATokenTheLanEntriesFallBackToThePlainAddress) {
  // A file where the preference directory should be: nothing can be written there.
  write_file(base_.path() / "blocked", "");
  settings_.prefs_dir = base_.path() / "blocked";
  start();
  // The switch takes effect for this process although the choice cannot be saved.
  toolkit_.choose(lan());
  ASSERT_EQ(toolkit_.alerts.size(), 1u);
  EXPECT_EQ(toolkit_.alerts[0].message,
            "Open in browser (this device or others on the same network):\nhttp://192.168.1.20:8124");
  EXPECT_EQ(title(lan_url()), "→ http://192.168.1.20:8124");
  toolkit_.choose(pair_phone());
  ASSERT_EQ(toolkit_.alerts.size(), 2u);
  // Pairing needs a token, so it reports the failure instead of falling back; the cause after the
  // prefix is left open.
  EXPECT_TRUE(toolkit_.alerts[1].message.starts_with("Cannot make the pairing token: ")) << toolkit_.alerts[1].message;
  EXPECT_TRUE(toolkit_.qr_windows.empty());
  toolkit_.choose(lan_url());
  // The plain address does not lead on to the preview as the pairing link does, so the handler
  // adds the path itself.
  EXPECT_EQ(toolkit_.opened_urls, std::vector<std::string>{"http://192.168.1.20:8124/preview"});
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls because the controller returns from a start before the service listens. A failed
// connection gives an empty result, which is checked before its status is read.
bool health_answers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1);
  return eventually([&] {
    auto res = client.Get("/health");
    return res && res->status == 200;
  });
}

TEST(MossletAppServiceTest, EveryStartRunsTheStartUpStepAgain) {
  TempDir base;
  TempDir prefs;
  ServiceContext ctx(base.path());
  ControllerSettings settings;
  settings.port = testing::free_port();
  settings.prefs_dir = prefs.path();
  settings.base_dir = base.path();
  settings.lan_ip = [] { return std::optional<std::string>(); };
  FakeMenuToolkit toolkit;

  ::testing::internal::CaptureStdout();
  {
    // The inner block ends the controller, and with it the service thread, before the captured
    // output is read.
    MossletApp app(toolkit, service_server_factory(ctx), settings);
    ASSERT_TRUE(health_answers(settings.port));
    app.stop_server();
    httplib::Client client("127.0.0.1", settings.port);
    // The stop has waited for the run, so one attempt without polling is enough.
    EXPECT_FALSE(client.Get("/health"));
    app.start_server();
    ASSERT_TRUE(health_answers(settings.port));
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Two starts, one by the constructor and one by start_server(), each log the step once, although
  // both share one context.
  EXPECT_EQ(count(out, "[BOOT] mosslet.jsonl service started\n"), 2u) << out;
  EXPECT_EQ(count(out, "[BOOT] Images directory: "), 2u) << out;
  EXPECT_EQ(count(out, "[Indexer] LWW built."), 2u) << out;
}

// A port held by another program: the real run cannot listen, the menu shows the
// stopped state and the alert names the port; once the port is free, starting works.
TEST(MossletAppServiceTest, BusyPortIsShownAndStartingAgainWorksOnceItIsFree) {
  TempDir base;
  TempDir prefs;
  ServiceContext ctx(base.path());
  ControllerSettings settings;
  settings.prefs_dir = prefs.path();
  settings.base_dir = base.path();
  settings.lan_ip = [] { return std::optional<std::string>(); };
  FakeMenuToolkit toolkit;

  // The other program: a plain listening socket, without SO_REUSEPORT.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname() below tells which one, and the
  // service is then given the same.
  addr.sin_port = 0;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  settings.port = ntohs(addr.sin_port);

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  {
    MossletApp app(toolkit, service_server_factory(ctx), settings);
    // The run first has to fail to listen on its own thread and post that; the long bound leaves
    // room for the start-up work of the real service.
    ASSERT_TRUE(toolkit.run_posted(30s));
    EXPECT_FALSE(app.is_server_running());
    // Position 5 is the status entry, chosen again below.
    EXPECT_EQ(toolkit.menu_titles().at(5), "🔴 Service Stopped");
    ASSERT_EQ(toolkit.alerts.size(), 1u);
    EXPECT_EQ(toolkit.alerts[0].message,
              "Port " + std::to_string(settings.port) + " is in use by another program.");

    ::close(other);
    toolkit.choose(toolkit.entry(5));
    EXPECT_TRUE(health_answers(settings.port));
    EXPECT_TRUE(app.is_server_running());
    EXPECT_EQ(toolkit.menu_titles().at(5), "🟢 Service Running");
  }
  (void)::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The run reports the failed bind on standard error as well as through the alert, with the
  // loopback host, the port and the system's reason.
  EXPECT_NE(err.find("[BOOT ERROR] cannot listen on 127.0.0.1:" + std::to_string(settings.port) +
                     ": " + std::strerror(EADDRINUSE)),
            std::string::npos)
      << err;
}

TEST(ServicePortTest, EnvironmentOverridesOnlyWithAValidPort) {
  // Zero, 65536, a negative number and a number followed by a letter all give the default 8124;
  // 65535 is the highest value accepted.
  const std::pair<const char*, int> cases[] = {
      {nullptr, 8124}, {"", 8124},      {"18555", 18555}, {"0", 8124},
      {"65536", 8124}, {"80x", 8124},   {"-1", 8124},     {"65535", 65535},
  };
  // Keeps a copy of the caller's value, because setenv() may invalidate the pointer from getenv().
  // It is put back at the end so that other tests in this process see it unchanged.
  std::optional<std::string> old;
  if (const char* v = ::getenv("MOSSLET_PORT")) old = v;
  for (const auto& [value, port] : cases) {
    SCOPED_TRACE(value ? value : "(unset)");
    if (value) {
      ::setenv("MOSSLET_PORT", value, 1);
    } else {
      ::unsetenv("MOSSLET_PORT");
    }
    // A failed check does not leave the test, so the restoring step below is still reached.
    EXPECT_EQ(service_port(), port);
  }
  if (old) {
    ::setenv("MOSSLET_PORT", old->c_str(), 1);
  } else {
    ::unsetenv("MOSSLET_PORT");
  }
}

TEST(MenuLabelsTest, LookAlikeCharactersAreTheIntendedOnes) {
  // The same count in both languages catches a label added to one of them only.
  ASSERT_EQ(MENU_LABELS.at("en").size(), 17u);
  ASSERT_EQ(MENU_LABELS.at("zh").size(), 17u);
  // Seven bytes: two characters of three bytes each and the space.
  EXPECT_EQ(MENU_LABELS.at("en").at("quick_note").substr(0, 7), "\xE2\x9C\x8F\xEF\xB8\x8F ");
  const std::string& zh = MENU_LABELS.at("zh").at("lan_enabled_alert_msg");
  EXPECT_NE(zh.find("打开\xEF\xBC\x9A\n{url}\n\n"), std::string::npos);   // U+FF1A
  // The literal is split because a hexadecimal escape takes every hex digit that follows, and the
  // F of "Fi" would be read as part of it.
  EXPECT_NE(zh.find("Wi\xE2\x80\x91" "Fi"), std::string::npos);           // U+2011
  // The closing full stop takes three bytes in UTF-8, hence the last three.
  EXPECT_EQ(zh.substr(zh.size() - 3), "\xE3\x80\x82");                    // U+3002
}

}  // namespace
}  // namespace mosslet
