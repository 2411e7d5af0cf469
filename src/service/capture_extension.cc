/*
 * Answers the extension capture through not_built_yet, using neither context nor request.
 */
#include "service/handlers.h"

namespace mosslet {

void save_extension_capture(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

}  // namespace mosslet
