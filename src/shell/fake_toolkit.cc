/*
 * Keeps menus and windows as plain records in maps keyed by id, so a test can read what the
 * controller or the quick-note window asked for and answer as the user or the page would. Menu
 * state has no lock except for the queue between post and run_posted; window state is all under
 * one mutex. Callbacks run with these locks released, so they may call back into the toolkit.
 */
#include "shell/fake_toolkit.h"

#include <algorithm>

namespace mosslet {

void FakeMenuToolkit::create_application(const std::string& name, const std::string& title,
                                         const std::optional<std::filesystem::path>& icon) {
  app_name = name;
  app_title = title;
  app_icon = icon;
}

ItemId FakeMenuToolkit::create_item(const std::string& title, Action action) {
  ItemId id = next_id_++;
  items_[id] = Item{title, false, std::move(action), {}};
  return id;
}

void FakeMenuToolkit::set_title(ItemId item, const std::string& title) {
  mutable_item(item).title = title;
}

void FakeMenuToolkit::set_checked(ItemId item, bool checked) { mutable_item(item).checked = checked; }

void FakeMenuToolkit::set_action(ItemId item, Action action) {
  mutable_item(item).action = std::move(action);
}

void FakeMenuToolkit::set_submenu(ItemId item, const std::vector<ItemId>& children) {
  // Looked up only for the throw on an unknown id, before anything is assigned, so a bad list
  // leaves the old children in place.
  for (ItemId child : children) (void)mutable_item(child);
  mutable_item(item).children = children;
}

void FakeMenuToolkit::set_menu(const std::vector<ItemId>& entries) {
  for (ItemId entry : entries) {
    if (entry != SEPARATOR) (void)mutable_item(entry);
  }
  menu = entries;
}

void FakeMenuToolkit::show_alert(const std::string& title, const std::string& message) {
  alerts.push_back(Alert{title, message});
  if (while_alert_open) while_alert_open(alerts.back());
}

void FakeMenuToolkit::post(Action action) {
  MutexLock lock(&posted_mu_);
  posted_.push_back(std::move(action));
  posted_cv_.notify_all();
}

bool FakeMenuToolkit::run_posted(std::chrono::milliseconds timeout) {
  std::vector<Action> actions;
  {
    MutexLock lock(&posted_mu_);
    // Fixed once, so wakeups that bring no action do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (posted_.empty()) {
      // The queue is looked at again on timeout, so an action posted at the last moment still
      // counts.
      if (posted_cv_.wait_until(posted_mu_, deadline) == std::cv_status::timeout && posted_.empty()) {
        return false;
      }
    }
    // Taken out under the lock and run after it, so an action may itself call post; what it adds
    // waits for the next run_posted.
    actions.swap(posted_);
  }
  for (Action& action : actions) action();
  return true;
}

bool FakeMenuToolkit::choose(ItemId item) {
  Action action = mutable_item(item).action;  // a copy: the action may replace itself
  if (!action) return false;
  action();
  return true;
}

const FakeMenuToolkit::Item& FakeMenuToolkit::item(ItemId id) const { return items_.at(id); }

// Uses at, not the index operator, which would silently create an item for an unknown id.
FakeMenuToolkit::Item& FakeMenuToolkit::mutable_item(ItemId id) { return items_.at(id); }

std::vector<std::string> FakeMenuToolkit::menu_titles() const {
  std::vector<std::string> titles;
  for (ItemId entry : menu) titles.push_back(entry == SEPARATOR ? "-" : item(entry).title);
  return titles;
}

WindowId FakeWindowToolkit::create_window(const WindowSpec& desc, const ScriptBridge& bridge) {
  MutexLock lock(&mu_);
  WindowId id = next_id_++;
  created_[id] = Window{desc, bridge};
  open_.push_back(id);
  changed_.notify_all();
  return id;
}

void FakeWindowToolkit::run() {
  // Runs before mu_ is taken, because the script may create or destroy windows, which locks it.
  if (page_script) page_script(*this);
  MutexLock lock(&mu_);
  // Returns at once if the script left no window open. The wait holds mu_ whenever it calls the
  // lambda, which the static analysis cannot see.
  changed_.wait(mu_, [this]() NO_THREAD_SAFETY_ANALYSIS { return open_.empty(); });
}

std::vector<WindowId> FakeWindowToolkit::windows() {
  MutexLock lock(&mu_);
  return open_;
}

void FakeWindowToolkit::destroy_window(WindowId window) {
  MutexLock lock(&mu_);
  // An id that is not open changes nothing. The record in created_ stays, so a test can still read
  // a closed window.
  open_.erase(std::remove(open_.begin(), open_.end(), window), open_.end());
  changed_.notify_all();
}

void FakeWindowToolkit::call_bridge(WindowId window, const std::string& method) {
  std::function<void()> call;
  {
    MutexLock lock(&mu_);
    // Copied out so the call runs without mu_; a method that closes its window through
    // destroy_window would otherwise lock it twice.
    call = created_.at(window).bridge.methods.at(method);
  }
  call();
}

std::map<WindowId, FakeWindowToolkit::Window> FakeWindowToolkit::created() {
  MutexLock lock(&mu_);
  return created_;
}

}  // namespace mosslet
