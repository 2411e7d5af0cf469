#pragma once
// Turns one note-log line into a normalised record. A fast reader handles the usual shape
// of a line; anything unusual goes through the general JSON reader, and both end in the
// same normalisation (_normalize_record, store/record_normalize.h), so they agree on every line.

#include <memory>
#include <optional>
#include <string_view>

#include "store/note_record.h"

namespace mosslet {

class LogLineParser {
 public:
  LogLineParser();
  ~LogLineParser();
  LogLineParser(const LogLineParser&) = delete;
  LogLineParser& operator=(const LogLineParser&) = delete;

  // line: the line without its terminator, not trimmed. padded: at least 64 readable
  // bytes follow line.data() + line.size() (lets the fast reader work in place).
  // nullopt when the line is unusable. Not thread-safe: one parser per thread.
  [[nodiscard]] std::optional<NoteRecord> parse(std::string_view line, bool padded);

 private:
  struct Fast;
  std::unique_ptr<Fast> fast_;
};

}  // namespace mosslet
