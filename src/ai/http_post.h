#pragma once
// One HTTP(S) POST on libcurl, for the summary client.

#include <stdexcept>
#include <string>
#include <vector>

namespace mosslet::ai {

// The request could not be completed; what() describes why (libcurl's wording).
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string content_type;  // as the last answer declared it; may be empty
};

// POSTs body to url with the given header lines ("Name: value"). Follows at most 30
// redirects, speaks only http and https, verifies certificates, never retries. Fails when
// connecting takes longer than connect_seconds or no data moves for wait_seconds
// (libcurl averages the speed over its last few seconds, so a stall right after data
// moved is noticed up to about five seconds late).
// Returns whatever status the server answered. Throws TransportError. Safe from any
// thread; blocks it for the whole exchange.
[[nodiscard]] HttpAnswer http_post(const std::string& url, const std::vector<std::string>& headers,
                                   const std::string& body, long connect_seconds, long wait_seconds);

}  // namespace mosslet::ai
