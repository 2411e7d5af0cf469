// The values the pages and the service share live in one table, static/js/shared-values.json,
// which the pages import; the service keeps them as constants. These tests fail when the two
// drift apart.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ai_client.h"
#include "base/program_files.h"
#include "base/text.h"
#include "service/capture/capture_extension.h"
#include "service/notes/queries.h"

namespace mosslet {
namespace {

std::string read_program_file(const std::string& relative) {
  std::ifstream in(resolve_program_file(relative), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Json shared_values() {
  const std::string text = read_program_file("static/js/shared-values.json");
  EXPECT_FALSE(text.empty()) << "static/js/shared-values.json is missing";
  return Json::parse(text);
}

TEST(SharedValuesTest, SizeLimitsAgree) {
  const Json values = shared_values();
  EXPECT_EQ(values.at("size_limit_warn").get<int64_t>(), SIZE_LIMIT_WARN);
  EXPECT_EQ(values.at("size_limit_max").get<int64_t>(), SIZE_LIMIT_MAX);
}

TEST(SharedValuesTest, ListPageSizeAndFiltersAgree) {
  const Json values = shared_values();
  EXPECT_EQ(values.at("page_size").get<int64_t>(), FIRST_PAGE_LIMIT);
  std::vector<std::string> keys(LIST_FILTER_KEYS.begin(), LIST_FILTER_KEYS.end());
  EXPECT_EQ(values.at("filter_keys").get<std::vector<std::string>>(), keys);
  // The preview's shell names the first page it carries by the request that would ask for it.
  const std::string shell = read_program_file("templates/preview_shell.html");
  EXPECT_NE(shell.find("/api/entries?page=1&amp;limit=" + std::to_string(FIRST_PAGE_LIMIT) + "\""),
            std::string::npos);
}

TEST(SharedValuesTest, SummaryDefaultsAgree) {
  const Json values = shared_values();
  EXPECT_EQ(values.at("summary_base_url").get<std::string>(), ai::DEFAULT_BASE_URL);
  EXPECT_EQ(values.at("summary_model").get<std::string>(), ai::DEFAULT_MODEL);
  EXPECT_EQ(values.at("summary_prompt_template").get<std::string>(), ai::DEFAULT_SUMMARY_PROMPT_TEMPLATE);
}

}  // namespace
}  // namespace mosslet
