/*
 * Cuts an address after its scheme and again at the end of its network location, without copying;
 * the bracket test compares presence only, not order or number.
 */
#include "service/capture/address.h"

namespace mosslet {

AddressParts split_address(std::string_view s) {
  AddressParts parts;
  size_t i = 0;
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool scheme = true;
    for (size_t k = 0; k < colon && scheme; ++k) {
      char c = s[k];
      scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    }
    if (scheme) i = colon + 1;
  }
  if (s.substr(i, 2) == "//") {
    size_t end = s.find_first_of("/?#", i + 2);
    if (end == std::string_view::npos) end = s.size();
    parts.authority = s.substr(i + 2, end - i - 2);
    parts.scheme_and_authority = s.substr(0, end);
    parts.rest = s.substr(end);
  } else {
    parts.scheme_and_authority = s.substr(0, i);
    parts.rest = s.substr(i);
  }
  return parts;
}

bool has_unbalanced_brackets(std::string_view authority) {
  bool open = authority.find('[') != std::string_view::npos;
  bool close = authority.find(']') != std::string_view::npos;
  return open != close;
}

}  // namespace mosslet
