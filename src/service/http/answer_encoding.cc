/*
 * Decides whether an answer goes out compressed and puts its body in the form in which it is sent.
 * encode_answer takes a finished response, checks its type, size, peer and Accept-Encoding, and
 * compresses it if that makes it smaller. send_encoded then installs the bytes as a content
 * provider that shares ownership of them, and answer_bytes turns such a response back into a plain
 * string. The compressors fill a string of the caller's, which holds a usable result only when
 * they return true.
 */
#include "service/http/answer_encoding.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cctype>
#include <memory>

namespace mosslet {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
  // hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Still a view into the caller's text, so it must not outlive it.
  return s;
}

// q=0, q=0.0, q=0.000: the coding is refused.
bool is_zero_weight(std::string_view params) {
  // Walks the parameters between semicolons; the first q decides, and others are passed over.
  size_t at = 0;
  while (at < params.size()) {
    size_t semi = params.find(';', at);
    std::string_view p = trim_view(params.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
    at = semi == std::string_view::npos ? params.size() : semi + 1;
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    std::string_view v = trim_view(p.substr(2));
    if (v.empty() || v[0] != '0') return false;
    for (char c : v.substr(1)) {
      // A digit other than zero means a small but real weight: "0.001" gets as far as its "1" and
      // is not a refusal.
      if (c != '.' && c != '0') return false;
    }
    return true;
  }
  // Without a q the weight is 1 by default, so the coding is not refused.
  return false;
}

}  // namespace

// An entry naming the coding outweighs "*", wherever either stands. "gzip;q=0, *" refuses gzip but
// accepts br; a coding neither named nor covered by "*" is not accepted.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
  const std::string want = lower(coding);
  bool star = false;
  bool named = false;
  bool named_refused = false;
  size_t at = 0;
  // The last item sets the position one past the size to end the loop. An empty header, or the
  // text after a trailing comma, is one empty item that matches nothing.
  while (at <= accept_encoding.size()) {
    size_t comma = accept_encoding.find(',', at);
    std::string_view item = accept_encoding.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    at = comma == std::string_view::npos ? accept_encoding.size() + 1 : comma + 1;
    size_t semi = item.find(';');
    std::string name = lower(trim_view(item.substr(0, semi)));
    bool refused = semi != std::string_view::npos && is_zero_weight(item.substr(semi + 1));
    if (name == want) {
      named = true;
      // A repeated name overwrites the earlier verdict, so the last one counts.
      named_refused = refused;
    } else if (name == "*") {
      star = !refused;
    }
  }
  return named ? !named_refused : star;
}

bool is_loopback_address(std::string_view addr) {
  if (addr.rfind("::ffff:", 0) == 0) addr.remove_prefix(7);
  return addr.rfind("127.", 0) == 0 || addr == "::1";
}

bool is_compressible_type(std::string_view content_type) {
  // Parameters and letter case don't matter: "Text/HTML; charset=utf-8" is compared as
  // "text/html".
  std::string type = lower(trim_view(content_type.substr(0, content_type.find(';'))));
  if (type.rfind("text/", 0) == 0) return type != "text/event-stream";
  return type == "application/json" || type == "application/javascript" || type == "image/svg+xml" ||
         type == "application/xml" || type == "application/xhtml+xml";
}

bool gzip_compress(std::string_view data, int level, std::string* out) {
  z_stream zs{};
  // 15 + 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound gives the worst case for this stream, so a single deflate call with Z_FINISH has
  // room to complete.
  out->resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out->data());
  zs.avail_out = static_cast<uInt>(out->size());
  int rc = deflate(&zs, Z_FINISH);
  // avail_out now counts the unused bytes: with 1000 given and 400 left, 600 were written.
  size_t written = out->size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return false;
  out->resize(written);
  return true;
}

bool brotli_compress(std::string_view data, int quality, std::string* out) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // The bound is 0 when it can't be expressed as a size_t.
  if (size == 0) size = data.size() + 1024;
  out->resize(size);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out->data()))) {
    return false;
  }
  // The encoder took size as the room available and left in it the number of bytes written.
  out->resize(size);
  return true;
}

// An empty coding means the bytes go as they are, with no Content-Encoding header.
void send_encoded(httplib::Response& res, std::shared_ptr<const std::string> body,
                  const std::string& content_type, const std::string& coding) {
  res.body.clear();
  // Response headers are a multimap and set_header adds to it, so old values have to go first or
  // both would be sent.
  res.headers.erase("Content-Type");
  res.headers.erase("Content-Encoding");
  if (body->empty()) {
    // A provider of length 0 would be sent as a body of unknown length.
    res.set_content(std::string(), content_type);
    return;
  }
  if (!coding.empty()) res.set_header("Content-Encoding", coding);
  const size_t length = body->size();
  res.set_content_provider(length, content_type,
                           [body](size_t offset, size_t count, httplib::DataSink& sink) {
                             // Writes straight from the shared string; the captured pointer keeps
                             // it alive until the provider is destroyed.
                             return sink.write(body->data() + offset, count);
                           });
}

void encode_answer(const httplib::Request& req, httplib::Response& res) {
  if (res.body.empty() || res.has_header("Content-Encoding")) return;
  // A copy, because send_encoded erases the header before setting it again.
  const std::string type = res.get_header_value("Content-Type");
  if (!is_compressible_type(type)) return;
  // Set even if this answer stays uncompressed, since a cache must know that another client could
  // get a different encoding for the same address.
  res.set_header("Vary", "Accept-Encoding");
  std::string coding;
  if (res.body.size() >= DYNAMIC_COMPRESS_MIN && res.body.size() <= DYNAMIC_COMPRESS_MAX &&
      !is_loopback_address(req.remote_addr) &&
      accepts_encoding(req.get_header_value("Accept-Encoding"), "gzip")) {
    std::string packed;
    // A failed or unhelpful compression leaves the original body and an empty coding.
    if (gzip_compress(res.body, DYNAMIC_GZIP_LEVEL, &packed) && packed.size() < res.body.size()) {
      res.body.swap(packed);
      coding = "gzip";
    }
  }
  send_encoded(res, std::make_shared<const std::string>(std::move(res.body)), type, coding);
}

std::string answer_bytes(const httplib::Response& res) {
  if (!res.content_provider_) return res.body;
  std::string out;
  httplib::DataSink sink;
  sink.write = [&out](const char* data, size_t len) {
    out.append(data, len);
    return true;
  };
  sink.is_writable = [] { return true; };
  sink.done = [] {};
  // Calls the provider once for the full length, so the result is whatever that one call writes;
  // send_encoded's provider writes the entire range at once.
  res.content_provider_(0, res.content_length_, sink);
  return out;
}

}  // namespace mosslet
