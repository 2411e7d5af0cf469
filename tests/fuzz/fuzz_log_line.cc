// One note-log line. The reader never fails on any bytes; its fast path and the general
// JSON reader give the same record; and a record read back after being written is the
// record that was written.

#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz_support.h"
#include "store/indexer.h"
#include "store/log_line_parser.h"
#include "store/record_normalize.h"

using namespace mosslet;

namespace {

std::string describe(const std::optional<NoteRecord>& r) { return r ? r->to_json().dump() : "(none)"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) return 0;  // not one line
  static LogLineParser parser;

  const std::string padded = line + std::string(64, '\0');
  const auto in_place = parser.parse(std::string_view(padded.data(), size), /*padded=*/true);
  const auto copied = parser.parse(line, /*padded=*/false);

  // What the general reader alone makes of the line, lone surrogate escapes read as U+FFFD
  // as every reader of the log does.
  std::optional<NoteRecord> general;
  std::string trimmed = trim(line);
  if (auto replaced = replace_lone_surrogate_escapes(trimmed)) trimmed = std::move(*replaced);
  if (!trimmed.empty()) {
    Json parsed = Json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) general = _normalize_record(std::move(parsed));
  }
  if (describe(in_place) != describe(general) || describe(copied) != describe(general)) {
    fuzz::fail("readers disagree: fast " + describe(in_place) + " / " + describe(copied) + ", general " +
               describe(general));
  }
  if (!general) return 0;

  // Written back in the log format, the record reads back unchanged; except that a kind of
  // only white space, trimmed to nothing, reads back as "create" (an empty kind is read as
  // "create" before it is trimmed). No kind but create, update and delete changes anything.
  NoteRecord expected = *general;
  if (expected.type.empty()) expected.type = "create";
  std::string encoded;
  try {
    encoded = encode_record(*general);
  } catch (const std::exception& e) {
    fuzz::fail(std::string("a record read from a line cannot be written: ") + e.what());
  }
  if (encoded.empty() || encoded.back() != '\n' || encoded.find('\n') != encoded.size() - 1) {
    fuzz::fail("a written record is not one line: " + encoded);
  }
  encoded.pop_back();
  const auto again = parser.parse(encoded, /*padded=*/false);
  if (describe(again) != describe(std::optional<NoteRecord>(expected))) {
    fuzz::fail("round trip changed " + describe(general) + " into " + describe(again));
  }
  return 0;
}
