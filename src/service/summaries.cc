/*
 * Answers setting and generating a summary with not_built_yet, without looking at the request.
 */
#include "service/handlers.h"

namespace mosslet {

void set_ai_summary(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void generate_ai_summary(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

}  // namespace mosslet
