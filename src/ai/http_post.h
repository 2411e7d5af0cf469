#pragma once
// One HTTP(S) POST on libcurl, for the summary client.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mosslet::ai {

// The request could not be completed; what() describes why (libcurl's wording, or one of
// ours: "answer too large", "no data for {n} ms").
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string content_type;  // as the last answer declared it; may be empty
};

struct TransferLimits {
  std::chrono::milliseconds connect{60000};
  // The longest silence: time since the last byte moved either way, not an average speed.
  std::chrono::milliseconds idle{60000};
  // The whole exchange, redirects included; zero for no bound.
  std::chrono::milliseconds total{0};
  // Bytes of answer body kept at most (of the last answer, after redirects).
  size_t max_answer_bytes = size_t{8} << 20;
};

// POSTs body to url with the given header lines ("Name: value"). Follows at most 30
// redirects, speaks only http and https, verifies certificates, never retries. Fails when
// connecting takes longer than limits.connect, when no byte has moved for limits.idle,
// when the whole exchange passes limits.total, or when the answer body grows past
// limits.max_answer_bytes ("answer too large"; reading stops there).
// Returns whatever status the server answered. Throws TransportError. Safe from any
// thread; blocks it for the whole exchange.
[[nodiscard]] HttpAnswer http_post(const std::string& url, const std::vector<std::string>& headers,
                                   const std::string& body, const TransferLimits& limits);

// The scheme and host of url as libcurl reads it (so as http_post would send it), both
// lower-case; an IPv6 host keeps its brackets. nullopt when libcurl cannot parse url or it
// names no scheme. Safe from any thread.
struct UrlParts {
  std::string scheme;
  std::string host;
};
[[nodiscard]] std::optional<UrlParts> parse_url(const std::string& url);

}  // namespace mosslet::ai
