/*
 * Runs banner_port over a table of output snapshots, from nothing printed to several server lines,
 * and compares the port returned, with 0 meaning none can be read yet.
 */
#include "support/banner.h"

#include <gtest/gtest.h>

#include <string>

namespace mosslet::testing {
namespace {

TEST(BannerTest, PortIsReadOnlyFromAWholeServerLine) {
  // Must end in a line break: the prefix counts only at the start of a line, so without it the
  // 41237 row would give 0.
  const std::string boot = "[BOOT] mosslet.jsonl service started\n";
  struct Case {
    const char* what;
    std::string output;
    int port;
  };
  // The port follows the last colon, so [::1]:5000 gives 5000. A malformed whole line is skipped,
  // but an unfinished one yields 0.
  const Case cases[] = {
      {"nothing yet", "", 0},
      {"before the banner", boot, 0},
      {"whole line", boot + "  🌐 Server: http://127.0.0.1:41237\n", 41237},
      {"first line of the output", "  🌐 Server: http://127.0.0.1:8000\n", 8000},
      {"line break not yet printed", boot + "  🌐 Server: http://127.0.0.1:41237", 0},
      {"port cut short", boot + "  🌐 Server: http://127.0.0.1:41", 0},
      {"host with colons", "  🌐 Server: http://[::1]:5000\nmore\n", 5000},
      {"text after the port", "  🌐 Server: http://127.0.0.1:5000 ready\n", 0},
      {"no port", "  🌐 Server: http://localhost\n", 0},
      {"port 0", "  🌐 Server: http://127.0.0.1:0\n", 0},
      {"port out of range", "  🌐 Server: http://127.0.0.1:70000\n", 0},
      {"not at a line start", "x  🌐 Server: http://127.0.0.1:5000\n", 0},
      {"bad line, then a good one",
       "  🌐 Server: http://127.0.0.1:\n  🌐 Server: http://127.0.0.1:6001\n", 6001},
      {"first good line wins", "  🌐 Server: http://a:6001\n  🌐 Server: http://b:6002\n", 6001},
  };
  // EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(banner_port(c.output), c.port) << c.what;
}

}  // namespace
}  // namespace mosslet::testing
