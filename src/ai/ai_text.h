#pragma once
// Text helpers of the summary client beyond the shared text rules (base/text.h).

#include <string>

#include "base/text.h"

namespace mosslet::ai {

// The text form of a value that is present: a text itself, anything else its compact
// JSON text (so false gives "false", unlike coerce_text).
[[nodiscard]] std::string text_form(const Json& value);

}  // namespace mosslet::ai
