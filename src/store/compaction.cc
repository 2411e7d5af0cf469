#include "store/compaction.h"

// Notes: the compaction replays the log itself, under the append lock, rather than asking
// an index: what it writes must be the file as it stands when the rename happens, and no
// append of this process can come in between. A service's own index is rebuilt by its
// caller afterwards; the new file is another inode, so that rebuild reads it whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "base/clock.h"
#include "base/console_log.h"
#include "store/log_line_parser.h"
#include "store/replay.h"
#include "store/replay_state.h"

namespace mosslet {

namespace fs = std::filesystem;

namespace {

constexpr size_t WRITE_CHUNK = size_t{1} << 20;

[[noreturn]] void fail_errno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

void write_all(int fd, const std::string& bytes, const fs::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno, "cannot write " + path.string());
    }
    done += static_cast<size_t>(n);
  }
}

void sync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) fail_errno(errno, "cannot open " + path.string());
  UniqueFd guard(fd);
  if (::fsync(fd) != 0) fail_errno(errno, "cannot sync " + path.string());
}

// Removes what a killed compaction left in data/.
void remove_stale_temp_files(const fs::path& data_dir) {
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(data_dir, ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind(COMPACT_TEMP_PREFIX, 0) == 0) fs::remove(item.path(), ec);
  }
}

std::string archive_stamp(int64_t now) {
  std::optional<std::string> stamp = unix_to_local_stamp(now, '-');
  if (!stamp) fail_errno(EINVAL, "cannot convert the time to local time");
  return *stamp;
}

// Hard-links the log as archive/mosslet-{stamp}[-n].jsonl; the name relative to data/.
std::string link_archive(const fs::path& log, const fs::path& archive_dir, int64_t now) {
  const std::string stem = "mosslet-" + archive_stamp(now);
  for (int n = 1;; ++n) {
    const std::string name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".jsonl";
    if (::link(log.c_str(), (archive_dir / name).c_str()) == 0) {
      return std::string(ARCHIVE_DIR_NAME) + "/" + name;
    }
    if (errno != EEXIST || n >= 1000) fail_errno(errno, "cannot link " + log.string() + " into " + archive_dir.string());
  }
}

// The note's last live snapshot before its deletion, as the history lists it first among
// the live ones (highest updated_at; a later line wins a tie); nullopt when it has none.
std::optional<NoteRecord> last_live_record(int fd, const ReplayState::Slot& slot, const std::string& id,
                                           LogLineParser& parser, const fs::path& log) {
  std::optional<NoteRecord> best;
  for (const LineLoc& loc : slot.lines.all()) {
    std::optional<NoteRecord> rec = read_record_at(fd, loc, id, parser, log);
    if (rec && !rec->deleted && (!best || rec->updated_at >= best->updated_at)) best = std::move(rec);
  }
  return best;
}

}  // namespace

std::vector<EntryPtr> _entries_to_keep(const std::vector<EntryPtr>& ascending, int64_t now) {
  const int64_t cutoff = now - KEEP_DELETED_SECONDS;
  std::vector<EntryPtr> kept;
  kept.reserve(ascending.size());
  EntryPtr newest_tombstone;
  for (const EntryPtr& e : ascending) {
    if (!e->is_deleted() || e->timestamp() >= cutoff) {
      kept.push_back(e);
    } else if (!newest_tombstone || e->timestamp() >= newest_tombstone->timestamp()) {
      newest_tombstone = e;
    }
  }
  if (kept.empty() && newest_tombstone) kept.push_back(newest_tombstone);
  return kept;
}

CompactionResult compact_note_log(const StorePaths& paths, int64_t now) {
  const fs::path& log = paths.MOSSLET_FILE;
  const fs::path archive_dir = paths.DATA_DIR / ARCHIVE_DIR_NAME;
  // Most of the old log goes to disk before appends are held up; the sync under the lock
  // then has only the last appends to write. (A missing log fails below.)
  if (int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    UniqueFd guard(fd);
    (void)::fsync(fd);
  }
  MutexLock append_lock(&_file_lock());

  struct stat old_st{};
  if (::stat(log.c_str(), &old_st) != 0) fail_errno(errno, "cannot read " + log.string());
  if (!S_ISREG(old_st.st_mode)) throw std::runtime_error("mosslet.jsonl path is not a file: " + log.string());
  remove_stale_temp_files(paths.DATA_DIR);
  fs::create_directories(archive_dir);

  std::unique_ptr<ReplayState> state;
  const ReplayOutcome read = replay_note_log(log, &state, FileStamp{}, /*incremental=*/false);
  std::vector<EntryPtr> ascending;
  ascending.reserve(state->all.size());
  for (const ReplayState::Item& item : state->all) ascending.push_back(item.entry);
  const std::vector<EntryPtr> kept = _entries_to_keep(ascending, now);
  ascending.clear();

  // A kept tombstone goes with the note's last live snapshot, written just before it (the
  // tombstone still wins: its updated_at is higher, or it is the later line), so that the
  // deletion can be undone from the note's history.
  std::unordered_map<std::string, NoteRecord> before_deletion;
  {
    int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_errno(errno, "cannot open " + log.string());
    UniqueFd guard(fd);
    LogLineParser parser;
    for (const EntryPtr& e : kept) {
      if (!e->is_deleted()) continue;
      auto live = last_live_record(fd, state->by_id.at(ReplayState::IdKey{e->uuid()}), e->uuid(), parser, log);
      if (live) before_deletion.emplace(e->uuid(), std::move(*live));
    }
  }

  CompactionResult result;
  result.before_bytes = read.stamp.size;
  for (const EntryPtr& e : kept) ++(e->is_deleted() ? result.tombstones : result.notes);

  std::string temp_name = (paths.DATA_DIR / COMPACT_TEMP_PREFIX).string() + "XXXXXX";
  int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) fail_errno(errno, "cannot create a temporary file in " + paths.DATA_DIR.string());
  const fs::path temp(temp_name);
  std::string archived;
  try {
    {
      UniqueFd guard(fd);
      if (::fchmod(fd, old_st.st_mode & 07777) != 0) fail_errno(errno, "cannot set the mode of " + temp_name);
      std::string chunk;
      chunk.reserve(WRITE_CHUNK + 4096);
      for (const EntryPtr& e : kept) {
        if (auto it = before_deletion.find(e->uuid()); it != before_deletion.end()) chunk += encode_record(it->second);
        chunk += encode_record(e->full_record());
        if (chunk.size() >= WRITE_CHUNK) {
          write_all(fd, chunk, temp);
          result.after_bytes += static_cast<int64_t>(chunk.size());
          chunk.clear();
        }
      }
      write_all(fd, chunk, temp);
      result.after_bytes += static_cast<int64_t>(chunk.size());
      if (::fsync(fd) != 0) fail_errno(errno, "cannot sync " + temp_name);
    }
    sync_path(log, O_RDONLY);
    archived = link_archive(log, archive_dir, now);
    sync_path(archive_dir, O_RDONLY | O_DIRECTORY);
    if (::rename(temp.c_str(), log.c_str()) != 0) fail_errno(errno, "cannot rename " + temp_name + " to " + log.string());
  } catch (...) {
    std::error_code ec;
    fs::remove(temp, ec);
    if (!archived.empty()) fs::remove(paths.DATA_DIR / archived, ec);
    throw;
  }
  result.archive = archived;
  try {
    sync_path(paths.DATA_DIR, O_RDONLY | O_DIRECTORY);
  } catch (const std::exception& e) {
    log_line("[WARN]", std::string("Compacted note log may not be on disk yet: ") + e.what());
  }
  return result;
}

}  // namespace mosslet
