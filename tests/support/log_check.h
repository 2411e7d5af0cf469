#pragma once
// Checks on a note log that a running service wrote: the records its lines hold, the
// lines that hold none, and whether the service's index agrees with a fresh full replay of
// the file. Header-only; used by the crash, stress, disk-trouble and hostile-input tests.

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/indexer.h"
#include "store/log_line_parser.h"
#include "support/test_support.h"

namespace mosslet::testing {

struct LogScan {
  std::vector<NoteRecord> records;  // usable complete lines, in file order
  size_t unusable = 0;              // complete, non-blank lines that hold no record
  std::string tail;                 // the last line when it has no LF (a torn append)
};

// Every line of the log, as the indexer would read it.
inline LogScan scan_log(const std::filesystem::path& log) {
  LogScan scan;
  const std::string text = read_file(log);
  LogLineParser parser;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      scan.tail = text.substr(pos);
      break;
    }
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (auto rec = parser.parse(line, /*padded=*/false)) {
      scan.records.push_back(std::move(*rec));
    } else if (!trim(line).empty()) {
      ++scan.unusable;
    }
  }
  return scan;
}

// What a list query shows of one note.
struct ListedNote {
  std::string uuid;
  int64_t updated_at = 0;
  std::string title;
  std::string ai_summary;
  bool operator==(const ListedNote&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ListedNote& n) {
  return os << n.uuid << "@" << n.updated_at << " title=" << n.title << " summary=" << n.ai_summary;
}

// Every note the service lists, newest first, page by page (live or deleted ones).
// nullopt when a page could not be fetched.
inline std::optional<std::vector<ListedNote>> listed_by_service(httplib::Client& cli, bool deleted) {
  std::vector<ListedNote> out;
  for (int page = 1;; ++page) {
    const std::string path = "/api/entries?limit=100&page=" + std::to_string(page) +
                             (deleted ? "&show_deleted=true" : "");
    auto res = cli.Get(path.c_str());
    if (!res || res->status != 200) return std::nullopt;
    Json body = Json::parse(res->body);
    for (const Json& item : body["data"]) {
      out.push_back({item["uuid"], item["updated_at"], item["title"], item["ai_summary"]});
    }
    if (body["data"].size() < 100) return out;
  }
}

// The same lists from a fresh, full replay of the log file.
inline std::vector<ListedNote> listed_by_full_replay(const std::filesystem::path& log, bool deleted) {
  MossletIndexer indexer(log);
  indexer.set_incremental(false);
  indexer._build_index();
  std::vector<ListedNote> out;
  for (int64_t page = 1;; ++page) {
    EntryPage got = indexer.get_entries(page, 100, {}, {}, {}, {}, deleted);
    for (const EntryRef& ref : got.entries) {
      const NoteRecord r = ref.entry->full_record();
      out.push_back({r.id, r.updated_at, r.title.empty() ? derive_title(std::string_view(r.content)) : r.title,
                     r.ai_summary});
    }
    if (got.entries.size() < 100) return out;
  }
}

// The latest record of every note after a full replay, by id.
inline std::map<std::string, NoteRecord> latest_by_full_replay(const std::filesystem::path& log) {
  std::map<std::string, NoteRecord> out;
  for (NoteRecord& r : scan_log(log).records) {
    auto it = out.find(r.id);
    if (it == out.end() || r.updated_at >= it->second.updated_at) out[r.id] = std::move(r);
  }
  return out;
}

}  // namespace mosslet::testing
