// The export and restore endpoints: GET /api/export.zip streams an export of every live
// note; POST /mosslet/import-export restores one sent as the raw bytes of the body.

#include "service/export/export_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/clock.h"
#include "base/console_log.h"
#include "service/http/api_error.h"
#include "service/export/export_zip.h"
#include "service/http/handler.h"
#include "service/notes/note_writer.h"
#include "service/export/archive_import.h"

namespace mosslet {

namespace fs = std::filesystem;

namespace {

// A descriptor closed when the last answer reading it is gone.
struct OpenFile {
  // Takes ownership of the descriptor. A failed open may be passed in as -1: the object is still
  // valid, and the caller tells the cases apart by looking at fd.
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would hold the same number and close it a second time, by when it could belong to some
  // other file. Sharing goes through a shared_ptr instead.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

// 256 KiB, the most one answer holds in memory at a time while streaming.
constexpr size_t STREAM_CHUNK = size_t{256} << 10;

}  // namespace

// Builds the whole archive before any part of the answer is set, so a failure can still become a
// 500. The size sent is taken from the finished file, and the provider then reads it through the
// open descriptor.
void export_all_notes(ServiceContext& ctx, const Request&, Response& res) {
  // Written to a file of its own in the data directory, then streamed from it; the name
  // goes as soon as the file is open, so nothing is left behind once the answer is sent.
  const fs::path temp = ctx.paths.DATA_DIR / (".export-" + random_hex(12) + ".zip");
  ExportSummary summary;
  try {
    summary = write_export_zip(ctx.paths, ctx.indexer, temp);
  } catch (const std::exception& e) {
    // The error_code overload keeps a failed removal from throwing here, which would replace the
    // export's own error.
    std::error_code ec;
    fs::remove(temp, ec);
    log_line("[EXPORT-ERROR]", e.what());
    throw ApiError(500, ErrorCode::ExportFailed, e.what());
  }
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  // Saved at once, because the unlink below may overwrite errno before the failure is reported.
  const int open_errno = errno;
  ::unlink(temp.c_str());
  // The provider is stored in a copyable std::function, so it needs shared ownership. The data of
  // an unlinked file stays readable until its last descriptor closes, which happens when the last
  // copy of the provider goes.
  auto file = std::make_shared<OpenFile>(fd);
  struct stat st {};
  if (file->fd < 0 || ::fstat(file->fd, &st) != 0) {
    const std::string what = std::string("cannot read the export: ") + std::strerror(file->fd < 0 ? open_errno : errno);
    log_line("[EXPORT-ERROR]", what);
    throw ApiError(500, ErrorCode::ExportFailed, what);
  }
  log_line("[EXPORT]", std::to_string(summary.notes) + " notes, " + std::to_string(summary.images) +
                           " pictures, " + std::to_string(st.st_size) + " bytes");
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + _export_download_name() + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content_provider(static_cast<size_t>(st.st_size), "application/zip",
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             // Never larger than the range asked for. A range of 614400 bytes is
                             // sent as 262144, 262144 and then 90112.
                             std::string buf(std::min(length, STREAM_CHUNK), '\0');
                             while (length > 0) {
                               // pread takes its position as an argument and leaves the
                               // descriptor's own alone, so calls sharing it don't disturb each
                               // other.
                               const ssize_t n = ::pread(file->fd, buf.data(), std::min(length, buf.size()),
                                                         static_cast<off_t>(offset));
                               // Zero means the file ended before the promised length. Returning
                               // false gives up the answer, since a size already announced can't
                               // be changed.
                               if (n <= 0 || !sink.write(buf.data(), static_cast<size_t>(n))) return false;
                               offset += static_cast<size_t>(n);
                               length -= static_cast<size_t>(n);
                             }
                             return true;
                           });
}

// Judges the declared length alone. A missing or non-numeric length passes, and the restore
// handler is returned to run once the body has been read.
std::optional<BoundHandler> _guard_export_upload(ServiceContext&, const Request& req, Response& res) {
  const std::string length = trim(req.get_header_value("Content-Length"));
  // stoull throws on text without a leading number and ignores trailing letters, so it is given
  // nothing but digits.
  const bool digits = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
  // 20 digits or more is beyond any limit (and beyond what stoull may take).
  if (digits && (length.size() >= 20 || std::stoull(length) > RESTORE_UPLOAD_MAX_BYTES)) {
    // Used as a value for its body and status, not thrown, so that the connection can be dealt
    // with after the answer is written.
    ApiError refusal(413, ErrorCode::ExportTooLarge,
                     "The export is larger than " + std::to_string(RESTORE_UPLOAD_MAX_BYTES >> 20) +
                         " MB; restore it with: mosslet import FILE.zip");
    send_json(res, refusal.body(), refusal.status());
    // The declared body is still unread; on a connection kept open its bytes would be taken for
    // the next request.
    close_connection_after(res);
    return std::nullopt;
  }
  return BoundHandler(restore_from_export);
}

// Turns the outcome of the restore into an answer: a bad archive is the sender's error, 400, and
// isn't logged, while other failures are logged and become 500. Handlers are tried in order, so
// the general one has to stay last.
void restore_from_export(ServiceContext& ctx, const Request& req, Response& res) {
  RestoreCounts counts;
  try {
    counts = restore_export_bytes(ctx, req.body);
  } catch (const InvalidExport& e) {
    throw ApiError(400, ErrorCode::InvalidExport, e.what());
  } catch (const NoteWriteFailure& e) {
    log_line("[IMPORT-EXPORT-ERROR]", e.what());
    throw ApiError(500, ErrorCode::WriteError, e.what());
  } catch (const std::exception& e) {
    log_line("[IMPORT-EXPORT-ERROR]", e.what());
    throw ApiError(500, ErrorCode::WriteError, e.what());
  }
  log_line("[IMPORT-EXPORT]", std::to_string(counts.created) + " notes created, " +
                                  std::to_string(counts.skipped) + " skipped; " +
                                  std::to_string(counts.images_copied) + " pictures copied, " +
                                  std::to_string(counts.images_skipped) + " skipped");
  Json answer = Json::object();
  answer["ok"] = true;
  answer["created"] = counts.created;
  answer["skipped"] = counts.skipped;
  answer["images_copied"] = counts.images_copied;
  answer["images_skipped"] = counts.images_skipped;
  send_json(res, answer);
}

}  // namespace mosslet
