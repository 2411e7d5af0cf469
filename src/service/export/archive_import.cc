// The restore: a first pass over the archive checks every entry's name and kind and reads
// every note's front matter, keeping nothing; only then does a second pass copy pictures
// and create notes, reading each entry again. So a broken archive writes nothing, and
// memory holds one entry at a time.

#include "service/export/archive_import.h"

#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/mutex.h"
#include "service/export/export_format.h"
#include "service/images/image_files.h"
#include "service/notes/note_writer.h"

namespace mosslet {

namespace fs = std::filesystem;

namespace {

Mutex& restore_lock() {
  static Mutex mu;
  return mu;
}

std::string error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string what = zip_error_strerror(&error);
  zip_error_fini(&error);
  return what;
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

enum class EntryKind { Directory, Note, Picture };

struct Entry {
  zip_uint64_t index;
  std::string name;
  EntryKind kind;
};

// What an entry's name and attributes make of it; throws InvalidExport for anything an
// export does not hold.
Entry classify(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
  if (raw == nullptr) throw InvalidExport("Entry " + std::to_string(index) + " has no name");
  const std::string name = raw;
  auto refuse = [&name](const std::string& why) { throw InvalidExport("Entry \"" + name + "\" " + why); };
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || name.find(':') != std::string::npos) {
    refuse("lies outside the export");
  }
  for (size_t start = 0; start <= name.size();) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) refuse("lies outside the export");
    start = slash + 1;
  }
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (S_ISLNK(mode)) refuse("is a link");
    if (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) refuse("is no plain file");
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0) refuse("does not read");
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) refuse("is encrypted");
  // What the entry says of itself; read_entry holds every entry to the limit whatever it says.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > RESTORE_ENTRY_MAX_BYTES) {
    refuse("is larger than " + std::to_string(RESTORE_ENTRY_MAX_BYTES >> 20) + " MB");
  }
  if (name == "images/") return {index, name, EntryKind::Directory};
  if (name.rfind("images/", 0) == 0 && _is_plain_file_name(name.substr(7))) {
    return {index, name.substr(7), EntryKind::Picture};
  }
  if (name.find('/') == std::string::npos && name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) {
    return {index, name, EntryKind::Note};
  }
  refuse("is not part of an export (Markdown notes and images/ only)");
  return {index, name, EntryKind::Directory};  // not reached
}

// The entry's bytes, at most RESTORE_ENTRY_MAX_BYTES whatever its header claims.
std::string read_entry(zip_t* archive, const Entry& entry) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, entry.index, 0));
  if (!file) throw InvalidExport("Entry \"" + entry.name + "\" does not open: " + zip_strerror(archive));
  std::string out;
  char buf[65536];
  while (true) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0) {
      throw InvalidExport("Entry \"" + entry.name + "\" does not read: " + zip_file_strerror(file.get()));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > RESTORE_ENTRY_MAX_BYTES) {
      throw InvalidExport("Entry \"" + entry.name + "\" is larger than " +
                          std::to_string(RESTORE_ENTRY_MAX_BYTES >> 20) + " MB");
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

NoteRecord read_note(zip_t* archive, const Entry& entry) {
  std::string reason;
  std::optional<NoteRecord> note = _parse_export_note(read_entry(archive, entry), &reason);
  if (!note) throw InvalidExport("Note \"" + entry.name + "\": " + reason);
  return std::move(*note);
}

RestoreCounts restore(ServiceContext& ctx, zip_t* archive) {
  MutexLock lock(&restore_lock());
  RestoreCounts counts;
  // Every entry is checked, and the notes to create are chosen, before anything is
  // written: appends would make each lookup rebuild the index.
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  std::vector<Entry> entries;
  std::vector<size_t> to_create;  // indexes into entries
  std::set<std::string> ids;
  for (zip_int64_t i = 0; i < count; ++i) {
    entries.push_back(classify(archive, static_cast<zip_uint64_t>(i)));
    if (entries.back().kind != EntryKind::Note) continue;
    const NoteRecord note = read_note(archive, entries.back());
    if (!ids.insert(note.id).second || ctx.indexer.get_entry_by_uuid(note.id)) {
      ++counts.skipped;
    } else {
      to_create.push_back(entries.size() - 1);
    }
  }

  std::error_code ec;
  fs::create_directories(ctx.paths.IMAGES_DIR, ec);
  for (const Entry& entry : entries) {
    if (entry.kind != EntryKind::Picture) continue;
    if (fs::exists(fs::symlink_status(ctx.paths.IMAGES_DIR / entry.name, ec))) {
      ++counts.images_skipped;
      continue;
    }
    const std::string bytes = read_entry(archive, entry);
    if (_write_new_file(ctx.paths.IMAGES_DIR, entry.name, bytes)) {
      ++counts.images_copied;
    } else {
      ++counts.images_skipped;
    }
  }
  size_t next = 0;
  note_writer::create_batch(ctx, [&](NoteRecord* out) {
    if (next >= to_create.size()) return false;
    *out = read_note(archive, entries[to_create[next++]]);
    ++counts.created;
    return true;
  });
  return counts;
}

}  // namespace

RestoreCounts restore_export_bytes(ServiceContext& ctx, std::string_view bytes) {
  // libzip takes an empty file for an empty archive; an export is never empty.
  if (bytes.empty()) throw InvalidExport("Not a zip archive: the body is empty");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw std::runtime_error("Cannot read the archive");
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    const std::string what = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw InvalidExport("Not a zip archive: " + what);
  }
  zip_error_fini(&error);
  return restore(ctx, archive.get());
}

RestoreCounts restore_export_file(ServiceContext& ctx, const fs::path& path) {
  int code = 0;
  Archive archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!archive) {
    if (code == ZIP_ER_NOENT || code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
      throw std::runtime_error("Cannot open " + path.string() + ": " + error_text(code));
    }
    throw InvalidExport(path.string() + " is not a zip archive: " + error_text(code));
  }
  return restore(ctx, archive.get());
}

}  // namespace mosslet
