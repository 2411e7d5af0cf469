#pragma once
// Binding pasted (temporary) images to a new note: references "images/tmp_....ext" in a
// note body are renamed to note image names "YYYY-MM-DD-<id>-NN<ext>".
// Shared by the quick capture and the extension capture.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/note_log.h"

namespace mosslet {

struct RenamedContent {
  std::string content;  // the body with every temporary reference rewritten
  // Files actually moved, (temporary path, note image path), in order.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves;
};

// Renames the temporary images that content refers to and rewrites the references.
// Prints the "[RENAME] ..." lines. Throws when the file system refuses a rename (the
// caller then appends nothing).
[[nodiscard]] RenamedContent _rename_temp_images(const StorePaths& paths, std::string_view content,
                                                 std::string_view note_id, int64_t created_at);

// Moves files back to their temporary names after the note's append failed, so that the
// same text submitted again binds them again. Best effort; never throws.
void undo_temp_image_renames(const RenamedContent& renamed);

}  // namespace mosslet
