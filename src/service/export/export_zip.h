#pragma once
// Writing an export: every live note as a Markdown file and the pictures they refer to,
// in one zip archive (layout: export_format.h). The archive is written to a file entry by
// entry; a note's text is made only while its entry is written, and pictures are read from
// the images directory as they are written, so memory beyond the index stays flat however
// large the log is.

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/indexer.h"
#include "store/note_log.h"

namespace mosslet {

struct ExportSummary {
  int64_t notes = 0;
  int64_t images = 0;
};

// Writes the export of every live note of `indexer` (refreshed first), in the index's
// ascending order so that a restore lists them in the same order, to `zip_path`, replacing
// a file there. Pictures come from paths.IMAGES_DIR: only regular files (no links) that a
// note refers to. Throws std::runtime_error on any failure, leaving no file at zip_path
// (libzip writes to a temporary file beside it and renames it at the end). Safe from any
// thread; takes only the indexer's own lock, for the listing.
ExportSummary write_export_zip(const StorePaths& paths, MossletIndexer& indexer,
                               const std::filesystem::path& zip_path);

// "mosslet-export-YYYYmmdd-HHMMSS.zip" for the local time now.
[[nodiscard]] std::string _export_download_name();

}  // namespace mosslet
