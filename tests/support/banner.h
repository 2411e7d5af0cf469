#pragma once
// The port a `mosslet serve` names in its banner, read from what it has printed so far. One
// reader for the tests' server fixture and the benchmarks, which start the service with
// --port 0 and learn the port it bound only from this line.

#include <charconv>
#include <string_view>

namespace mosslet::testing {

// The port of the first whole line "  🌐 Server: http://{host}:{port}" in output (the
// service's standard output so far), or 0 while there is none. A line counts once its line
// break has been printed, so a port cut short by a pending write is never read; {port}
// must be the line's last text, one to five digits naming a port above 0. Any thread.
[[nodiscard]] inline int banner_port(std::string_view output) {
  static constexpr std::string_view PREFIX = "  🌐 Server: http://";
  for (std::size_t at = 0; (at = output.find(PREFIX, at)) != std::string_view::npos; at += PREFIX.size()) {
    if (at > 0 && output[at - 1] != '\n') continue;
    const std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) return 0;
    const std::string_view rest = output.substr(at + PREFIX.size(), end - at - PREFIX.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view digits = rest.substr(colon + 1);
    int port = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error == std::errc() && stop == digits.data() + digits.size() && !digits.empty() && digits.size() <= 5 &&
        port > 0 && port <= 65535) {
      return port;
    }
  }
  return 0;
}

}  // namespace mosslet::testing
