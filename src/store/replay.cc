#include "store/replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/process_setup.h"
#include "base/text.h"
#include "store/log_line_parser.h"
#include "store/note_log.h"
#include "store/record_normalize.h"
#include "store/replay_state.h"

namespace mosslet {
namespace fs = std::filesystem;

namespace {

constexpr size_t WINDOW = 4096;      // bytes compared at the head and before the old end
constexpr size_t BATCH_RESORT = 64;  // more new records than this: re-sort instead of inserting
constexpr size_t PADDING = 64;       // readable bytes after a line for the fast reader
// Parsing a stretch of the log allocates about a quarter of its size (entries, texts).
constexpr size_t STRETCH_BYTES_PER_HEAP_BYTE = 4;
constexpr size_t STRETCHES = 16;     // a whole replay on two threads cuts the log in this many
constexpr size_t GROWTH_ROOM = 131072;  // notes a full replay leaves room for at least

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

// True when the file's bytes [0, consumed) still hash, part by part, as `parts` say.
bool prefix_hash_is(int fd, const std::vector<ReplayState::HashPart>& parts, int64_t consumed,
                    const fs::path& path) {
  constexpr size_t CHUNK = size_t{1} << 20;
  std::vector<char> buf(CHUNK);
  for (size_t i = 0; i < parts.size(); ++i) {
    const int64_t end = i + 1 < parts.size() ? parts[i + 1].from : consumed;
    XXH3_state_t h;
    XXH3_64bits_reset(&h);
    for (int64_t at = parts[i].from; at < end;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(CHUNK, end - at));
      const size_t got = read_into(fd, at, want, buf.data(), path);
      if (got < want) return false;
      XXH3_64bits_update(&h, buf.data(), got);
      at += static_cast<int64_t>(got);
    }
    if (XXH3_64bits_digest(&h) != XXH3_64bits_digest(&parts[i].state)) return false;
  }
  return true;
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
size_t line_start_after(int fd, size_t at, size_t size, const fs::path& path) {
  char chunk[4096];
  while (at < size) {
    const size_t got = read_into(fd, static_cast<int64_t>(at), std::min(sizeof chunk, size - at), chunk, path);
    if (got == 0) break;
    if (const void* lf = std::memchr(chunk, '\n', got)) {
      return at + static_cast<size_t>(static_cast<const char*>(lf) - chunk) + 1;
    }
    at += got;
  }
  return size;
}

// The file was cut short while a replay read it.
struct ShrankWhileRead {};

// What one thread parses with, kept from one stretch to the next.
struct RangeReader {
  LogLineParser parser;
  std::vector<char> buf;
};

// Parses the lines of [from, to) of the log, which it reads with its own buffer: a stretch
// at a time, so the bytes are copied once out of the page cache into memory that stays in
// the processor's cache (mapping the log's pages one by one costs more than the parse).
// Bodies are then found through the mapping at the same offsets. Adds the bytes it consumes
// (through the last line terminator) to *hash. Safe to run on several threads at once for
// disjoint ranges.
ParsedRange parse_range(RangeReader& reader, int fd, const fs::path& path, const std::shared_ptr<const LogMapping>& map,
                        size_t from, size_t to, size_t chunk, XXH3_state_t* hash) {
  ParsedRange out;
  out.complete.reserve((to - from) / 1024 + 16);
  LogLineParser& parser = reader.parser;
  BodySpan span;
  // The buffer holds the file's bytes [buf_at, buf_at + filled), and PADDING readable bytes
  // more, which the fast reader may look at past a line's end.
  std::vector<char>& buf = reader.buf;
  const size_t want_size = std::max<size_t>(1, std::min(chunk, to - from)) + PADDING;
  if (buf.size() < want_size) buf.resize(want_size);
  size_t buf_at = from;
  size_t filled = 0;
  size_t pos = from;     // where the next line starts
  size_t hashed = from;  // the bytes before this are in *hash
  // Lets go of the bytes before `pos` (hashing them: all are consumed) and reads on.
  auto read_more = [&] {
    XXH3_64bits_update(hash, buf.data() + (hashed - buf_at), pos - hashed);
    hashed = pos;
    const size_t kept = buf_at + filled - pos;
    std::memmove(buf.data(), buf.data() + (pos - buf_at), kept);
    buf_at = pos;
    filled = kept;
    if (filled == buf.size() - PADDING) buf.resize(2 * filled + PADDING);  // a line longer than the buffer
    const size_t want = std::min(buf.size() - PADDING - filled, to - (buf_at + filled));
    const size_t got = read_into(fd, static_cast<int64_t>(buf_at + filled), want, buf.data() + filled, path);
    if (got < want) throw ShrankWhileRead{};
    filled += got;
  };
  auto parse_line = [&](const LineLoc& loc, std::string_view line) -> std::optional<Parsed> {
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
    entry->record = std::move(static_cast<EntryRecord&>(*rec));
    return Parsed{std::move(entry), loc};
  };
  // Split into lines: LF, CR LF and a lone CR end a line.
  while (pos < to) {
    const char* const b = buf.data();
    const size_t rel = pos - buf_at;
    const void* lf = std::memchr(b + rel, '\n', filled - rel);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - b) : filled;
    const void* cr = std::memchr(b + rel, '\r', end - rel);
    if (cr) end = static_cast<size_t>(static_cast<const char*>(cr) - b);
    // No end in the buffer yet, or a CR as its last byte, which an LF may follow.
    const bool open = end == filled || (b[end] == '\r' && end + 1 == filled);
    if (open && buf_at + filled < to) {
      read_more();
      continue;
    }
    const bool terminated = end < filled;
    const LineLoc loc{static_cast<int64_t>(pos), end - rel};
    const std::string_view raw(b + rel, end - rel);
    pos = buf_at + end;
    if (terminated) {
      ++pos;
      if (b[end] == '\r' && end + 1 < filled && b[end + 1] == '\n') ++pos;
      out.consumed = static_cast<int64_t>(pos);
    }
    auto parsed = parse_line(loc, raw);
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
  if (out.consumed > static_cast<int64_t>(hashed)) {
    XXH3_64bits_update(hash, buf.data() + (hashed - buf_at), static_cast<size_t>(out.consumed) - hashed);
  }
  return out;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

namespace {

ReplayOutcome replay_once(const fs::path& path, std::unique_ptr<ReplayState>* state, const FileStamp& last,
                          bool incremental, const ReplaySizes& sizes) {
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
  const bool unchanged = stamp == last;
  bool grow = incremental && old->have_file && old->dev == st.st_dev && old->ino == st.st_ino &&
              old->consumed <= stamp.size && old->map && !old->map->damaged() && !old->hash.empty();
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
      !_grown_only_by_our_appends(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), last,
                                  stamp)) {
    grow = prefix_hash_is(fd, old->hash, old->consumed, path);
  }

  // Parse what this build needs before touching the state, so a failure changes nothing
  // (a whole replay builds a fresh state, which a failure throws away). Bodies stay in the
  // log, read through its mapping; only the rest of each record is copied.
  // The same file keeps its mapping, also through a whole replay: entries still held
  // elsewhere (a cache of list items, a request under way) then share it rather than keep
  // one of their own alive.
  const bool same_file = old != nullptr && old->have_file && old->dev == st.st_dev && old->ino == st.st_ino;
  std::shared_ptr<const LogMapping> map = same_file ? old->map : nullptr;
  if (!map || static_cast<size_t>(stamp.size) > map->reserved() || map->damaged()) {
    map = LogMapping::map(fd, stamp.size, path, sizes.map_room);
  }
  const int64_t start = grow ? old->consumed : 0;
  const size_t size = static_cast<size_t>(stamp.size);
  // A whole replay hashes into parts of its own; a grown log goes on with the last part
  // of the state's, copied (the state is left alone until everything is read).
  std::vector<ReplayState::HashPart> hash;
  XXH3_state_t grown_hash;
  if (grow) {
    XXH3_copyState(&grown_hash, &old->hash.back().state);
  } else {
    hash.emplace_back();
    XXH3_64bits_reset(&hash.back().state);
  }

  std::unique_ptr<ReplayState> fresh;
  ReplayState* s = old;
  if (!grow) {
    fresh = std::make_unique<ReplayState>();
    s = fresh.get();
  }
  // Room for a flood of captures: growing the table of ids or the ordered list stalls the
  // one write that crosses the limit (every id rehashed, every item moved).
  auto make_room = [&](size_t records) {
    const size_t room = records + std::max<size_t>(records, GROWTH_ROOM);
    s->by_id.reserve(room);
    s->all.reserve(room);
  };
  // A whole replay of a large log is cut into stretches at line starts, which this thread
  // and a second one take turns to parse; this one merges the parsed stretches in file
  // order as they come (the result is the one a single pass gives), while the other parses.
  std::vector<ParsedRange> ranges;
  if (!grow && size >= sizes.parallel_min && size > 0) {
    std::vector<size_t> bounds{0};
    for (size_t k = 1; k < STRETCHES; ++k) {
      const size_t at = line_start_after(fd, std::max(bounds.back(), size / STRETCHES * k), size, path);
      if (at >= size) break;
      if (at > bounds.back()) bounds.push_back(at);
    }
    bounds.push_back(size);
    const size_t n = bounds.size() - 1;
    ranges.resize(n);
    hash.resize(n);
    for (size_t i = 0; i < n; ++i) {
      hash[i].from = static_cast<int64_t>(bounds[i]);
      XXH3_64bits_reset(&hash[i].state);
    }
    std::mutex mu;
    std::condition_variable parsed_cv;
    std::vector<char> parsed(n, 0);  // under mu
    std::exception_ptr failed;       // under mu
    std::atomic<size_t> next{0};
    // Parses the next stretch nobody took yet; false when none is left.
    auto parse_next = [&](RangeReader& reader) {
      const size_t i = next.fetch_add(1);
      if (i >= n) return false;
      std::exception_ptr error;
      // What parsing a stretch allocates, mapped in at once rather than page by page.
      prepare_heap((bounds[i + 1] - bounds[i]) / STRETCH_BYTES_PER_HEAP_BYTE);
      try {
        ranges[i] = parse_range(reader, fd, path, map, bounds[i], bounds[i + 1], sizes.read_chunk, &hash[i].state);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        parsed[i] = 1;
        if (error && !failed) failed = error;
      }
      parsed_cv.notify_all();
      return true;
    };
    std::optional<std::thread> second;
    try {
      second.emplace([&] {
        RangeReader reader;
        while (parse_next(reader)) {
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: this one parses every stretch.
    }
    // Joins the second thread however this one leaves.
    struct Joiner {
      std::optional<std::thread>& t;
      ~Joiner() {
        if (t && t->joinable()) t->join();
      }
    } joiner{second};
    size_t merged = 0;
    // Merges the stretches parsed so far that come next in file order; waits for the next
    // one first when asked. False once a stretch failed.
    auto merge_parsed = [&](bool wait) {
      while (merged < n) {
        {
          std::unique_lock<std::mutex> lock(mu);
          if (wait) parsed_cv.wait(lock, [&] { return parsed[merged] != 0 || failed; });
          if (failed) return false;
          if (!parsed[merged]) return true;
        }
        if (merged == 0) make_room(ranges[0].complete.size() * n + ranges[0].complete.size());
        for (Parsed& p : ranges[merged].complete) s->merge(std::move(p.entry), /*ordered=*/false, p.loc);
        ranges[merged].complete = std::vector<Parsed>();
        ++merged;
      }
      return true;
    };
    RangeReader reader;
    bool ok = true;
    while (ok && parse_next(reader)) ok = merge_parsed(/*wait=*/false);
    if (ok) merge_parsed(/*wait=*/true);
    if (second) second->join();
    if (failed) std::rethrow_exception(failed);
  } else {
    RangeReader reader;
    ranges.push_back(parse_range(reader, fd, path, map, static_cast<size_t>(start), size, sizes.read_chunk,
                                 grow ? &grown_hash : &hash.back().state));
  }
  size_t skipped = 0;
  int64_t consumed = start;  // file offset just after the last line terminator
  for (const ParsedRange& r : ranges) {
    skipped += r.skipped;
    if (r.consumed >= 0) consumed = r.consumed;
  }
  ParsedRange& last_range = ranges.back();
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
  if (grow) {
    if (s->has_tail) s->undo(s->tail_undo);
    s->tail_undo = ReplayState::Undo{};
  } else {
    make_room(s->by_id.size() + new_records);
  }
  const bool bulk = !grow || new_records > BATCH_RESORT;
  for (ParsedRange& r : ranges) {
    for (Parsed& p : r.complete) s->merge(std::move(p.entry), /*ordered=*/!bulk, p.loc);
    r.complete = std::vector<Parsed>();
  }
  if (bulk) s->resort();
  s->skipped += skipped;
  if (last_range.tail) {
    s->merge(std::move(last_range.tail->entry), /*ordered=*/true, last_range.tail->loc, &s->tail_undo);
  }
  s->has_tail = last_range.tail_present;
  s->tail_skipped = last_range.tail_skipped;

  // Remember where we are and what the bytes around that place look like.
  s->have_file = true;
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  s->consumed = consumed;
  if (grow) {
    XXH3_copyState(&s->hash.back().state, &grown_hash);
  } else {
    s->hash = std::move(hash);
  }
  s->map = std::move(map);
  if (!grow || s->head.size() < WINDOW) s->head = std::move(head);
  s->before_end = std::move(before_end);

  if (fresh) *state = std::move(fresh);
  return ReplayOutcome{stamp, grow};
}

}  // namespace

ReplayOutcome replay_note_log(const fs::path& path, std::unique_ptr<ReplayState>* state, const FileStamp& last,
                              bool incremental, const ReplaySizes& sizes) {
  // A file cut short under the read is read again, whole, from a fresh mapping.
  for (int attempt = 0;; ++attempt) {
    try {
      return replay_once(path, state, last, incremental && attempt == 0, sizes);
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
