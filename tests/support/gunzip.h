#pragma once
// Decodes a gzip stream held in memory, for tests of what the service compresses; their
// targets link zlib through the service.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace mosslet::testing {

// The bytes inside data; a stream that does not end cleanly fails the calling test (the
// bytes decoded before the fault are returned).
inline std::string gunzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

}  // namespace mosslet::testing
