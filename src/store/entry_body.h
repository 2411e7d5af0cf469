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
  // How the bytes in the log stand for the text.
  enum class Escapes : uint8_t {
    None,   // no backslash: the bytes are the text
    Plain,  // only \" \\ \b \f \n \r \t and \u00XX below U+0020 (TextQuery's escaped text)
    Other,  // \/ or \u escapes of other characters too
  };

  // The JSON string's inside (without its quotes) at [offset, offset + length) of the
  // mapped log.
  EntryBody(std::shared_ptr<const LogMapping> map, int64_t offset, size_t length, Escapes escapes)
      : map_(std::move(map)), offset_(offset), length_(length), escapes_(escapes) {}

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

  // The text as view() gives it, but read from the file (LogMapping::read) into *raw, and
  // decoded into *scratch when it holds escapes: reading it maps none of the log's pages.
  // Empty when the file no longer holds those bytes; through the mapping when it cannot be
  // read otherwise.
  [[nodiscard]] std::string_view read_unmapped(std::string* raw, std::string* scratch) const;

  [[nodiscard]] bool in_log() const { return map_ != nullptr; }
  // The mapping the body lies in (nullptr when it is the entry's own text), and where in the
  // file its bytes end.
  [[nodiscard]] const LogMapping* mapping() const { return map_.get(); }
  [[nodiscard]] int64_t end_offset() const { return offset_ + static_cast<int64_t>(length_); }
  [[nodiscard]] Escapes escapes() const { return map_ ? escapes_ : Escapes::None; }
  // True when the log was cut short under the mapping (its pages read as zeros then).
  [[nodiscard]] bool damaged() const { return map_ && map_->damaged(); }

 private:
  std::shared_ptr<const LogMapping> map_;
  int64_t offset_ = 0;
  size_t length_ = 0;
  Escapes escapes_ = Escapes::None;
  std::string owned_;
};

// Decodes the inside of a JSON string (escapes as written, no quotes around it) into *out,
// replacing its contents. False for a malformed escape or a \u escape of a surrogate half
// (*out is unspecified then). *plain (when given) tells whether every escape was one of
// EntryBody::Escapes::Plain.
[[nodiscard]] bool decode_json_string(std::string_view raw, std::string* out, bool* plain = nullptr);

// True when `raw` decodes (as decode_json_string does) to exactly `want`, found without
// writing the decoded text anywhere. *plain (when given) is set as there, on success.
[[nodiscard]] bool json_string_is(std::string_view raw, std::string_view want, bool* plain = nullptr);

}  // namespace mosslet
