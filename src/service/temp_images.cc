/*
 * Renaming always throws std::runtime_error, so callers must handle that; undoing renames does
 * nothing.
 */
#include "service/temp_images.h"

#include <stdexcept>

namespace mosslet {

RenamedContent _rename_temp_images(const StorePaths&, std::string_view, std::string_view, int64_t) {
  throw std::runtime_error("temporary image renaming is not built yet");
}

void undo_temp_image_renames(const RenamedContent&) {}

}  // namespace mosslet
