/*
 * Passes each image request's response straight to not_built_yet(), without reading the request or
 * the context.
 */
#include "service/handlers.h"

namespace mosslet {

void upload_image(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void retry_images(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

void cleanup_images(ServiceContext&, const Request&, Response& res) { not_built_yet(res); }

}  // namespace mosslet
