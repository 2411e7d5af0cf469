#include "service/handlers.h"

namespace mosslet {

void save_local_note(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

}  // namespace mosslet
