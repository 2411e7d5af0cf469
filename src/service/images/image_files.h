#pragma once
// File names of the images directory and the two ways files enter it without ever
// replacing one that is there: an exclusive create (uploads) and a no-replace publish of a
// finished temporary file (downloads).
//
//   temporary image name  tmp_YYYYmmdd_HHMMSS_xxxxxx<ext>   (local time, 6 random hex digits)
//   note image name       YYYY-MM-DD-<note id>-NN<ext>       (local date of created_at, 01..99)

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mosslet {

inline constexpr int NOTE_IMAGE_SEQ_MAX = 99;

// "tmp_" + local date and time now + "_" + six hex digits from the OS random source + ext.
// Throws std::runtime_error when the random source fails.
[[nodiscard]] std::string _temp_image_name(std::string_view ext);

// date + "-" + note_id + "-" + seq as two digits + ext.
[[nodiscard]] std::string _note_image_name(std::string_view date, std::string_view note_id, int seq,
                                           std::string_view ext);

// True when name can stand for one entry directly inside a directory: not empty, not
// "." or "..", no "/" and no NUL. Names built from note ids read from the log must pass it
// before they are used, so that no id can lead outside the images directory.
[[nodiscard]] bool _is_plain_file_name(std::string_view name);

// Creates dir/name exclusively (never replacing an entry) and writes data into it.
// Returns false, leaving nothing behind, when the name is taken. Throws std::system_error
// on any other failure; a file that was partly written is removed first.
[[nodiscard]] bool _write_new_file(const std::filesystem::path& dir, const std::string& name,
                                   std::string_view data);

// Gives the finished file `from` the name dir/name unless that name is taken; `from` must
// lie in dir. Returns false when the name is taken (from is left in place). Throws
// std::system_error on any other failure.
[[nodiscard]] bool _publish_no_replace(const std::filesystem::path& from,
                                       const std::filesystem::path& dir, const std::string& name);

}  // namespace mosslet
