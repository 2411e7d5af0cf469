#include "shell/menu_bar_app.h"

// Implementation notes.
//
// A run of the service is made on the UI thread and published as _running_server, with
// server_running set, before its thread starts. A stop that comes at any later moment
// therefore finds the run and sets its exit flag, even when the thread has not reached
// serve() yet. The thread, when serve() returns, clears both fields only if they still
// name its own run: after a stop that gave up waiting (5 s) and a newer start, the late
// run must not mark the newer one stopped.
//
// A thread whose run did not end within the bound is kept in left_behind_ instead of
// being detached, so the destructor (tests) can still join it; the real process ends
// without destroying the controller, like a daemon thread.
//
// A run that ends by itself while it is the current one (it could not listen, or failed)
// posts its outcome to the UI thread, which retitles the status entry as stopped and, when
// the run could not listen, says why in an alert. The post carries the run's serial
// number: once a newer run has been started, the late news is dropped.

#include <exception>
#include <utility>

#include "base/console_log.h"
#include "service/access/lan_access.h"
#include "service/http/service.h"
#include "shell/autostart.h"
#include "shell/icon_path.h"
#include "shell/lan_address.h"
#include "shell/pairing.h"
#include "shell/preferences.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

class ServiceServerRun final : public ServerRun {
 public:
  ServiceServerRun(ServiceContext& ctx, const std::string& host, int port)
      : run_(ctx, host, port, /*log_requests=*/false) {}
  // A failure to bind is also reported by the run itself, on standard error.
  RunOutcome serve() override {
    if (run_.serve()) return {};
    return {false, run_.listen_error()};
  }
  void request_exit() override { run_.request_exit(); }

 private:
  ServiceRun run_;
};

bool has_ended(const std::future<void>& done) {
  return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

ServerFactory service_server_factory(ServiceContext& ctx) {
  return [&ctx](const std::string& host, int port) -> std::unique_ptr<ServerRun> {
    return std::make_unique<ServiceServerRun>(ctx, host, port);
  };
}

ControllerSettings default_controller_settings(const fs::path& base_dir) {
  ControllerSettings settings;
  settings.port = service_port();
  settings.prefs_dir = _app_support_dir();
  settings.base_dir = base_dir;
  settings.icon = _resolve_icon_path(MENU_ICON_FILE);
  settings.lan_ip = [] { return get_lan_ip(); };
  return settings;
}

MossletApp::MossletApp(MenuToolkit& toolkit, ServerFactory servers, ControllerSettings settings)
    : toolkit_(toolkit), servers_(std::move(servers)), settings_(std::move(settings)) {
  toolkit_.create_application("Mosslet", settings_.icon ? "" : "Mosslet", settings_.icon);

  lang = _load_saved_lang(settings_.prefs_dir);

  _menu_quick_note = toolkit_.create_item(label("quick_note"), [this] { on_quick_note(); });
  _menu_preview = toolkit_.create_item(label("view_preview"), [this] { on_preview(); });
  _menu_open_folder = toolkit_.create_item(label("open_folder"), [this] { on_open_folder(); });
  _menu_port = toolkit_.create_item(port_title(), {});
  _menu_server_status =
      toolkit_.create_item(label("service_running"), [this] { on_toggle_server(); });
  _menu_quit = toolkit_.create_item(label("quit"), [this] { on_quit(); });
  _menu_lang_en = toolkit_.create_item("English", [this] { _on_lang_en(); });
  _menu_lang_zh = toolkit_.create_item("中文", [this] { _on_lang_zh(); });
  _menu_language = toolkit_.create_item(label("language"), {});
  toolkit_.set_submenu(_menu_language, {_menu_lang_en, _menu_lang_zh});

  lan_enabled = _load_lan_enabled(settings_.prefs_dir);
  _menu_lan = toolkit_.create_item(label(lan_enabled ? "lan_access_on" : "lan_access_off"),
                                   [this] { on_toggle_lan(); });
  _menu_lan_url = toolkit_.create_item("", [this] { _on_open_lan_url(); });
  _menu_pair = toolkit_.create_item(pairing_label("pair_phone"), [this] { on_pair_phone(); });
  _menu_reset_pairing = toolkit_.create_item(pairing_label("reset_pairing"), [this] { on_reset_pairing(); });
  _update_lan_menu();
  _menu_start_at_login = toolkit_.create_item(LOGIN_LABELS.at(lang).at("start_at_login"),
                                              [this] { on_toggle_start_at_login(); });
  _update_start_at_login();

  toolkit_.set_menu({_menu_quick_note, _menu_preview, _menu_open_folder, SEPARATOR, _menu_port,
                     _menu_server_status, SEPARATOR, _menu_lan, _menu_lan_url, _menu_pair,
                     _menu_reset_pairing, SEPARATOR, _menu_language, _menu_start_at_login,
                     _menu_quit});

  start_server();
}

MossletApp::~MossletApp() {
  std::vector<ServiceThread> threads = std::move(left_behind_);
  if (server_thread) threads.push_back(std::move(*server_thread));
  for (ServiceThread& t : threads) {
    if (std::shared_ptr<ServerRun> run = t.run.lock()) run->request_exit();
    if (t.thread.joinable()) t.thread.join();
  }
}

const std::string& MossletApp::label(const std::string& key) const {
  return MENU_LABELS.at(lang).at(key);
}

std::string MossletApp::_host() const { return lan_enabled ? "0.0.0.0" : HOST; }

std::string MossletApp::port_title() const {
  std::string title = label("port");
  const std::string placeholder = "{port}";
  title.replace(title.find(placeholder), placeholder.size(), std::to_string(settings_.port));
  return title;
}

std::string MossletApp::lan_url(const std::optional<std::string>& ip) const {
  return shell_url(ip ? *ip : "<IP>", settings_.port, "");
}

const std::string& MossletApp::pairing_label(const std::string& key) const {
  return PAIRING_LABELS.at(lang).at(key);
}

std::string MossletApp::lan_link(const std::optional<std::string>& ip) const {
  try {
    return _pairing_link(ip ? *ip : "<IP>", settings_.port, _ensure_lan_token(settings_.prefs_dir));
  } catch (const std::exception& e) {
    log_error(std::string("cannot make the LAN token: ") + e.what());
    return lan_url(ip);
  }
}

bool MossletApp::is_server_running() const {
  MutexLock lock(&mu_);
  return server_running;
}

void MossletApp::start_server() {
  {
    MutexLock lock(&mu_);
    if (server_running) return;
  }
  // The thread of a run that ended by itself is still ours to join.
  retire_server_thread();

  std::shared_ptr<ServerRun> run = servers_(_host(), settings_.port);
  const uint64_t serial = ++run_serial_;
  {
    MutexLock lock(&mu_);
    _running_server = run;
    server_running = true;
  }
  std::promise<void> done;
  ServiceThread t;
  t.run = run;
  t.done = done.get_future();
  t.thread = std::thread([this, run, serial, done = std::move(done)]() mutable {
    _run_service(run, serial);
    done.set_value();
  });
  server_thread = std::move(t);
  toolkit_.set_title(_menu_server_status, label("service_running"));
}

void MossletApp::_run_service(const std::shared_ptr<ServerRun>& run, uint64_t serial) {
  std::optional<RunOutcome> outcome;
  try {
    outcome = run->serve();
  } catch (const std::exception& e) {
    log_plain(std::string("Server error: ") + e.what());
  } catch (...) {
    log_plain("Server error: unknown failure");
  }
  {
    MutexLock lock(&mu_);
    if (_running_server != run) return;
    _running_server.reset();
    server_running = false;
  }
  // The menu is the UI thread's: the run only tells it.
  toolkit_.post([this, alive = std::weak_ptr<int>(alive_), serial, outcome] {
    if (alive.lock()) on_run_ended(serial, outcome);
  });
}

void MossletApp::on_run_ended(uint64_t serial, const std::optional<RunOutcome>& outcome) {
  // A newer start (or a stop and start) since then has its own state to show.
  if (serial != run_serial_ || is_server_running()) return;
  toolkit_.set_title(_menu_server_status, label("service_stopped"));
  if (outcome && !outcome->listened) {
    toolkit_.show_alert(label("alert_title"),
                        listen_failure_message(lang, settings_.port, outcome->listen_error));
  }
}

void MossletApp::_stop_service_and_wait() {
  std::shared_ptr<ServerRun> run;
  {
    MutexLock lock(&mu_);
    run = _running_server;
  }
  if (run) {
    run->request_exit();
    if (server_thread && !has_ended(server_thread->done)) {
      server_thread->done.wait_for(settings_.stop_wait);
    }
    MutexLock lock(&mu_);
    _running_server.reset();
  }
  retire_server_thread();
}

void MossletApp::retire_server_thread() {
  if (!server_thread) return;
  if (has_ended(server_thread->done)) {
    server_thread->thread.join();
  } else {
    left_behind_.push_back(std::move(*server_thread));
  }
  server_thread.reset();
}

void MossletApp::stop_server() {
  _stop_service_and_wait();
  {
    MutexLock lock(&mu_);
    server_running = false;
  }
  toolkit_.set_title(_menu_server_status, label("service_stopped"));
}

void MossletApp::on_toggle_server() {
  if (is_server_running()) {
    stop_server();
    toolkit_.set_title(_menu_server_status, label("service_stopped"));
  } else {
    start_server();
    toolkit_.set_title(_menu_server_status, label("service_running"));
  }
}

void MossletApp::on_toggle_lan() {
  _stop_service_and_wait();
  {
    MutexLock lock(&mu_);
    server_running = false;
  }
  lan_enabled = !lan_enabled;
  _save_lan_enabled(lan_enabled, settings_.prefs_dir);
  _update_lan_menu();
  toolkit_.set_title(_menu_server_status, label("service_stopped"));
  if (lan_enabled) {
    std::string message = label("lan_enabled_alert_msg");
    const std::string placeholder = "{url}";
    message.replace(message.find(placeholder), placeholder.size(), lan_link(settings_.lan_ip()));
    toolkit_.show_alert(label("lan_enabled_alert_title"), message);
  }
  start_server();
}

// The browser of this machine reaches the LAN address as a peer from the network too, so
// it opens the pairing link, which leads on to the preview.
void MossletApp::_on_open_lan_url() {
  std::optional<std::string> ip = settings_.lan_ip();
  if (!ip) return;
  const std::string link = lan_link(ip);
  toolkit_.open_url(link == lan_url(ip) ? link + "/preview" : link);
}

void MossletApp::on_pair_phone() {
  if (!lan_enabled) {
    toolkit_.show_alert(label("alert_title"), pairing_label("pair_needs_lan"));
    return;
  }
  std::string token;
  try {
    token = _ensure_lan_token(settings_.prefs_dir);
  } catch (const std::exception& e) {
    toolkit_.show_alert(label("alert_title"), pairing_label("pairing_failed") + e.what());
    return;
  }
  std::optional<std::string> ip = settings_.lan_ip();
  const std::string link = _pairing_link(ip ? *ip : "<IP>", settings_.port, token);
  std::optional<QrCode> code = encode_qr(link);
  if (!code) {
    toolkit_.show_alert(label("alert_title"), pairing_label("pairing_failed") + "QR code");
    return;
  }
  toolkit_.show_qr_window({pairing_label("pair_window_title"), pairing_label("pair_window_hint"), link,
                           std::move(*code)});
}

// The running service reads the token file for every request from the network, so the
// new token holds from the next request on and old links and cookies stop working.
void MossletApp::on_reset_pairing() {
  try {
    _reset_lan_token(settings_.prefs_dir);
  } catch (const std::exception& e) {
    toolkit_.show_alert(label("alert_title"), pairing_label("pairing_failed") + e.what());
    return;
  }
  _update_lan_menu();
  toolkit_.show_alert(label("alert_title"), pairing_label("pairing_reset"));
}

// The platform's state, not the check mark, decides: an entry removed in the desktop's own
// settings since the menu was built is written again by the next choice.
void MossletApp::on_toggle_start_at_login() {
  const bool on = !toolkit_.starts_at_login();
  try {
    toolkit_.set_starts_at_login(on);
  } catch (const std::exception& e) {
    toolkit_.show_alert(label("alert_title"), LOGIN_LABELS.at(lang).at("login_item_failed") + e.what());
  }
  _update_start_at_login();
}

void MossletApp::_update_start_at_login() {
  toolkit_.set_checked(_menu_start_at_login, toolkit_.starts_at_login());
}

void MossletApp::on_quick_note() {
  if (!is_server_running()) {
    toolkit_.show_alert(label("alert_title"), label("service_not_running_hint"));
    return;
  }
  toolkit_.start_writer();
}

void MossletApp::on_preview() {
  if (!is_server_running()) {
    toolkit_.show_alert(label("alert_title"), label("service_not_running"));
    return;
  }
  toolkit_.open_url(shell_url(HOST, settings_.port, lang == "zh" ? "/preview?lang=zh" : "/preview"));
}

void MossletApp::on_open_folder() {
  std::error_code ec;
  if (fs::is_directory(settings_.base_dir, ec)) toolkit_.open_folder(settings_.base_dir);
}

void MossletApp::on_quit() { toolkit_.quit(); }

void MossletApp::_on_lang_en() { set_language("en"); }

void MossletApp::_on_lang_zh() { set_language("zh"); }

void MossletApp::set_language(const std::string& code) {
  lang = code;
  _save_lang(lang, settings_.prefs_dir);
  _update_menu_titles();
}

void MossletApp::_update_lan_menu() {
  if (lan_enabled) {
    toolkit_.set_title(_menu_lan, label("lan_access_on"));
    toolkit_.set_checked(_menu_lan, true);
    toolkit_.set_title(_menu_lan_url, "→ " + lan_link(settings_.lan_ip()));
    toolkit_.set_action(_menu_lan_url, [this] { _on_open_lan_url(); });
  } else {
    toolkit_.set_title(_menu_lan, label("lan_access_off"));
    toolkit_.set_checked(_menu_lan, false);
    toolkit_.set_title(_menu_lan_url, "  " + label("lan_url_placeholder"));
    toolkit_.set_action(_menu_lan_url, {});
  }
}

void MossletApp::_update_menu_titles() {
  toolkit_.set_title(_menu_quick_note, label("quick_note"));
  toolkit_.set_title(_menu_preview, label("view_preview"));
  toolkit_.set_title(_menu_open_folder, label("open_folder"));
  toolkit_.set_title(_menu_port, port_title());
  toolkit_.set_title(_menu_server_status,
                     label(is_server_running() ? "service_running" : "service_stopped"));
  toolkit_.set_title(_menu_quit, label("quit"));
  toolkit_.set_title(_menu_language, label("language"));
  toolkit_.set_title(_menu_pair, pairing_label("pair_phone"));
  toolkit_.set_title(_menu_reset_pairing, pairing_label("reset_pairing"));
  toolkit_.set_title(_menu_start_at_login, LOGIN_LABELS.at(lang).at("start_at_login"));
  _update_start_at_login();
  _update_lan_menu();
}

}  // namespace mosslet
