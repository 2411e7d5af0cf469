#pragma once
// Turns one note-log line into a normalised record. A fast reader handles the usual shape
// of a line; anything unusual goes through the general JSON reader, and both end in the
// same normalisation (_normalize_record, store/record_normalize.h), so they agree on every line.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/note_record.h"

namespace mosslet {

// Where a line holds its record's content, for a caller that leaves the content in the log.
struct BodySpan {
  bool found = false;        // false: the record carries its content itself
  size_t at = 0;             // offset in the line of the JSON string's inside (after its quote)
  size_t length = 0;         // bytes up to its closing quote
  bool escaped = false;      // holds a backslash
  bool plain_escapes = true; // only the escapes EntryBody::Escapes::Plain names
  std::string display_type;  // display_type_of the record (set when found)
};

class LogLineParser {
 public:
  LogLineParser();
  ~LogLineParser();
  LogLineParser(const LogLineParser&) = delete;
  LogLineParser& operator=(const LogLineParser&) = delete;

  // line: the line without its terminator, not trimmed. padded: at least 64 readable
  // bytes follow line.data() + line.size() (lets the fast reader work in place).
  // nullopt when the line is unusable. Not thread-safe: one parser per thread.
  // With `body`, a content whose place in the line is found (the usual line) is left out of
  // the record and described there instead; its bytes there decode exactly to the content.
  [[nodiscard]] std::optional<NoteRecord> parse(std::string_view line, bool padded, BodySpan* body = nullptr);

 private:
  struct Fast;
  std::unique_ptr<Fast> fast_;
};

}  // namespace mosslet
