// The tray menu on GTK 3 and Ayatana AppIndicator.
//
// Implementation notes. An item is a GtkMenuItem while it carries no check mark and a
// GtkCheckMenuItem while it does; set_checked swaps the widget in place when the kind
// changes, so unchecked items draw no empty check box. Choosing an item only schedules
// its action on an idle callback: the menu closes first, and an action may then retitle,
// swap or re-check any item (its own included) and open modal dialogs safely. While an
// alert is open its nested loop still lets the tray menu pop up; choices made then are
// ignored, so handlers run one at a time as they would behind a truly modal alert; actions
// posted from other threads then wait until the alert is closed.
// No callback lets an exception unwind through GTK's C frames.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <csignal>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/console_log.h"
#include "base/process_setup.h"
#include "base/program_files.h"
#include "shell/autostart.h"
#include "shell/gtk_toolkits.h"
#include "shell/icon_path.h"
#include "shell/qr_window_gtk.h"

namespace mosslet {
namespace {

bool ensure_gtk(int* argc, char*** argv) {
  static const bool ok = gtk_init_check(argc, argv) != FALSE;
  return ok;
}

// Starts argv without waiting; GLib reaps the child. The child gets the user's
// environment, without the memory tuning this process made for itself. Failures are
// reported, not thrown.
void spawn_detached(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = environment_for_children();
  std::vector<gchar*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<gchar*>(e.c_str()));
  envp.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                     nullptr, &error)) {
    log_error("cannot start " + args.front() + ": " + (error ? error->message : "unknown error"));
    g_clear_error(&error);
  }
}

std::string own_executable() {
  const std::filesystem::path path = executable_path();
  return path.empty() ? "mosslet" : path.string();
}

// The entry starts the launcher beside this program, which runs the tray controller.
XdgAutostart autostart() {
  const std::filesystem::path dir = executable_dir();
  return {_autostart_dir(), dir.empty() ? std::filesystem::path(LAUNCHER_NAME) : dir / LAUNCHER_NAME};
}

class GtkMenuToolkit final : public MenuToolkit {
 public:
  explicit GtkMenuToolkit(std::function<void()> on_stop_signal)
      : on_stop_signal_(std::move(on_stop_signal)) {}
  ~GtkMenuToolkit() override {
    if (settings_ != nullptr) {
      g_signal_handlers_disconnect_by_data(settings_, this);
      g_object_unref(settings_);
    }
    for (auto& [id, item] : items_) g_object_unref(item->widget);
    if (menu_ != nullptr) g_object_unref(menu_);
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }
  GtkMenuToolkit(const GtkMenuToolkit&) = delete;
  GtkMenuToolkit& operator=(const GtkMenuToolkit&) = delete;

  void create_application(const std::string& name, const std::string& title,
                          const std::optional<std::filesystem::path>& icon) override {
    g_set_application_name(name.c_str());
    const std::string stem = icon ? icon->stem().string() : "";
    if (icon && stem.size() > 9 && stem.compare(stem.size() - 9, 9, "-symbolic") == 0) {
      // Icons are named, with their folder as an icon-theme path. A plain tray that
      // announces no colours draws a symbolic icon dark grey on any background, so the
      // fixed-colour variant beside it that suits the theme is shown instead, and changed
      // when the theme changes; without the variants the symbolic icon is left to the tray.
      icon_folder_ = icon->parent_path().string();
      symbolic_name_ = stem;
      icon_name_ = themed_icon_name();
      indicator_ = app_indicator_new_with_path("mosslet", icon_name_.c_str(),
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                               icon_folder_.c_str());
      gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder_.c_str());
      app_indicator_set_icon_full(indicator_, icon_name_.c_str(), name.c_str());
      icon_description_ = name;
      if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
        settings_ = GTK_SETTINGS(g_object_ref(settings));
        g_signal_connect(settings_, "notify::gtk-theme-name",
                         G_CALLBACK(&GtkMenuToolkit::on_theme_changed), this);
        g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(&GtkMenuToolkit::on_theme_changed), this);
      }
    } else {
      indicator_ = app_indicator_new("mosslet", icon ? icon->c_str() : "",
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      if (icon) app_indicator_set_icon_full(indicator_, icon->c_str(), name.c_str());
    }
    app_indicator_set_title(indicator_, name.c_str());
    if (!title.empty()) app_indicator_set_label(indicator_, title.c_str(), title.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ItemId create_item(const std::string& title, Action action) override {
    ItemId id = next_id_++;
    auto item = std::make_unique<Item>();
    item->owner = this;
    item->id = id;
    item->title = title;
    item->action = std::move(action);
    Item& ref = *item;
    items_[id] = std::move(item);
    build_widget(ref);
    return id;
  }

  void set_title(ItemId id, const std::string& title) override {
    Item& item = find(id);
    item.title = title;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), title.c_str());
  }

  void set_checked(ItemId id, bool checked) override {
    Item& item = find(id);
    bool was_check_item = GTK_IS_CHECK_MENU_ITEM(item.widget);
    item.checked = checked;
    if (was_check_item != checked) {
      build_widget(item);
    } else if (checked) {
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), TRUE);
    }
  }

  void set_action(ItemId id, Action action) override {
    Item& item = find(id);
    item.action = std::move(action);
    update_sensitivity(item);
  }

  void set_submenu(ItemId id, const std::vector<ItemId>& children) override {
    Item& item = find(id);
    for (ItemId child : children) (void)find(child);
    item.children = children;
    attach_submenu(item);
    update_sensitivity(item);
  }

  void set_menu(const std::vector<ItemId>& entries) override {
    if (menu_ == nullptr) {
      menu_ = gtk_menu_new();
      g_object_ref_sink(menu_);
    }
    clear_shell(GTK_MENU_SHELL(menu_));
    for (ItemId entry : entries) {
      GtkWidget* widget = entry == SEPARATOR ? gtk_separator_menu_item_new() : find(entry).widget;
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(menu_);
    if (indicator_ != nullptr) app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  }

  void show_alert(const std::string& title, const std::string& message) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    ++alerts_open_;
    gtk_dialog_run(GTK_DIALOG(dialog));
    --alerts_open_;
    gtk_widget_destroy(dialog);
    if (alerts_open_ == 0) {
      for (Action& action : std::exchange(held_back_, {})) schedule(std::move(action));
    }
  }

  void post(Action action) override { schedule(std::move(action)); }

  void show_qr_window(const QrWindowContent& content) override { show_gtk_qr_window(content); }

  void run() override {
    guint sigint = g_unix_signal_add(SIGINT, &GtkMenuToolkit::on_stop_signal, this);
    guint sigterm = g_unix_signal_add(SIGTERM, &GtkMenuToolkit::on_stop_signal, this);
    gtk_main();
    g_source_remove(sigint);
    g_source_remove(sigterm);
  }

  void quit() override { gtk_main_quit(); }

  void open_url(const std::string& url) override { spawn_detached({"xdg-open", url}); }

  // xdg-open may run the file browser in the foreground until it is closed (desktops
  // without a launcher service), so it is not waited for: the menu must stay usable.
  void open_folder(const std::filesystem::path& dir) override {
    spawn_detached({"xdg-open", dir.string()});
  }

  void start_writer() override { spawn_detached({own_executable(), "--writer"}); }

  bool starts_at_login() override { return autostart().enabled(); }
  void set_starts_at_login(bool on) override { autostart().set_enabled(on); }

 private:
  // The variant for the theme in effect when it is in the icon folder, else the symbolic
  // icon.
  std::string themed_icon_name() const {
    const char* env = g_getenv("GTK_THEME");
    gchar* theme_name = nullptr;
    gboolean prefer_dark = FALSE;
    if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
      g_object_get(settings, "gtk-theme-name", &theme_name,
                   "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    }
    const std::string name = tray_icon_name(env != nullptr ? env : "",
                                            theme_name != nullptr ? theme_name : "",
                                            prefer_dark != FALSE);
    g_free(theme_name);
    const std::string file = icon_folder_ + G_DIR_SEPARATOR_S + name + ".svg";
    return g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) ? name : symbolic_name_;
  }

  static void on_theme_changed(GObject*, GParamSpec*, gpointer data) {
    auto* owner = static_cast<GtkMenuToolkit*>(data);
    try {
      std::string name = owner->themed_icon_name();
      if (name == owner->icon_name_ || owner->indicator_ == nullptr) return;
      owner->icon_name_ = std::move(name);
      app_indicator_set_icon_full(owner->indicator_, owner->icon_name_.c_str(),
                                  owner->icon_description_.c_str());
    } catch (const std::exception& e) {
      log_error(std::string("tray icon not changed: ") + e.what());
    }
  }

  struct Item {
    GtkMenuToolkit* owner = nullptr;
    ItemId id = SEPARATOR;
    GtkWidget* widget = nullptr;  // our own reference
    std::string title;
    bool checked = false;
    Action action;
    std::vector<ItemId> children;
  };

  Item& find(ItemId id) {
    auto it = items_.find(id);
    if (it == items_.end()) throw std::out_of_range("no menu item " + std::to_string(id));
    return *it->second;
  }

  static void clear_shell(GtkMenuShell* shell) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c != nullptr; c = c->next) {
      gtk_container_remove(GTK_CONTAINER(shell), GTK_WIDGET(c->data));
    }
    g_list_free(children);
  }

  // (Re)creates the widget of an item as the kind its check mark needs, and puts it where
  // the old one was.
  void build_widget(Item& item) {
    GtkWidget* widget = item.checked ? gtk_check_menu_item_new_with_label(item.title.c_str())
                                     : gtk_menu_item_new_with_label(item.title.c_str());
    g_object_ref_sink(widget);
    if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    g_signal_connect(widget, "activate", G_CALLBACK(&GtkMenuToolkit::on_activate), &item);

    GtkWidget* old = item.widget;
    item.widget = widget;
    attach_submenu(item);
    update_sensitivity(item);
    if (old != nullptr) {
      GtkWidget* parent = gtk_widget_get_parent(old);
      if (parent != nullptr && GTK_IS_MENU_SHELL(parent)) {
        GList* siblings = gtk_container_get_children(GTK_CONTAINER(parent));
        int position = g_list_index(siblings, old);
        g_list_free(siblings);
        gtk_container_remove(GTK_CONTAINER(parent), old);
        gtk_menu_shell_insert(GTK_MENU_SHELL(parent), widget, position);
        gtk_widget_show(widget);
      }
      g_signal_handlers_disconnect_by_data(old, &item);
      g_object_unref(old);
    }
  }

  void attach_submenu(Item& item) {
    if (item.children.empty()) return;
    GtkWidget* submenu = gtk_menu_new();
    for (ItemId child : item.children) {
      GtkWidget* child_widget = find(child).widget;
      if (GtkWidget* parent = gtk_widget_get_parent(child_widget); parent != nullptr) {
        gtk_container_remove(GTK_CONTAINER(parent), child_widget);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), child_widget);
    }
    gtk_widget_show_all(submenu);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget), submenu);
  }

  // Items without an action (and without a submenu) only display their title.
  static void update_sensitivity(Item& item) {
    gtk_widget_set_sensitive(item.widget, item.action || !item.children.empty());
  }

  static void on_activate(GtkMenuItem* widget, gpointer data) {
    auto* item = static_cast<Item*>(data);
    // A check item flips itself when chosen; the check mark is the controller's to set.
    // Setting it back activates the item once more (GTK flips a check item through its
    // activate signal), which must not run the action a second time: choosing a checked
    // item would otherwise switch it off and at once on again.
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      GtkCheckMenuItem* check = GTK_CHECK_MENU_ITEM(widget);
      if ((gtk_check_menu_item_get_active(check) != FALSE) != item->checked) {
        g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(&GtkMenuToolkit::on_activate), item);
        gtk_check_menu_item_set_active(check, item->checked);
        g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(&GtkMenuToolkit::on_activate), item);
      }
    }
    auto request = std::make_unique<ActionRequest>(ActionRequest{item->owner, item->id});
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkMenuToolkit::run_action, request.release(),
                    [](gpointer p) {
      std::unique_ptr<ActionRequest> owned(static_cast<ActionRequest*>(p));
    });
  }

  struct ActionRequest {
    GtkMenuToolkit* owner;
    ItemId id;
  };

  struct PostedAction {
    GtkMenuToolkit* owner;
    Action action;
  };

  // Any thread: g_idle_add hands the action to the main context, which runs it on the UI
  // thread.
  void schedule(Action action) {
    auto posted = std::make_unique<PostedAction>(PostedAction{this, std::move(action)});
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkMenuToolkit::run_posted, posted.release(),
                    [](gpointer p) { std::unique_ptr<PostedAction> owned(static_cast<PostedAction*>(p)); });
  }

  // Held back while an alert is open, as a menu choice would be, and run once the last
  // alert has closed: handlers run one at a time.
  static gboolean run_posted(gpointer data) {
    auto* posted = static_cast<PostedAction*>(data);
    GtkMenuToolkit* owner = posted->owner;
    if (owner->alerts_open_ > 0) {
      owner->held_back_.push_back(std::move(posted->action));
      return G_SOURCE_REMOVE;
    }
    try {
      if (posted->action) posted->action();
    } catch (const std::exception& e) {
      log_error(std::string("posted action failed: ") + e.what());
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean run_action(gpointer data) {
    auto* request = static_cast<ActionRequest*>(data);
    if (request->owner->alerts_open_ > 0) return G_SOURCE_REMOVE;
    try {
      Action action = request->owner->find(request->id).action;  // may replace itself
      if (action) action();
    } catch (const std::exception& e) {
      log_error(std::string("menu action failed: ") + e.what());
    }
    return G_SOURCE_REMOVE;
  }

  // Also reached from the nested loop of an open alert, which gtk_main_quit would not end.
  static gboolean on_stop_signal(gpointer data) {
    auto* owner = static_cast<GtkMenuToolkit*>(data);
    if (owner->on_stop_signal_) {
      owner->on_stop_signal_();
    } else {
      gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
  }

  const std::function<void()> on_stop_signal_;
  AppIndicator* indicator_ = nullptr;
  GtkSettings* settings_ = nullptr;  // our own reference, while the icon follows the theme
  std::string icon_folder_;
  std::string symbolic_name_;
  std::string icon_name_;  // the name the indicator shows
  std::string icon_description_;
  GtkWidget* menu_ = nullptr;
  int alerts_open_ = 0;
  std::vector<Action> held_back_;  // posted while an alert was open
  std::map<ItemId, std::unique_ptr<Item>> items_;
  ItemId next_id_ = SEPARATOR + 1;
};

}  // namespace

std::unique_ptr<MenuToolkit> make_gtk_menu_toolkit(int* argc, char*** argv,
                                                   std::function<void()> on_stop_signal) {
  if (!ensure_gtk(argc, argv)) return nullptr;
  return std::make_unique<GtkMenuToolkit>(std::move(on_stop_signal));
}

}  // namespace mosslet
