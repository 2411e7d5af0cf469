#pragma once
// Addresses shared by the menu-bar controller and the quick-note window, and the menu's
// label table.

#include <map>
#include <string>

#include "service/http/service.h"

namespace mosslet {

inline constexpr int PORT = DEFAULT_PORT;
inline constexpr const char* HOST = "127.0.0.1";

// The port the desktop shell serves on and loads pages from: PORT, or the value of
// MOSSLET_PORT when that is a whole number from 1 to 65535 (tests run the real controller
// on a free port). Both processes read it, so a quick-note window started by a controller
// follows it. Reads the environment; safe from any thread.
[[nodiscard]] int service_port();

// "http://" + host + ":" + port + path, e.g. "http://127.0.0.1:8124/write".
[[nodiscard]] std::string shell_url(const std::string& host, int port, const std::string& path);

// Language code ("en", "zh") -> label key -> text. 17 keys per language. "{port}" in the
// "port" label stands for the port the controller serves on.
extern const std::map<std::string, std::map<std::string, std::string>> MENU_LABELS;

// The alert text when the service cannot listen on port, in lang ("en" or "zh"): that
// another program holds the port when error is EADDRINUSE, else the reason (strerror of
// error; error 0: reason unknown).
[[nodiscard]] std::string listen_failure_message(const std::string& lang, int port, int error);

}  // namespace mosslet
