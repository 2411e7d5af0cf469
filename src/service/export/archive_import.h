#pragma once
// Restoring from an export (layout: export_format.h). The archive is outside input: it is
// read whole and checked before anything is written, and only its expected layout is
// taken: Markdown files at its top and plain files under images/. An entry whose name
// could lead anywhere else (an absolute path, "..", a backslash, a link) or that is
// anything else fails the whole restore.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "service/http/service.h"

namespace mosslet {

// The largest entry a restore reads (a note or a picture).
inline constexpr uint64_t RESTORE_ENTRY_MAX_BYTES = uint64_t{64} << 20;

// An archive that is no readable export; what() says what is wrong with it.
class InvalidExport : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RestoreCounts {
  int64_t created = 0;         // notes whose id the log did not know
  int64_t skipped = 0;         // notes whose id it knew (live or deleted)
  int64_t images_copied = 0;
  int64_t images_skipped = 0;  // a file of that name was there already
};

// Restores the export held in `bytes` (the archive's whole content) or in the file `path`.
// Pictures are copied into the images directory first, never replacing a file; then each
// note, in the archive's order, is created through the note writer with its own id, times
// and fields unless the log knows its id. Throws InvalidExport (nothing written) when the
// archive does not read or breaks the layout; NoteWriteFailure or std::runtime_error when
// writing fails part way (what was written before stays). Restores run one at a time in a
// process; safe from any thread.
RestoreCounts restore_export_bytes(ServiceContext& ctx, std::string_view bytes);
RestoreCounts restore_export_file(ServiceContext& ctx, const std::filesystem::path& path);

}  // namespace mosslet
