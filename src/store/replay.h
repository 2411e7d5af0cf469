#pragma once
// Replay of the note log into the latest state of every note.
//
// Each usable line is normalised; for each note id the record with the highest
// updated_at wins, and a later line wins a tie. Ids keep the place where they were first
// seen (a sequence number), and notes are ordered by (updated_at, first-seen sequence),
// which is exactly a stable sort by updated_at of the ids in first-seen order. Position
// numbers are indexes in that ascending order, active and deleted notes together.
//
// The replay state (store/replay_state.h) is kept between builds. When the note log has
// only grown since the last build (same file, no smaller, and the bytes we compare at its
// head and just before the old end unchanged), a build reads only the new bytes and merges
// them. When it did not grow but its modification time moved (a writer's append is stamped
// before its size changes, so a reader can see the new time with the old size), the
// replayed part is read again and its hash compared with the one kept from the replay;
// equal, the build goes on from there as well. The same proof is asked of a grown file
// unless this process's own appends account for every change since the last build (the
// note log writer keeps a journal of the file states around its appends), since an edit in
// place between the windows changes neither the size nor the windows. In every other case
// it replays the whole file. A last line without a terminator is merged provisionally: the
// next build undoes it and reads it again from its first byte, so a line completed later,
// or never, counts exactly as a full replay would count it.
// The indexer calls it under its lock, so no query sees a half-merged state.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "store/file_stamp.h"
#include "store/index_entry.h"
#include "store/note_record.h"
#include "store/replay_sizes.h"

namespace mosslet {

class LogLineParser;
struct ReplayState;

// How a replay went: the file's stamp when it was read, and whether only new bytes were.
struct ReplayOutcome {
  FileStamp stamp;
  bool incremental = false;
};

// Brings *state up to the note log at `path`: goes on from where *state stands when the
// log has provably only grown since `last` (and `incremental` allows it), otherwise
// replays the whole file into a fresh state; a missing log gives an empty state. Reads and
// parses everything first, so a failed read (thrown as std::system_error) changes nothing.
// Lines are read into a buffer a stretch at a time; entries' bodies stay in the log and are
// read through its mapping (store/log_mapping.h). A mapping found damaged (the file was cut
// short under it) means a whole replay.
[[nodiscard]] ReplayOutcome replay_note_log(const std::filesystem::path& path,
                                            std::unique_ptr<ReplayState>* state,
                                            const FileStamp& last, bool incremental,
                                            const ReplaySizes& sizes = {});

// Closes a file descriptor (a negative one is none) when it goes out of scope.
struct UniqueFd {
  explicit UniqueFd(int descriptor) : fd(descriptor) {}
  const int fd;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
};

// The record of the line at `loc` of an open note log, when it still parses as a note
// with the id `uuid` (the log only grows, but a replaced file may hold something else
// there). Throws std::system_error when the file cannot be read.
[[nodiscard]] std::optional<NoteRecord> read_record_at(int fd, const LineLoc& loc, std::string_view uuid,
                                                       LogLineParser& parser,
                                                       const std::filesystem::path& path);

}  // namespace mosslet
