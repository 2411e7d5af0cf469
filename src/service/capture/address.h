#pragma once
// A small splitter for web addresses as the capture and download code reads them: an
// optional scheme, "//" and a network location, then the rest. No decoding, no checks
// beyond what the callers ask.

#include <string_view>

namespace mosslet {

struct AddressParts {
  std::string_view scheme_and_authority;  // "https://user@host:80", "https:" or empty
  std::string_view authority;             // "user@host:80"; empty when there is no "//"
  std::string_view rest;                  // path, query and fragment
};

// The scheme is one or more letters, digits, "+", "-" or "." before the first ":"; the
// network location follows "//" up to the next "/", "?" or "#". Views into s. Pure.
[[nodiscard]] AddressParts split_address(std::string_view s);

// True when the network location holds "[" without "]" or "]" without "[" (an address
// that does not parse).
[[nodiscard]] bool has_unbalanced_brackets(std::string_view authority);

}  // namespace mosslet
