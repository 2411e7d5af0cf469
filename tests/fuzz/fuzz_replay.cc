// The whole replay of a note log. Any bytes replay without a failure, and a log that grows
// in two steps, built after each, indexes exactly as a full replay of the whole file does
// (the incremental build reads only the bytes added since the last one).
//
// Input: two bytes giving where the first step ends, then the log's bytes.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "store/indexer.h"

using namespace mosslet;

namespace {

void write_bytes(const std::filesystem::path& path, std::string_view bytes, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
  if (fd < 0) fuzz::fail("cannot open the scratch log");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) fuzz::fail("cannot write the scratch log");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

// Everything the queries show, positions included.
std::string view_of(MossletIndexer& indexer) {
  std::string out;
  for (bool deleted : {false, true}) {
    EntryPage page = indexer.get_entries(1, 1000000, {}, {}, {}, {}, deleted);
    out += std::to_string(page.total) + "\n";
    for (const EntryRef& ref : page.entries) out += ref.entry->to_json(ref.position).dump() + "\n";
  }
  out += indexer.get_filters().dump();
  out += "\nskipped " + std::to_string(indexer.skipped_lines());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split_at = ((size_t{data[0]} << 8) | data[1]) % (size - 1);
  const std::string_view log(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::filesystem::path path = fuzz::scratch_dir() / "mosslet.jsonl";

  write_bytes(path, log, O_TRUNC);
  MossletIndexer full(path);
  full.set_incremental(false);
  try {
    full._build_index();
  } catch (const std::exception& e) {
    fuzz::fail(std::string("a full replay failed: ") + e.what());
  }
  const std::string expected = view_of(full);

  write_bytes(path, log.substr(0, split_at), O_TRUNC);
  MossletIndexer grown(path);
  grown._build_index();
  write_bytes(path, log.substr(split_at), O_APPEND);
  grown._build_index();
  const std::string got = view_of(grown);
  if (got != expected) fuzz::fail("incremental build differs from a full replay:\n" + got + "\n---\n" + expected);
  return 0;
}
