/*
 * Answers both import endpoints through not_built_yet, without looking at the request.
 */
#include "service/handlers.h"

namespace mosslet {

void import_markdown(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void import_jsonl(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

}  // namespace mosslet
