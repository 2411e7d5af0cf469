#pragma once
// Reads a zip archive held in memory: the name and contents of each entry. For tests of the
// export, whose targets link libzip.

#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>

namespace mosslet::testing {

inline std::map<std::string, std::string> zip_entries(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (st.size > 0) zip_fread(file, data.data(), st.size);
    zip_fclose(file);
    out[st.name] = data;
  }
  zip_discard(archive);
  return out;
}

}  // namespace mosslet::testing
