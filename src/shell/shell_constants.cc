/*
 * Works out the port and addresses the desktop shell uses, and holds the menu texts and the alert
 * for a port that cannot be opened. service_port falls back to the built-in port on unusable input
 * instead of reporting an error. The two message languages are chosen by code, and the
 * placeholders in the labels are left for the caller to fill in.
 */
#include "shell/shell_constants.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace mosslet {

int service_port() {
  const char* text = std::getenv("MOSSLET_PORT");
  if (text == nullptr || *text == '\0') return PORT;
  char* end = nullptr;
  // strtol skips leading white space and accepts a sign, so " 80" and "+80" both give 80.
  long value = std::strtol(text, &end, 10);
  // The end check rejects trailing text such as "8124x", and also "abc", where nothing is parsed
  // and end stays at the start. A number too large for long is clamped to its limit and fails the
  // range check, which also keeps the cast to int exact.
  if (*end != '\0' || value < 1 || value > 65535) return PORT;
  return static_cast<int>(value);
}

// The parts are joined as given, with no escaping, so a non-empty path must bring its own leading
// slash.
std::string shell_url(const std::string& host, int port, const std::string& path) {
  return "http://" + host + ":" + std::to_string(port) + path;
}

// Characters that look alike are written as escapes: U+270F U+FE0F (pencil with the
// emoji variation selector), U+FF1A (full-width colon), U+2011 (non-breaking hyphen),
// U+3002 (ideographic full stop).
const std::map<std::string, std::map<std::string, std::string>> MENU_LABELS = {
    {"en",
     {
         {"quick_note", "\u270F\uFE0F Quick Note"},
         {"view_preview", "👀 View Preview"},
         {"open_folder", "📂 Open Folder"},
         {"port", "Port: {port}"},
         {"service_running", "🟢 Service Running"},
         {"service_stopped", "🔴 Service Stopped"},
         {"quit", "Quit"},
         {"language", "Language"},
         {"alert_title", "Notice"},
         {"service_not_running", "Service is not running."},
         {"service_not_running_hint", "Service is not running. Please start it first."},
         {"lan_access", "LAN Access"},
         {"lan_access_on", "🌐 LAN Access On"},
         {"lan_access_off", "🌐 LAN Access"},
         {"lan_enabled_alert_title", "LAN Access Enabled"},
         {"lan_enabled_alert_msg",
          "Open in browser (this device or others on the same network):\n{url}"},
         {"lan_url_placeholder", "(enable LAN for URL)"},
     }},
    {"zh",
     {
         {"quick_note", "\u270F\uFE0F 快速记录"},
         {"view_preview", "👀 查看预览"},
         {"open_folder", "📂 打开文件夹"},
         {"port", "Port: {port}"},
         {"service_running", "🟢 服务运行中"},
         {"service_stopped", "🔴 服务已停止"},
         {"quit", "退出"},
         {"language", "语言"},
         {"alert_title", "提示"},
         {"service_not_running", "服务未运行"},
         {"service_not_running_hint", "服务未运行，请先启动服务。"},
         {"lan_access", "局域网访问"},
         {"lan_access_on", "🌐 局域网访问已开启"},
         {"lan_access_off", "🌐 局域网访问"},
         {"lan_enabled_alert_title", "局域网访问已开启"},
         {"lan_enabled_alert_msg",
          "本机及其他设备可通过浏览器打开\uFF1A\n{url}\n\n"
          "同一 Wi\u2011Fi 下的设备输入上述地址即可访问 Mosslet\u3002"},
         {"lan_url_placeholder", "（开启局域网后可显示地址）"},
     }},
};

// The error is an errno value the caller saved. A lang other than "zh" gives English.
std::string listen_failure_message(const std::string& lang, int port, int error) {
  const bool zh = lang == "zh";
  const std::string number = std::to_string(port);
  if (error == EADDRINUSE) {
    return zh ? "端口 " + number + " 已被其他程序占用\u3002"
              : "Port " + number + " is in use by another program.";
  }
  // Copied into a string at once, because a later strerror call may overwrite its buffer. Its
  // wording follows the process locale, not lang. With port 8124, "en" and EACCES, the C locale
  // typically gives "The service cannot listen on port 8124: Permission denied."
  const std::string reason = error != 0 ? std::strerror(error) : (zh ? "原因不明" : "reason unknown");
  return zh ? "服务无法监听端口 " + number + "\uFF1A" + reason + "\u3002"
            : "The service cannot listen on port " + number + ": " + reason + ".";
}

}  // namespace mosslet
