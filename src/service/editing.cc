#include "service/handlers.h"

namespace mosslet {

void edit_note(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void update_note(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void update_title(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void delete_note(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void batch_delete(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void show_deleted(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

}  // namespace mosslet
