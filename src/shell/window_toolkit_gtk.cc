// The quick-note window on GTK 3 and WebKit2GTK.
//
// Implementation notes. Every window's web view shares one web context whose website data
// manager is ephemeral: cookies, web storage and caches live in memory and die with the
// process. The bridge is a user script injected at document start into the top frame; it
// defines window.<name> with one function per method, each posting the method's name to a
// script message handler of that name, which calls the C++ method on the UI thread.
// destroy_window may come from any thread and only queues an idle callback; the widget is
// looked up and destroyed there, so a window that is already gone is simply not found.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "base/console_log.h"
#include "base/mutex.h"
#include "base/text.h"
#include "shell/gtk_toolkits.h"

namespace mosslet {
namespace {

bool ensure_gtk(int* argc, char*** argv) {
  static const bool ok = gtk_init_check(argc, argv) != FALSE;
  return ok;
}

// window[name] = {method: () => post(method), ...}, names quoted as JSON strings.
std::string bridge_script(const ScriptBridge& bridge) {
  const std::string name = Json(bridge.name).dump();
  std::string methods;
  for (const auto& [method, call] : bridge.methods) {
    const std::string quoted = Json(method).dump();
    if (!methods.empty()) methods += ", ";
    methods += quoted + ": function () { post(" + quoted + "); }";
  }
  return "(function () {\n"
         "  var post = function (m) { window.webkit.messageHandlers[" + name + "].postMessage(m); };\n"
         "  window[" + name + "] = Object.freeze({" + methods + "});\n"
         "})();\n";
}

class GtkWindowToolkit final : public WindowToolkit {
 public:
  explicit GtkWindowToolkit(GtkWindowOptions options) : options_(options) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }

  ~GtkWindowToolkit() override {
    for (WindowId id : windows()) destroy_now(id);
    g_object_unref(context_);
  }
  GtkWindowToolkit(const GtkWindowToolkit&) = delete;
  GtkWindowToolkit& operator=(const GtkWindowToolkit&) = delete;

  WindowId create_window(const WindowSpec& desc, const ScriptBridge& bridge) override {
    auto window = std::make_unique<Window>();
    window->owner = this;
    window->bridge = bridge;

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(top), desc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(top), desc.width, desc.height);
    gtk_window_set_resizable(GTK_WINDOW(top), desc.resizable ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(top), desc.always_on_top ? TRUE : FALSE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string signal = "script-message-received::" + bridge.name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkWindowToolkit::on_script_message),
                     window.get());
    webkit_user_content_manager_register_script_message_handler(content, bridge.name.c_str());
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(bridge).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content, nullptr));
    window->content = content;  // the view holds it; ours is kept until the window goes
    window->view = WEBKIT_WEB_VIEW(view);
    window->widget = top;
    gtk_container_add(GTK_CONTAINER(top), view);
    g_signal_connect(top, "destroy", G_CALLBACK(&GtkWindowToolkit::on_destroy), window.get());
    if (options_.test_hook) {
      g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWindowToolkit::on_load_changed),
                       nullptr);
      g_signal_connect(view, "load-failed", G_CALLBACK(&GtkWindowToolkit::on_load_failed),
                       nullptr);
    }

    WindowId id;
    {
      MutexLock lock(&mu_);
      id = next_id_++;
      window->id = id;
      open_[id] = std::move(window);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), desc.url.c_str());
    gtk_widget_show_all(top);
    return id;
  }

  void run() override {
    if (windows().empty()) return;
    guint hook = 0;
    if (options_.test_hook) hook = g_unix_signal_add(SIGUSR1, &GtkWindowToolkit::on_close_signal, this);
    gtk_main();
    if (hook != 0) g_source_remove(hook);
  }

  std::vector<WindowId> windows() override {
    MutexLock lock(&mu_);
    std::vector<WindowId> ids;
    for (const auto& [id, window] : open_) ids.push_back(id);
    return ids;
  }

  void destroy_window(WindowId id) override {
    auto request = std::make_unique<DestroyRequest>(DestroyRequest{this, id});
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkWindowToolkit::run_destroy, request.release(),
                    [](gpointer p) {
                      std::unique_ptr<DestroyRequest> owned(static_cast<DestroyRequest*>(p));
                    });
  }

 private:
  struct Window {
    GtkWindowToolkit* owner = nullptr;
    WindowId id = 0;
    ScriptBridge bridge;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
  };
  struct DestroyRequest {
    GtkWindowToolkit* owner;
    WindowId id;
  };

  // UI thread. The widget is read under the lock and destroyed outside it.
  void destroy_now(WindowId id) {
    GtkWidget* widget = nullptr;
    {
      MutexLock lock(&mu_);
      auto it = open_.find(id);
      if (it != open_.end()) widget = it->second->widget;
    }
    if (widget != nullptr) gtk_widget_destroy(widget);
  }

  static gboolean run_destroy(gpointer data) {
    auto* request = static_cast<DestroyRequest*>(data);
    request->owner->destroy_now(request->id);
    return G_SOURCE_REMOVE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    GtkWindowToolkit* owner = window->owner;
    std::unique_ptr<Window> gone;
    bool last = false;
    {
      MutexLock lock(&owner->mu_);
      auto it = owner->open_.find(window->id);
      if (it == owner->open_.end()) return;
      gone = std::move(it->second);
      owner->open_.erase(it);
      last = owner->open_.empty();
    }
    g_signal_handlers_disconnect_by_data(gone->content, gone.get());
    g_object_unref(gone->content);
    if (last && gtk_main_level() > 0) gtk_main_quit();
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* window = static_cast<Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string method(text);
    g_free(text);
    auto it = window->bridge.methods.find(method);
    if (it == window->bridge.methods.end()) return;
    try {
      std::function<void()> call = it->second;
      call();
    } catch (const std::exception& e) {
      log_error("bridge method " + method + " failed: " + e.what());
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const gchar* uri = webkit_web_view_get_uri(view);
    guint status = 0;
    if (WebKitWebResource* main = webkit_web_view_get_main_resource(view); main != nullptr) {
      if (WebKitURIResponse* response = webkit_web_resource_get_response(main)) {
        status = webkit_uri_response_get_status_code(response);
      }
    }
    log_line("[TEST]", std::string("loaded ") + (uri ? uri : "") + " status " +
                           std::to_string(status));
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer) {
    log_line("[TEST]", std::string("load failed ") + (uri ? uri : "") + ": " +
                           (error ? error->message : ""));
    return FALSE;
  }

  // SIGUSR1 in test-hook mode: every page calls its bridge's close(), as its button would.
  static gboolean on_close_signal(gpointer data) {
    auto* owner = static_cast<GtkWindowToolkit*>(data);
    std::vector<std::pair<WebKitWebView*, std::string>> views;
    {
      MutexLock lock(&owner->mu_);
      for (const auto& [id, window] : owner->open_) {
        views.emplace_back(window->view, Json(window->bridge.name).dump());
      }
    }
    for (const auto& [view, name] : views) {
      const std::string script = "window[" + name + "].close()";
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
    return G_SOURCE_CONTINUE;
  }

  const GtkWindowOptions options_;
  WebKitWebContext* context_ = nullptr;
  Mutex mu_;
  std::map<WindowId, std::unique_ptr<Window>> open_ GUARDED_BY(mu_);
  WindowId next_id_ GUARDED_BY(mu_) = 1;
};

}  // namespace

std::unique_ptr<WindowToolkit> make_gtk_window_toolkit(int* argc, char*** argv,
                                                       GtkWindowOptions options) {
  // Before GTK opens its display and before any thread starts. The web processes WebKit
  // starts would otherwise still talk to the Wayland compositor: without WAYLAND_DISPLAY
  // the whole window stays on X11.
  if (options.x11_only) {
    gdk_set_allowed_backends("x11");
    g_unsetenv("WAYLAND_DISPLAY");
  }
  if (!ensure_gtk(argc, argv)) return nullptr;
  if (options.test_hook) {
    GdkDisplay* display = gdk_display_get_default();
    log_line("[TEST]", std::string("display backend ") + (display != nullptr && GDK_IS_X11_DISPLAY(display) ? "x11" : "other"));
  }
  return std::make_unique<GtkWindowToolkit>(options);
}

}  // namespace mosslet
