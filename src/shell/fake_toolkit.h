#pragma once
// Recording toolkits for the tests of the controller and the quick-note window. They draw
// nothing: every call is written down for the test to read, and the test plays the user
// (choose) or the page (call_bridge).

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "shell/autostart.h"
#include "shell/toolkit.h"

namespace mosslet {

// Single-threaded, like the UI thread it stands for; only post() is safe from any thread.
class FakeMenuToolkit final : public MenuToolkit {
 public:
  struct Item {
    std::string title;
    bool checked = false;
    Action action;
    std::vector<ItemId> children;
  };
  struct Alert {
    std::string title;
    std::string message;
  };

  void create_application(const std::string& name, const std::string& title,
                          const std::optional<std::filesystem::path>& icon) override;
  ItemId create_item(const std::string& title, Action action) override;
  void set_title(ItemId item, const std::string& title) override;
  void set_checked(ItemId item, bool checked) override;
  void set_action(ItemId item, Action action) override;
  void set_submenu(ItemId item, const std::vector<ItemId>& children) override;
  void set_menu(const std::vector<ItemId>& entries) override;
  void show_alert(const std::string& title, const std::string& message) override;
  // Queues the action; run_posted() plays the UI thread running it.
  void post(Action action) override;
  void show_qr_window(const QrWindowContent& content) override { qr_windows.push_back(content); }
  void run() override {}
  void quit() override { quit_called = true; }
  void open_url(const std::string& url) override { opened_urls.push_back(url); }
  void open_folder(const std::filesystem::path& dir) override { opened_folders.push_back(dir); }
  void start_writer() override { ++writers_started; }
  // The way Linux does it, in the folder the test gives (autostart.dir).
  bool starts_at_login() override { return autostart.enabled(); }
  void set_starts_at_login(bool on) override { autostart.set_enabled(on); }

  // Plays the user choosing an item: runs its action. False when it has none.
  bool choose(ItemId item);
  // Waits (at most timeout) until an action has been posted, then runs every posted
  // action in order. False when none came.
  bool run_posted(std::chrono::milliseconds timeout);
  // The item behind an id; throws std::out_of_range for an unknown one.
  [[nodiscard]] const Item& item(ItemId id) const;
  // The id of the menu entry at a position of the status-bar menu.
  [[nodiscard]] ItemId entry(size_t position) const { return menu.at(position); }
  // The titles of the menu, top to bottom, "-" for each separator.
  [[nodiscard]] std::vector<std::string> menu_titles() const;

  std::string app_name;
  std::string app_title;
  std::optional<std::filesystem::path> app_icon;
  std::vector<ItemId> menu;
  std::vector<Alert> alerts;
  std::vector<std::string> opened_urls;
  std::vector<QrWindowContent> qr_windows;
  std::vector<std::filesystem::path> opened_folders;
  int writers_started = 0;
  // Empty until the test points it at a folder of its own: nothing starts at login then,
  // and switching it on fails.
  XdgAutostart autostart;
  bool quit_called = false;
  // Runs while an alert is open, before show_alert returns.
  std::function<void(const Alert&)> while_alert_open;

 private:
  Item& mutable_item(ItemId id);
  std::map<ItemId, Item> items_;
  ItemId next_id_ = SEPARATOR + 1;
  Mutex posted_mu_;
  std::condition_variable_any posted_cv_;
  std::vector<Action> posted_ GUARDED_BY(posted_mu_);
};

// Safe from any thread, as the interface asks.
class FakeWindowToolkit final : public WindowToolkit {
 public:
  struct Window {
    WindowSpec desc;
    ScriptBridge bridge;
  };

  WindowId create_window(const WindowSpec& desc, const ScriptBridge& bridge) override;
  // Runs page_script (the page, on the UI thread) and then waits until no window is left.
  void run() override;
  [[nodiscard]] std::vector<WindowId> windows() override;
  void destroy_window(WindowId window) override;

  // Plays the page calling window.<bridge>.<method>(). Throws std::out_of_range when the
  // window or the method does not exist.
  void call_bridge(WindowId window, const std::string& method);
  // Every window ever created, by id.
  [[nodiscard]] std::map<WindowId, Window> created();

  std::function<void(FakeWindowToolkit&)> page_script;

 private:
  Mutex mu_;
  std::condition_variable_any changed_;
  std::map<WindowId, Window> created_ GUARDED_BY(mu_);
  std::vector<WindowId> open_ GUARDED_BY(mu_);
  WindowId next_id_ GUARDED_BY(mu_) = 1;
};

}  // namespace mosslet
