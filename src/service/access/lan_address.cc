/*
 * Finds this machine's own IPv4 address on the route to a probe address by connecting a UDP
 * socket, which sends no packet, and reading back its local end; any failure gives nullopt.
 */
#include "service/access/lan_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace mosslet {

std::optional<std::string> get_lan_ip(const std::string& probe_address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::nullopt;
  // Closes the socket on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  timeval timeout{};
  timeout.tv_usec = 500000;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
    return std::nullopt;
  }

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  if (::inet_pton(AF_INET, probe_address.c_str(), &target.sin_addr) != 1) return std::nullopt;
  // On a datagram socket this only chooses a route and fixes both ends, which gives getsockname()
  // an address to report.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return std::nullopt;
  }

  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  if (text[0] == '\0') return std::nullopt;
  return std::string(text);
}

}  // namespace mosslet
