#pragma once
// The body of an index entry. Usually it stays in the note log, read through the log's
// mapping (store/log_mapping.h): the entry keeps where its JSON string lies, escapes as
// written, and decodes it when asked. A body the replay could not place in its line is the
// entry's own text.
//
// Thread rule: immutable; safe from any thread. The entry keeps its mapping alive.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/log_mapping.h"

namespace mosslet {

class EntryBody {
 public:
  EntryBody() = default;
  explicit EntryBody(std::string text) : owned_(std::move(text)) {}
  // The JSON string's inside (without its quotes) at [offset, offset + length) of the
  // mapped log; `escaped` when it holds a backslash.
  EntryBody(std::shared_ptr<const LogMapping> map, int64_t offset, size_t length, bool escaped)
      : map_(std::move(map)), offset_(offset), length_(length), escaped_(escaped) {}

  // The text. Empty when the log was cut short underneath the mapping (the next build
  // replays the whole log then).
  [[nodiscard]] std::string text() const;

  // The text as a view, valid while this body and *scratch live and *scratch is unchanged:
  // straight into the mapping when it holds no escape, else decoded into *scratch.
  [[nodiscard]] std::string_view view(std::string* scratch) const;

  // Where the bytes lie (for prefetching): the mapped span or the own text.
  [[nodiscard]] std::string_view raw() const {
    return map_ ? map_->view(offset_, length_) : std::string_view(owned_);
  }

  [[nodiscard]] bool in_log() const { return map_ != nullptr; }

 private:
  std::shared_ptr<const LogMapping> map_;
  int64_t offset_ = 0;
  size_t length_ = 0;
  bool escaped_ = false;
  std::string owned_;
};

// Decodes the inside of a JSON string (escapes as written, no quotes around it) into *out,
// replacing its contents. False for a malformed escape or a \u escape of a surrogate half
// (*out is unspecified then).
[[nodiscard]] bool decode_json_string(std::string_view raw, std::string* out);

}  // namespace mosslet
