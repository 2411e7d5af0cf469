#pragma once
// The menu-bar controller: a status-bar menu that runs the HTTP service on a thread of its
// own, stops and starts it, switches LAN access, pairs phones for LAN access (QR window,
// reset), opens the quick-note window, the preview and the base directory, switches the
// start at login, and remembers the menu language and the LAN choice.
//
// Toolkit-free: every user-interface operation goes through MenuToolkit (toolkit.h), and
// the service through ServerFactory, so tests drive it with fakes.
//
// Threads: every public method runs on the UI thread, one at a time. The service runs on
// one thread per run; server_running and _running_server are shared with it under mu_. A
// run that ends by itself (the port is taken, say) posts to the UI thread, which then
// shows the stopped state and, when it could not listen, tells the user why.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "shell/shell_constants.h"
#include "shell/toolkit.h"

namespace mosslet {

struct ServiceContext;

// How a run of the service ended, when it did not throw.
struct RunOutcome {
  // False when the address could not be listened on.
  bool listened = true;
  // With listened false: the errno of the failed bind (EADDRINUSE: another program holds
  // the port), or 0 when the reason is not known.
  int listen_error = 0;
};

// One run of the HTTP service, as the controller sees it.
class ServerRun {
 public:
  virtual ~ServerRun() = default;
  // Serves until request_exit(); blocks the calling thread. A run asked to exit before it
  // listened counts as listened. Throws on other failures.
  virtual RunOutcome serve() = 0;
  // Makes serve() finish the requests in progress and return. Safe from any thread,
  // before, during or after serve().
  virtual void request_exit() = 0;
};

// Makes the run for a host and port. Called on the UI thread, before the run's thread
// starts, so an exit request always reaches the run it was meant for.
using ServerFactory = std::function<std::unique_ptr<ServerRun>(const std::string& host, int port)>;

// Runs of the real service (one ServiceContext per process), with the HTTP server's own
// logging limited to errors. Each run performs the start-up step again. ctx must outlive
// every run.
[[nodiscard]] ServerFactory service_server_factory(ServiceContext& ctx);

struct ControllerSettings {
  int port = PORT;
  std::filesystem::path prefs_dir;  // holds lang.txt and lan.txt
  std::filesystem::path base_dir;   // shown by the open-folder item
  std::optional<std::filesystem::path> icon;
  std::function<std::optional<std::string>()> lan_ip;  // LAN address discovery
  std::chrono::milliseconds stop_wait{5000};            // bound of a stop
};

// The settings of this process: service_port(), _app_support_dir(), the resolved menu
// icon and get_lan_ip.
[[nodiscard]] ControllerSettings default_controller_settings(const std::filesystem::path& base_dir);

class MossletApp {
 public:
  // Builds the menu and starts the service. toolkit must outlive the controller.
  MossletApp(MenuToolkit& toolkit, ServerFactory servers, ControllerSettings settings);
  // Asks every run still going to exit and waits for all service threads. The real
  // process never gets here: it ends with the controller alive (see launcher.cc).
  ~MossletApp();
  MossletApp(const MossletApp&) = delete;
  MossletApp& operator=(const MossletApp&) = delete;

  // Menu handlers.
  void on_quick_note();
  void on_preview();
  void on_open_folder();
  void on_toggle_server();
  void on_toggle_lan();
  void _on_open_lan_url();
  void on_pair_phone();
  void on_reset_pairing();
  void on_toggle_start_at_login();
  void _on_lang_en();
  void _on_lang_zh();
  void on_quit();

  // Service control. start_server does nothing while the service is marked running.
  void start_server();
  void stop_server();

  [[nodiscard]] const std::string& current_lang() const { return lang; }
  [[nodiscard]] bool is_lan_enabled() const { return lan_enabled; }
  [[nodiscard]] bool is_server_running() const;

 private:
  struct ServiceThread {
    std::thread thread;
    std::weak_ptr<ServerRun> run;  // the thread owns the run; it is freed as the thread ends
    std::future<void> done;        // ready once the thread has cleared its state
  };

  [[nodiscard]] const std::string& label(const std::string& key) const;
  [[nodiscard]] std::string _host() const;
  [[nodiscard]] std::string port_title() const;
  [[nodiscard]] std::string lan_url(const std::optional<std::string>& ip) const;
  [[nodiscard]] const std::string& pairing_label(const std::string& key) const;
  // The pairing link for ip ("<IP>" when absent), making the LAN token on first need; the
  // plain LAN URL when the token cannot be made.
  [[nodiscard]] std::string lan_link(const std::optional<std::string>& ip) const;

  void _run_service(const std::shared_ptr<ServerRun>& run, uint64_t serial);
  // UI thread, posted by a run that ended by itself while it was the current one.
  void on_run_ended(uint64_t serial, const std::optional<RunOutcome>& outcome);
  void _stop_service_and_wait();
  // Drops server_thread: joins it when its run is over, else keeps it in left_behind_
  // to finish by itself.
  void retire_server_thread();
  void _update_lan_menu();
  void _update_menu_titles();
  void set_language(const std::string& code);
  // The check mark of the start-at-login item, from the platform's state.
  void _update_start_at_login();

  MenuToolkit& toolkit_;
  const ServerFactory servers_;
  const ControllerSettings settings_;

  // UI thread only.
  std::string lang = "en";
  bool lan_enabled = false;
  std::optional<ServiceThread> server_thread;
  std::vector<ServiceThread> left_behind_;
  uint64_t run_serial_ = 0;  // counts the starts; names the current run to on_run_ended
  // Posted actions hold a weak copy, so one that arrives after the controller is gone
  // does nothing.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  ItemId _menu_quick_note = SEPARATOR;
  ItemId _menu_preview = SEPARATOR;
  ItemId _menu_open_folder = SEPARATOR;
  ItemId _menu_port = SEPARATOR;
  ItemId _menu_server_status = SEPARATOR;
  ItemId _menu_lan = SEPARATOR;
  ItemId _menu_lan_url = SEPARATOR;
  ItemId _menu_pair = SEPARATOR;
  ItemId _menu_reset_pairing = SEPARATOR;
  ItemId _menu_language = SEPARATOR;
  ItemId _menu_start_at_login = SEPARATOR;
  ItemId _menu_lang_en = SEPARATOR;
  ItemId _menu_lang_zh = SEPARATOR;
  ItemId _menu_quit = SEPARATOR;

  // Shared with the service threads. A run clears these only while it is still the
  // current one, so a run that ends late leaves a newer run's state alone.
  mutable Mutex mu_;
  bool server_running GUARDED_BY(mu_) = false;
  std::shared_ptr<ServerRun> _running_server GUARDED_BY(mu_);
};

}  // namespace mosslet
