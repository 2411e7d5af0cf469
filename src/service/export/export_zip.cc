// The export writer. libzip writes the archive when it is closed, reading each entry's
// source in turn: pictures come from file sources, notes from a source of ours that makes
// the note's text when libzip opens it and drops it when libzip closes it, so only one
// note's text is held at a time.

#include "service/export/export_zip.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/clock.h"
#include "service/export/export_format.h"
#include "service/images/image_files.h"

namespace mosslet {

namespace fs = std::filesystem;

namespace {

// One note's entry, made on demand.
class NoteSource {
 public:
  explicit NoteSource(EntryPtr entry) : entry_(std::move(entry)) { zip_error_init(&error_); }
  ~NoteSource() { zip_error_fini(&error_); }
  NoteSource(const NoteSource&) = delete;
  NoteSource& operator=(const NoteSource&) = delete;

  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<NoteSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        try {
          self->text_ = _export_note_text(self->entry_->full_record());
        } catch (const std::exception&) {
          zip_error_set(&self->error_, ZIP_ER_MEMORY, 0);
          return -1;
        }
        self->offset_ = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const size_t n = std::min<size_t>(len, self->text_.size() - self->offset_);
        std::copy_n(self->text_.data() + self->offset_, n, static_cast<char*>(data));
        self->offset_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        std::string().swap(self->text_);
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error_);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->mtime = static_cast<time_t>(self->entry_->record.updated_at);
        st->valid |= ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error_, data, len);
      case ZIP_SOURCE_FREE:
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&self->error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

 private:
  EntryPtr entry_;
  std::string text_;
  size_t offset_ = 0;
  zip_error_t error_;
};

// Owns an archive being written; discards it (writing nothing) unless closed.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(const fs::path& path) : path_(path) {
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive_ == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, code);
      const std::string what = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error("Cannot create " + path.string() + ": " + what);
    }
  }
  ~ArchiveWriter() {
    if (archive_ != nullptr) zip_discard(archive_);
  }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Adds source (owned from here on) as name; returns its index.
  zip_int64_t add(const std::string& name, zip_source_t* source) {
    if (source == nullptr) fail("cannot make the entry " + name);
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail("cannot add " + name);
    }
    return index;
  }

  void close() {
    if (zip_close(archive_) != 0) fail("cannot write the archive");
    archive_ = nullptr;
  }

  zip_t* get() { return archive_; }

  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("Export to " + path_.string() + " failed: " + what + ": " + zip_strerror(archive_));
  }

 private:
  fs::path path_;
  zip_t* archive_ = nullptr;
};

}  // namespace

ExportSummary write_export_zip(const StorePaths& paths, MossletIndexer& indexer, const fs::path& zip_path) {
  // Newest first; reversed, the index's ascending order.
  std::vector<EntryRef> notes = indexer.get_entries(1, MossletIndexer::EVERY_NOTE).entries;
  std::reverse(notes.begin(), notes.end());

  ArchiveWriter archive(zip_path);
  // Always there, so that an export without notes is still an archive (libzip writes no
  // file for an empty one) and the layout is the same in every export.
  if (zip_dir_add(archive.get(), "images", ZIP_FL_ENC_UTF_8) < 0) archive.fail("cannot add images/");
  ExportSummary summary;
  std::set<std::string> taken;
  std::set<std::string> pictures;
  for (const EntryRef& ref : notes) {
    const NoteRecord note = ref.entry->full_record();
    (void)_relative_image_refs(note.content, &pictures);
    const std::string name = _unique_export_file_name(note, &taken);
    auto* state = new NoteSource(ref.entry);  // owned by its zip source from here on
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&NoteSource::callback, state, &error);
    zip_error_fini(&error);
    if (source == nullptr) delete state;
    const zip_int64_t index = archive.add(name, source);
    zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), static_cast<time_t>(note.updated_at), 0);
    ++summary.notes;
  }
  for (const std::string& picture : pictures) {
    const fs::path path = paths.IMAGES_DIR / picture;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) continue;  // missing, or a link
    zip_source_t* source = zip_source_file_create(path.c_str(), 0, -1, nullptr);
    const zip_int64_t index = archive.add("images/" + picture, source);
    // Pictures are compressed already.
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    ++summary.images;
  }
  archive.close();
  return summary;
}

std::string _export_download_name() {
  return "mosslet-export-" + unix_to_local_stamp(now_unix_seconds(), '-').value_or("19700101-000000") + ".zip";
}

}  // namespace mosslet
