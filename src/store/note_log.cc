#include "store/note_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <system_error>

#include "base/clock.h"
#include "base/console_log.h"

namespace mosslet {
namespace fs = std::filesystem;

StorePaths StorePaths::under(const fs::path& base) {
  StorePaths p;
  p.BASE_DIR = fs::absolute(base).lexically_normal();
  if (p.BASE_DIR.has_relative_path() && p.BASE_DIR.filename().empty()) {
    p.BASE_DIR = p.BASE_DIR.parent_path();
  }
  p.DATA_DIR = p.BASE_DIR / "data";
  p.MOSSLET_FILE = p.DATA_DIR / "mosslet.jsonl";
  p.IMAGES_DIR = p.DATA_DIR / "mosslet";
  p.LEGACY_MOSSLET_FILE = p.BASE_DIR / "mosslet.jsonl";
  p.LEGACY_RESOURCES_DIR = p.BASE_DIR / "resources";
  return p;
}

fs::path default_base_dir() {
  const char* env = std::getenv("MOSSLET_BASE_DIR");
  if (env != nullptr && *env != '\0') return fs::path(env);
  const char* home = std::getenv("HOME");
  fs::path h = (home != nullptr && *home != '\0') ? fs::path(home) : fs::path(".");
  return h / "Documents" / "MossletMd";
}

void ensure_directories(const StorePaths& paths) {
  fs::create_directories(paths.BASE_DIR);
  fs::create_directories(paths.DATA_DIR);
  fs::create_directories(paths.IMAGES_DIR);
}

Mutex& _file_lock() {
  static Mutex mu;
  return mu;
}

void _stop_appends_for_exit() NO_THREAD_SAFETY_ANALYSIS { _file_lock().lock(); }

namespace {

Mutex& failure_mutex() {
  static Mutex mu;
  return mu;
}
std::string& injected_failure() {
  static std::string message;
  return message;
}

std::string current_injected_failure() {
  MutexLock lock(&failure_mutex());
  return injected_failure();
}

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  int err = errno;
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

void write_all(int fd, const std::string& data, const fs::path& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write failed:", path);
    }
    done += static_cast<size_t>(n);
  }
}

// The file states around the last appends of this process, per file. An append is noted
// before its line is written, with the size its line will bring the file to, and completed
// with the state it left once written.
struct AppendStep {
  FileStamp found;
  FileStamp left;     // the size to come and no time yet while the line is being written
  bool done = false;
};
constexpr size_t APPEND_STEPS_KEPT = 1024;

struct AppendJournal {
  Mutex mu;
  std::map<std::pair<uint64_t, uint64_t>, std::deque<AppendStep>> steps GUARDED_BY(mu);
};

AppendJournal& append_journal() {
  static AppendJournal journal;
  return journal;
}

// Notes an append about to write `bytes` to the file found in state `before`.
void note_append_start(const struct stat& before, size_t bytes) {
  AppendJournal& j = append_journal();
  MutexLock lock(&j.mu);
  try {
    auto& steps = j.steps[{static_cast<uint64_t>(before.st_dev), static_cast<uint64_t>(before.st_ino)}];
    const FileStamp found = stamp_of(before);
    steps.push_back({found, {found.size + static_cast<int64_t>(bytes), 0}, false});
    if (steps.size() > APPEND_STEPS_KEPT) steps.pop_front();
  } catch (const std::bad_alloc&) {
    // The record is written all the same. A missing step breaks the chain, so the next
    // rebuild proves the old bytes itself.
  }
}

// Completes the append noted last for this file (the append lock is held throughout), or,
// when it failed (`fd` < 0), takes it back.
void note_append_end(const struct stat& before, int fd) {
  struct stat after{};
  const bool known = fd >= 0 && ::fstat(fd, &after) == 0;
  AppendJournal& j = append_journal();
  MutexLock lock(&j.mu);
  auto it = j.steps.find({static_cast<uint64_t>(before.st_dev), static_cast<uint64_t>(before.st_ino)});
  if (it == j.steps.end() || it->second.empty()) return;
  AppendStep& last = it->second.back();
  if (last.done || !(last.found == stamp_of(before))) return;
  if (known) {
    last.left = stamp_of(after);
    last.done = true;
  } else {
    // Unknown: the next rebuild proves the old bytes itself.
    it->second.pop_back();
  }
}

}  // namespace

bool _grown_only_by_our_appends(uint64_t dev, uint64_t ino, const FileStamp& from, const FileStamp& to) {
  if (from == to) return true;
  AppendJournal& j = append_journal();
  MutexLock lock(&j.mu);
  auto it = j.steps.find({dev, ino});
  if (it == j.steps.end()) return false;
  const std::deque<AppendStep>& steps = it->second;
  // Sizes only rise along a chain of appends, so the step that found `from` is the last
  // one whose sizes enclose its size: a line that crosses a page is written page by page,
  // and the size may be seen between the two, stamped with the append's new time.
  // A state seen part way through an append: more than the size it found, no more than its
  // whole line, stamped with its new time (one write stamps the file once, before copying;
  // while it is being written that time is not known yet, only that it is not older).
  auto part_way = [](const AppendStep& s, const FileStamp& seen) {
    return s.found.size <= seen.size && seen.size <= s.left.size &&
           (s.done ? s.left.mtime_ns == seen.mtime_ns : seen.mtime_ns >= s.found.mtime_ns);
  };
  size_t i = steps.size();
  while (i > 0 && !(steps[i - 1].found == from || part_way(steps[i - 1], from))) --i;
  if (i == 0) return false;
  for (--i; i < steps.size(); ++i) {
    const AppendStep& s = steps[i];
    if (s.done && s.left == to) return true;
    if (part_way(s, to)) return true;
    if (!s.done || (i + 1 < steps.size() && !(steps[i + 1].found == s.left))) return false;
  }
  return false;
}

void set_append_failure_for_tests(const std::string& message) {
  MutexLock lock(&failure_mutex());
  injected_failure() = message;
}

void _append_record(const fs::path& mosslet_file, const NoteRecord& record) {
  std::string line = encode_record(record);  // fails before anything is written
  std::string injected = current_injected_failure();
  MutexLock lock(&_file_lock());
  if (!injected.empty()) throw std::runtime_error(injected);
  // Read access lets us look at the last byte; a write-only log is still appended to.
  int fd = ::open(mosslet_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) {
    fd = ::open(mosslet_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) throw_errno("cannot open", mosslet_file);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw_errno("cannot stat", mosslet_file);
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n == 1 && last != '\n') line.insert(line.begin(), '\n');
  }
  note_append_start(st, line.size());
  try {
    write_all(fd, line, mosslet_file);
  } catch (const std::exception&) {
    note_append_end(st, -1);
    // The disk filled (or failed) in the middle of the line: take back what was written,
    // so that a record reported as failed is never read, not even one cut just before its
    // LF. Should that fail too, the LF written first by the next append keeps its record
    // apart from the fragment.
    if (::ftruncate(fd, st.st_size) != 0) {
      log_error("[Error] cannot take back a failed append to " + mosslet_file.string() + ": " +
                std::strerror(errno));
    }
    throw;
  }
  note_append_end(st, fd);
}

int64_t _next_updated_at(int64_t prev_updated_at) {
  int64_t now = now_unix_seconds();
  if (now > prev_updated_at) return now;
  // Only a hand-made record gets here: no later time exists, and a wrapped one would sort
  // the write before every earlier snapshot.
  if (prev_updated_at == std::numeric_limits<int64_t>::max()) {
    throw std::overflow_error("updated_at cannot rise past " + std::to_string(prev_updated_at));
  }
  return prev_updated_at + 1;
}

bool _is_non_empty_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

void _ensure_mosslet_file(const StorePaths& paths) {
  const fs::path& file = paths.MOSSLET_FILE;
  if (_is_non_empty_file(file)) {
    log_line("[BOOT]", "Using existing mosslet.jsonl: " + file.string());
    return;
  }
  std::error_code ec;
  auto st = fs::status(file, ec);
  bool exists = fs::exists(st);
  if (exists && !fs::is_regular_file(st)) {
    throw std::runtime_error("mosslet.jsonl path is not a file: " + file.string());
  }
  if (_is_non_empty_file(paths.LEGACY_MOSSLET_FILE)) {
    fs::create_directories(paths.DATA_DIR);
    fs::copy_file(paths.LEGACY_MOSSLET_FILE, file, fs::copy_options::overwrite_existing);
    // Carry over permission bits and access/modification times.
    struct stat src{};
    if (::stat(paths.LEGACY_MOSSLET_FILE.c_str(), &src) == 0) {
      ::chmod(file.c_str(), src.st_mode & 07777);
      struct timespec times[2];
#ifdef __APPLE__
      times[0] = src.st_atimespec;
      times[1] = src.st_mtimespec;
#else
      times[0] = src.st_atim;
      times[1] = src.st_mtim;
#endif
      ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    log_line("[BOOT]", "Reused legacy mosslet.jsonl: " + paths.LEGACY_MOSSLET_FILE.string() +
                           " -> " + file.string());
    return;
  }
  if (exists) {
    log_line("[BOOT]", "Keeping existing empty mosslet.jsonl: " + file.string());
    return;
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw_errno("cannot create", file);
  ::close(fd);
  log_line("[BOOT]", "Created new mosslet.jsonl: " + file.string());
}

}  // namespace mosslet
