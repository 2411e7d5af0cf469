#pragma once
// Finding the address under which other devices on the network reach this one.

#include <optional>
#include <string>

namespace mosslet {

// The routing target of the discovery: a documentation address (TEST-NET-1) that no host
// owns. The system routes it like any public address, through the default route, and
// nothing is ever sent to it.
inline constexpr const char* LAN_PROBE_ADDRESS = "192.0.2.1";

// The local IPv4 address the system would use to reach probe_address (port 80): a UDP
// socket with a 0.5 s timeout is connected (which sends no packet) and its local address
// read. nullopt on any failure or an empty answer. Nothing is cached. Safe from any thread.
[[nodiscard]] std::optional<std::string> get_lan_ip(const std::string& probe_address = LAN_PROBE_ADDRESS);

}  // namespace mosslet
