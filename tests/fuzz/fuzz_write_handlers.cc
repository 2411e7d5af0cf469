// The write endpoints, in-process through the service's router: the first input byte
// picks the endpoint, the rest is the request body. Against a service on a scratch folder
// whose log holds a few notes (reset now and then):
//  - an endpoint answers 200, an envelope of a known status, or the unhandled-failure
//    answer;
//  - whatever it appended is whole lines, each a valid record;
//  - the index it leaves equals a fresh replay of the log.
// Nothing reaches the network: the endpoint that calls the summary provider is left out,
// and work queued for after an answer (picture downloads) is dropped.

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "service/http/answer_encoding.h"
#include "service/http/api_error.h"
#include "service/http/routes.h"
#include "store/log_line_parser.h"

using namespace mosslet;

namespace {

namespace fs = std::filesystem;

constexpr const char* NOTE_IDS[] = {"019c9542-bde3-7a41-9c2e-5b7d3f60a8e1", "019c9542-bde3-7a41-9c2e-5b7d3f60a8e2",
                                    "019c9542-bde3-7a41-9c2e-5b7d3f60a8e3"};

constexpr const char* ENDPOINTS[] = {
    "/mosslet/local",          "/mosslet",          "/mosslet/edit",        "/mosslet/update",
    "/mosslet/title",          "/mosslet/delete",   "/mosslet/batch-delete", "/mosslet/ai-summary",
    "/mosslet/import-markdown", "/mosslet/import-jsonl", "/upload-image",   "/retry-images",
    "/mosslet/cleanup",        "/mosslet/restore",
};

ServiceContext& service() {
  static ServiceContext ctx(fuzz::scratch_dir() / "base");
  return ctx;
}

// A log of three notes (one deleted) and an empty images folder.
void reset(ServiceContext& ctx) {
  std::error_code ec;
  fs::remove_all(ctx.paths.IMAGES_DIR, ec);
  fs::create_directories(ctx.paths.IMAGES_DIR);
  std::string log;
  log += encode_record(_build_record("create", NOTE_IDS[0], 1700000000, 1700000000, "First", Json::array({"site.example"}),
                                     "body ![](https://example.invalid/a.png)", false));
  log += encode_record(_build_record("create", NOTE_IDS[1], 1700000100, 1700000100, "", Json::array(), "# Second", false,
                                     "a summary", "Import", "https://example.invalid/"));
  log += encode_record(_build_record("delete", NOTE_IDS[2], 1700000200, 1700000300, "", Json::array(), "", true));
  FILE* f = std::fopen(ctx.paths.MOSSLET_FILE.c_str(), "wb");
  std::fwrite(log.data(), 1, log.size(), f);
  std::fclose(f);
  ctx.indexer._build_index();
}

std::string read_from(const fs::path& path, size_t offset) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  std::fseek(f, static_cast<long>(offset), SEEK_SET);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

bool known_status(int status) {
  switch (status) {
    case 400: case 404: case 410: case 413: case 500: case 502: case 503:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  reset(service());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ServiceContext& ctx = service();
  static int calls = 0;
  if (++calls % 100 == 0) reset(ctx);

  const char* path = ENDPOINTS[data[0] % std::size(ENDPOINTS)];
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t log_before = fs::file_size(ctx.paths.MOSSLET_FILE);

  {
    httplib::Response res;
    dispatch(ctx, req, res);
    if (res.status != 200 && !known_status(res.status)) {
      fuzz::fail(std::string(path) + " answered status " + std::to_string(res.status));
    }
    const std::string text = answer_bytes(res);
    if (res.status != 200 && text != "Internal Server Error") {
      // Every other refusal is an envelope with its error code.
      const auto envelope = parse_json(text);
      if (!envelope || !envelope->is_object() || coerce_text(find_key(*envelope, "error")).empty()) {
        if (std::string(path) != "/mosslet/batch-delete") {  // its refusals carry a message only
          fuzz::fail(std::string(path) + " answered " + std::to_string(res.status) + " without an envelope: " + text);
        }
      }
    }
    // Drop the work queued for after the answer: no download leaves this process.
    res.content_provider_resource_releaser_ = nullptr;
  }

  // What the call appended: whole lines, each a record.
  const std::string added = read_from(ctx.paths.MOSSLET_FILE, log_before);
  if (!added.empty() && added.back() != '\n') fuzz::fail(std::string(path) + " left a line without its end");
  static LogLineParser parser;
  size_t pos = 0;
  while (pos < added.size()) {
    const size_t end = added.find('\n', pos);
    const std::string line = added.substr(pos, end - pos);
    if (!parser.parse(line, /*padded=*/false)) fuzz::fail(std::string(path) + " appended an unusable line: " + line);
    pos = end + 1;
  }

  // The index after the call is a fresh replay of the log.
  MossletIndexer fresh(ctx.paths.MOSSLET_FILE);
  fresh.set_incremental(false);
  fresh._build_index();
  for (bool deleted : {false, true}) {
    EntryPage a = ctx.indexer.get_entries(1, 100000, {}, {}, {}, {}, deleted);
    EntryPage b = fresh.get_entries(1, 100000, {}, {}, {}, {}, deleted);
    if (a.total != b.total || a.entries.size() != b.entries.size()) fuzz::fail("index and replay differ in size");
    for (size_t i = 0; i < a.entries.size(); ++i) {
      if (a.entries[i].entry->to_json(a.entries[i].position) != b.entries[i].entry->to_json(b.entries[i].position)) {
        fuzz::fail("index and replay differ");
      }
    }
  }
  return 0;
}
