#include "store/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "store/log_line_parser.h"
#include "store/note_log.h"
#include "store/record_normalize.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

constexpr size_t WINDOW = 4096;      // bytes compared at the head and before the old end
constexpr size_t BATCH_RESORT = 64;  // more new records than this: re-sort instead of inserting
constexpr size_t PADDING = 64;       // readable bytes after a line for the fast reader
constexpr size_t GROWTH_ROOM = 131072;  // notes a full replay leaves room for at least
constexpr size_t PARALLEL_MIN = size_t{4} << 20;  // bytes from which a whole replay uses two threads

// Reads [offset, offset + len) into dst; returns the bytes read, short when the file is.
size_t read_into(int fd, int64_t offset, size_t len, char* dst, const fs::path& path) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, dst + done, len - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Reads [offset, offset + len) followed by `padding` zero bytes; short when the file is.
std::string read_range(int fd, int64_t offset, size_t len, size_t padding, const fs::path& path) {
  std::string buf(len + padding, '\0');
  const size_t done = read_into(fd, offset, len, buf.data(), path);
  buf.resize(done + padding);
  return buf;
}

// True when the hash of the file's bytes [0, len) equals `digest`.
bool prefix_hash_is(int fd, int64_t len, XXH64_hash_t digest, const fs::path& path) {
  constexpr size_t CHUNK = size_t{1} << 20;
  std::vector<char> buf(CHUNK);
  XXH3_state_t h;
  XXH3_64bits_reset(&h);
  for (int64_t at = 0; at < len;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(CHUNK, len - at));
    const size_t got = read_into(fd, at, want, buf.data(), path);
    if (got < want) return false;
    XXH3_64bits_update(&h, buf.data(), got);
    at += static_cast<int64_t>(got);
  }
  return XXH3_64bits_digest(&h) == digest;
}


// One line made into an index entry, with its body left in the log where the line holds
// it plainly.
struct Parsed {
  EntryPtr entry;
  LineLoc loc;
};

// What the lines of [from, to) hold. Every line but a last one without terminator ends
// inside the range.
struct ParsedRange {
  std::vector<Parsed> complete;  // the usable terminated lines, in file order
  std::optional<Parsed> tail;    // the last line without a terminator, when usable
  bool tail_present = false;
  bool tail_skipped = false;
  size_t skipped = 0;            // unusable terminated lines
  int64_t consumed = -1;         // just after the last terminator; -1 when none
};

// The first line start after `at` (just past an LF), or `size` when there is none.
size_t line_start_after(const LogMapping& map, size_t at, size_t size) {
  const void* lf = std::memchr(map.data() + at, '\n', size - at);
  return lf ? static_cast<size_t>(static_cast<const char*>(lf) - map.data()) + 1 : size;
}

// Parses the lines of [from, to) of the mapped log (whose size is `size`). Safe to run on
// several threads at once for disjoint ranges.
ParsedRange parse_range(const std::shared_ptr<const LogMapping>& map, size_t from, size_t to, size_t size) {
  ParsedRange out;
  out.complete.reserve((to - from) / 1024 + 16);
  map->prefault(static_cast<int64_t>(from), to - from);
  LogLineParser parser;
  BodySpan span;
  std::string padded_copy;  // a line too near the end of the file to be read in place
  const char* const base = map->data();
  auto parse_line = [&](const LineLoc& loc) -> std::optional<Parsed> {
    const size_t at = static_cast<size_t>(loc.offset);
    std::string_view line(base + at, loc.length);
    if (at + loc.length + PADDING > size) {
      padded_copy.assign(line);
      padded_copy.append(PADDING, '\0');
      line = std::string_view(padded_copy.data(), loc.length);
    }
    auto rec = parser.parse(line, /*padded=*/true, &span);
    if (!rec) return std::nullopt;
    auto entry = std::make_shared<IndexEntry>();
    if (span.found) {
      const auto escapes = !span.escaped            ? EntryBody::Escapes::None
                           : span.plain_escapes ? EntryBody::Escapes::Plain
                                                : EntryBody::Escapes::Other;
      entry->body = EntryBody(map, loc.offset + static_cast<int64_t>(span.at), span.length, escapes);
      entry->display_type = std::move(span.display_type);
    } else {
      entry->display_type = display_type_of(*rec);
      entry->body = EntryBody(std::move(rec->content));
    }
    entry->record = EntryRecord(std::move(*rec));
    return Parsed{std::move(entry), loc};
  };
  // Split into lines: LF, CR LF and a lone CR end a line.
  size_t pos = from;
  while (pos < to) {
    const void* lf = std::memchr(base + pos, '\n', to - pos);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - base) : to;
    const void* cr = std::memchr(base + pos, '\r', end - pos);
    if (cr) end = static_cast<size_t>(static_cast<const char*>(cr) - base);
    const bool terminated = end < to;
    const LineLoc loc{static_cast<int64_t>(pos), end - pos};
    const std::string_view raw(base + pos, end - pos);
    pos = end;
    if (terminated) {
      pos = end + 1;
      if (base[end] == '\r' && pos < to && base[pos] == '\n') ++pos;
      out.consumed = static_cast<int64_t>(pos);
    }
    auto parsed = parse_line(loc);
    const bool blank = !parsed && trim(raw).empty();
    if (terminated) {
      if (parsed) {
        out.complete.push_back(std::move(*parsed));
      } else if (!blank) {
        ++out.skipped;
      }
    } else {
      out.tail_present = true;
      if (parsed) {
        out.tail = std::move(parsed);
      } else if (!blank) {
        out.tail_skipped = true;
      }
    }
  }
  return out;
}

}  // namespace

FileStamp stamp_of(const struct stat& st) {
#ifdef __APPLE__
  int64_t ns = static_cast<int64_t>(st.st_mtimespec.tv_sec) * 1000000000LL + st.st_mtimespec.tv_nsec;
#else
  int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
  return {static_cast<int64_t>(st.st_size), ns};
}

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

namespace {

// The file was cut short while a replay read it through its mapping.
struct ShrankWhileRead {};

ReplayOutcome replay_once(const fs::path& path, std::unique_ptr<ReplayState>* state, const FileStamp& last,
                          bool incremental, size_t map_reserve) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      *state = std::make_unique<ReplayState>();
      return ReplayOutcome{};
    }
    throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  }
  const UniqueFd closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot stat " + path.string());
  }
  if (S_ISDIR(st.st_mode)) {
    throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path.string());
  }
  const FileStamp stamp = stamp_of(st);

  // May we go on from where the last build stopped?
  ReplayState* old = state->get();
  // A log that did not change at all (same size and modification time) counts as grown by
  // nothing: a writer's rebuild right after a query's refresh must not replay everything.
  const bool unchanged = stamp.size == last.size && stamp.mtime_ns == last.mtime_ns;
  bool grow = incremental && old->have_file && old->dev == st.st_dev && old->ino == st.st_ino &&
              old->consumed <= stamp.size && old->map && !old->map->damaged();
  if (grow) {
    std::string head = read_range(fd, 0, old->head.size(), 0, path);
    int64_t from = old->consumed - static_cast<int64_t>(old->before_end.size());
    std::string before = read_range(fd, from, old->before_end.size(), 0, path);
    grow = head == old->head && before == old->before_end;
  }
  // Touched: the windows see only their own bytes. This process's appends alone (each of
  // which found the file as the one before it left it), seen whole or part way, keep
  // everything before the old end; anything else, a line edited in place in the middle
  // say, or a new time without growth that no append of ours explains, must be ruled out
  // by the hash of the whole replayed part.
  if (grow && !unchanged &&
      !_grown_only_by_our_appends(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                  FileState{last.size, last.mtime_ns}, FileState{stamp.size, stamp.mtime_ns})) {
    grow = prefix_hash_is(fd, old->consumed, XXH3_64bits_digest(&old->hash), path);
  }

  // Parse what this build needs before touching the state, so a failure changes nothing.
  // Lines are read in place through the mapping; bodies stay there, and only the rest of
  // each record is copied.
  // The same file keeps its mapping, also through a whole replay: entries still held
  // elsewhere (a cache of list items, a request under way) then share it rather than keep
  // one of their own alive.
  const bool same_file = old != nullptr && old->have_file && old->dev == st.st_dev && old->ino == st.st_ino;
  std::shared_ptr<const LogMapping> map = same_file ? old->map : nullptr;
  if (!map || static_cast<size_t>(stamp.size) > map->reserved() || map->damaged()) {
    map = LogMapping::map(fd, stamp.size, path, map_reserve);
  }
  const int64_t start = grow ? old->consumed : 0;
  const size_t size = static_cast<size_t>(stamp.size);
  // A whole replay of a large log parses its second half on a second thread meanwhile;
  // the halves are merged in file order, so the result is the one a single pass gives.
  std::vector<ParsedRange> ranges;
  const size_t split = grow || size - static_cast<size_t>(start) < PARALLEL_MIN ? size : line_start_after(*map, size / 2, size);
  if (split < size) {
    ranges.resize(2);
    std::exception_ptr failed;
    std::optional<std::thread> second;
    try {
      second.emplace([&] {
        try {
          ranges[1] = parse_range(map, split, size, size);
        } catch (...) {
          failed = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      ranges[1] = parse_range(map, split, size, size);  // no thread to be had
    }
    ranges[0] = parse_range(map, static_cast<size_t>(start), split, size);
    if (second) second->join();
    if (failed) std::rethrow_exception(failed);
  } else {
    ranges.push_back(parse_range(map, static_cast<size_t>(start), size, size));
  }
  size_t skipped = 0;
  int64_t consumed = start;  // file offset just after the last line terminator
  for (const ParsedRange& r : ranges) {
    skipped += r.skipped;
    if (r.consumed >= 0) consumed = r.consumed;
  }
  ParsedRange& last_range = ranges.back();
  XXH3_state_t hash;  // of the bytes [0, consumed)
  if (grow) {
    XXH3_copyState(&hash, &old->hash);
  } else {
    XXH3_64bits_reset(&hash);
  }
  const char* const base = map->data();
  XXH3_64bits_update(&hash, base + start, static_cast<size_t>(consumed - start));
  // The file was cut short while it was read: what was read is not the file.
  if (map->damaged()) throw ShrankWhileRead{};

  // What the bytes at the head and just before the end of the consumed part look like.
  std::string head;
  if (!grow || old->head.size() < WINDOW) {
    head = read_range(fd, 0, static_cast<size_t>(std::min<int64_t>(WINDOW, consumed)), 0, path);
  }
  const size_t before_len = static_cast<size_t>(std::min<int64_t>(WINDOW, consumed));
  std::string before_end = read_range(fd, consumed - static_cast<int64_t>(before_len), before_len, 0, path);

  size_t new_records = 0;
  for (const ParsedRange& r : ranges) new_records += r.complete.size();
  std::unique_ptr<ReplayState> fresh;
  ReplayState* s = old;
  if (grow) {
    if (s->has_tail) s->undo(s->tail_undo);
    s->tail_undo = ReplayState::Undo{};
  } else {
    fresh = std::make_unique<ReplayState>();
    s = fresh.get();
  }
  if (!grow) {
    // Room for a flood of captures: growing the table of ids or the ordered list stalls the
    // one write that crosses the limit (every id rehashed, every item moved).
    const size_t room = new_records + std::max<size_t>(new_records, GROWTH_ROOM);
    s->by_id.reserve(room);
    s->all.reserve(room);
  }
  const bool bulk = !grow || new_records > BATCH_RESORT;
  for (ParsedRange& r : ranges) {
    for (Parsed& p : r.complete) s->merge(std::move(p.entry), /*ordered=*/!bulk, p.loc);
    r.complete = std::vector<Parsed>();
  }
  if (bulk) s->resort();
  s->skipped += skipped;
  if (last_range.tail) {
    s->tail_undo = s->merge(std::move(last_range.tail->entry), /*ordered=*/true, last_range.tail->loc);
  }
  s->has_tail = last_range.tail_present;
  s->tail_skipped = last_range.tail_skipped;

  // Remember where we are and what the bytes around that place look like.
  s->have_file = true;
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->consumed = consumed;
  XXH3_copyState(&s->hash, &hash);
  s->map = std::move(map);
  if (!grow || s->head.size() < WINDOW) s->head = std::move(head);
  s->before_end = std::move(before_end);

  if (fresh) *state = std::move(fresh);
  return ReplayOutcome{stamp, grow};
}

}  // namespace

ReplayOutcome replay_note_log(const fs::path& path, std::unique_ptr<ReplayState>* state, const FileStamp& last,
                              bool incremental, size_t map_reserve) {
  // A file cut short under the read is read again, whole, from a fresh mapping.
  for (int attempt = 0;; ++attempt) {
    try {
      return replay_once(path, state, last, incremental && attempt == 0, map_reserve);
    } catch (const ShrankWhileRead&) {
      if (attempt == 2) {
        throw std::system_error(EIO, std::generic_category(), "the note log shrank while it was read: " + path.string());
      }
    }
  }
}

std::optional<NoteRecord> read_record_at(int fd, const LineLoc& loc, std::string_view uuid,
                                         LogLineParser& parser, const fs::path& path) {
  std::string line = read_range(fd, loc.offset, loc.length, PADDING, path);
  if (line.size() != loc.length + PADDING) return std::nullopt;
  auto rec = parser.parse(std::string_view(line.data(), loc.length), /*padded=*/true);
  if (!rec || rec->id != uuid) return std::nullopt;
  return std::move(*rec);
}

}  // namespace mosslet
