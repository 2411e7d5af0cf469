/*
 * Turns a JSON value into text; invalid UTF-8 in it never throws.
 */
#include "ai/ai_text.h"

namespace mosslet::ai {

std::string text_form(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace mosslet::ai
