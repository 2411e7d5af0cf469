/*
 * Runs an export or a restore from the command line and turns the outcome into an exit code. Each
 * command checks its input file first, then works inside a try block, so a std::exception from the
 * work becomes one line on standard error and a 1. The note log is indexed before the notes are
 * written out or restored. The restore also needs the lock on the data folder before it opens the
 * service context, while the export takes no lock.
 */
#include "service/export/export_cli.h"

#include <cstdio>
#include <exception>
#include <string>

#include "service/export/export_zip.h"
#include "service/export/archive_import.h"
#include "service/http/service.h"
#include "store/base_dir_lock.h"
#include "store/indexer.h"
#include "store/note_log.h"

namespace mosslet {

namespace fs = std::filesystem;

namespace {

int failed(const std::string& what) {
  std::fprintf(stderr, "mosslet: %s\n", what.c_str());
  return 1;
}

}  // namespace

int run_export_command(const fs::path& base_dir, const fs::path& zip_path) {
  const StorePaths paths = StorePaths::under(base_dir);
  std::error_code ec;
  // The error_code overload does not throw, which matters because this test stands outside the try
  // block.
  if (!fs::is_regular_file(paths.MOSSLET_FILE, ec)) return failed("no note log at " + paths.MOSSLET_FILE.string());
  try {
    MossletIndexer indexer(paths.MOSSLET_FILE);
    indexer._build_index();
    const ExportSummary summary = write_export_zip(paths, indexer, zip_path);
    std::printf("Exported to %s: notes %lld, pictures %lld\n", zip_path.c_str(),
                static_cast<long long>(summary.notes), static_cast<long long>(summary.images));
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_import_command(const fs::path& base_dir, const fs::path& zip_path) {
  // Before the base directory is made: a mistyped path leaves nothing behind.
  std::error_code ec;
  if (!fs::is_regular_file(zip_path, ec)) return failed("Cannot open " + zip_path.string() + ": no such file");
  try {
    // A running service appends to this log itself; the restore goes through it then.
    const StorePaths paths = StorePaths::under(base_dir);
    fs::create_directories(paths.DATA_DIR);
    // Declared before ctx, so the lock object outlives it: locals are destroyed in reverse order.
    const auto lock = BaseDirLock::try_acquire(paths.DATA_DIR);
    if (!lock) {
      return failed("A Mosslet.md service is running on this folder (" + paths.BASE_DIR.string() +
                    "); use the preview's \u201cRestore from export\u2026\u201d or stop the service first.");
    }
    ServiceContext ctx(base_dir);
    ctx.indexer._build_index();
    const RestoreCounts counts = restore_export_file(ctx, zip_path);
    std::printf("Restored from %s: notes %lld created, %lld skipped (already present); "
                "pictures %lld copied, %lld skipped (already present)\n",
                zip_path.c_str(), static_cast<long long>(counts.created), static_cast<long long>(counts.skipped),
                static_cast<long long>(counts.images_copied), static_cast<long long>(counts.images_skipped));
  } catch (const InvalidExport& e) {
    return failed(zip_path.string() + " is not a readable export: " + e.what());
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  // Output is buffered, so a write error may show only at the flush; the notes are restored by
  // then even if 1 is returned.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace mosslet
