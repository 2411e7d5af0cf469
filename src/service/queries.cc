/*
 * Answers the filter, entry list and single entry endpoints with not_built_yet, without looking at
 * the request.
 */
#include "service/handlers.h"

namespace mosslet {

void get_filters(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void get_entries(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void get_single_entry(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

}  // namespace mosslet
