// Binding pasted images to a new note.
//
// A temporary image reference is exactly "![](images/tmp_NAME)" where NAME is one or more
// characters other than ")" and "/"; it names the file "tmp_NAME" directly in the images
// directory. References are found left to right without overlap. Each distinct NAME, in
// order of first appearance, gets the next number 01..99 and the note image name
// "<local date of created_at>-<note id>-NN<ext>"; a repeated reference takes the name of
// its first occurrence, so the file is renamed once and every reference points at it.
// Distinct images beyond the 99th keep their temporary references and files.
//
// A missing temporary file is only warned about; the reference is rewritten anyway. A
// rename the file system refuses (a NUL in the name, a name too long, an I/O error) throws;
// the files this call already moved are moved back first, so the note that is then not
// stored leaves the images directory as it found it.

#include "service/capture/temp_images.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "base/clock.h"
#include "base/console_log.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view REF_PREFIX = "![](images/tmp_";
constexpr std::string_view NOTE_REF_PREFIX = "![](images/";
constexpr int MAX_NOTE_IMAGES = 99;

// Extension of a file name: from its last "." on, when that dot is neither the first nor
// the last character; otherwise ".png".
std::string extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return ".png";
  return std::string(name.substr(dot));
}

// True when something (of any kind) has this name. Throws when the name cannot be looked
// up at all, which is the same refusal a rename would meet.
bool name_exists(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) {
    throw std::runtime_error("image file name holds a NUL character: " + path.string());
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  throw std::system_error(errno, std::generic_category(), "cannot look up " + path.string());
}

void move_file(const fs::path& from, const fs::path& to) {
  if (to.native().find('\0') != std::string::npos) {
    throw std::runtime_error("image file name holds a NUL character: " + to.string());
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot rename " + from.string() + " to " + to.string());
  }
}

}  // namespace

RenamedContent _rename_temp_images(const StorePaths& paths, std::string_view content,
                                   std::string_view note_id, int64_t created_at) {
  const std::string date = unix_to_date_prefix(created_at);
  RenamedContent out;
  out.content.reserve(content.size());
  // NAME -> new file name; empty for a distinct image beyond the cap.
  std::unordered_map<std::string, std::string> assigned;
  int counter = 0;

  try {
    size_t pos = 0;
    size_t copied = 0;
    while ((pos = content.find(REF_PREFIX, pos)) != std::string_view::npos) {
      const size_t name_at = pos + REF_PREFIX.size();
      size_t end = name_at;
      while (end < content.size() && content[end] != ')' && content[end] != '/') ++end;
      if (end == name_at || end == content.size() || content[end] != ')') {
        ++pos;  // not a reference here; the next one may start inside this text
        continue;
      }
      const std::string name(content.substr(name_at, end - name_at));
      auto [it, first_time] = assigned.try_emplace(name);
      if (first_time) {
        ++counter;
        if (counter > MAX_NOTE_IMAGES) {
          log_line("[RENAME]", "\u26A0\uFE0F 图片数量超过 99: " + std::string(note_id));
        } else {
          const std::string old_name = "tmp_" + name;
          char number[8];
          std::snprintf(number, sizeof number, "%02d", counter);
          it->second = date + "-" + std::string(note_id) + "-" + number + extension_of(old_name);
          const fs::path from = paths.IMAGES_DIR / old_name;
          const fs::path to = paths.IMAGES_DIR / it->second;
          if (name_exists(from)) {
            move_file(from, to);
            out.moves.emplace_back(from, to);
            log_line("[RENAME]", old_name + " \u2192 " + it->second);
          } else {
            log_line("[RENAME]", "\u26A0\uFE0F 临时文件不存在: " + old_name);
          }
        }
      }
      pos = end + 1;
      if (it->second.empty()) continue;  // beyond the cap: the reference stays as it is
      out.content.append(content.substr(copied, name_at - REF_PREFIX.size() - copied));
      out.content.append(NOTE_REF_PREFIX).append(it->second).append(")");
      copied = pos;
    }
    out.content.append(content.substr(copied));
  } catch (...) {
    undo_temp_image_renames(out);
    throw;
  }
  return out;
}

void undo_temp_image_renames(const RenamedContent& renamed) {
  for (auto it = renamed.moves.rbegin(); it != renamed.moves.rend(); ++it) {
    if (::rename(it->second.c_str(), it->first.c_str()) != 0) {
      std::error_code ec(errno, std::generic_category());
      log_error("[RENAME] cannot move " + it->second.string() + " back to " + it->first.string() +
                ": " + ec.message());
    }
  }
}

}  // namespace mosslet
