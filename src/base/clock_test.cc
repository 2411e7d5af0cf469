/*
 * Checks the conversions against one known moment, 1772030705, in a fixed zone eight hours ahead
 * of UTC, along with the fallbacks and the UUID layout. Tests that depend on local time use the
 * ClockTest fixture, which changes TZ for the whole process and puts it back; the UUID test needs
 * no zone.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace mosslet {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    // An unset TZ and an empty one can mean different zones to the C library, so had_ records
    // which it was.
    had_ = tz != nullptr;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(ClockTest, DisplayAndDatePrefixUseLocalTime) {
  EXPECT_EQ(unix_to_display(1772030705), "2026-02-25 22:45:05");
  EXPECT_EQ(unix_to_date_prefix(1772030705), "2026-02-25");
  EXPECT_EQ(unix_to_display(Json("1772030705")), "2026-02-25 22:45:05");
  EXPECT_EQ(unix_to_display(Json(1772030705.9)), "2026-02-25 22:45:05");
}

TEST_F(ClockTest, StampsAndHeaderDatesOfOneMoment) {
  EXPECT_EQ(unix_to_local_stamp(1772030705, '-'), "20260225-224505");
  EXPECT_EQ(unix_to_local_stamp(1772030705, '_'), "20260225_224505");
  EXPECT_EQ(unix_to_local_stamp(253402300800, '-'), std::nullopt);  // past year 9999
  EXPECT_EQ(unix_to_iso_local(1772030705), "2026-02-25T22:45:05+08:00");
  EXPECT_EQ(unix_to_http_date(1772030705), "Wed, 25 Feb 2026 14:45:05 GMT");
}

TEST_F(ClockTest, UnreadableTimestampsFallBack) {
  EXPECT_EQ(unix_to_display(Json("abc")), "1970-01-01 00:00:00");
  // 1e300 is finite but outside the int64_t range, so it takes the same way out as text that holds
  // no number.
  EXPECT_EQ(unix_to_display(Json(1e300)), "1970-01-01 00:00:00");
  EXPECT_EQ(unix_to_date_prefix(Json("abc")), unix_to_date_prefix(now_unix_seconds()));
}

TEST_F(ClockTest, LocalToUnixRoundTrips) {
  auto t = local_to_unix(2026, 2, 25, 22, 45, 5);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, 1772030705);
}

TEST(UuidTest, Version7LayoutAndTimeOrder) {
  std::string a = generate_uuidv7();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '7');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  // The ids must fall in different milliseconds, as only the time part orders them.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string b = generate_uuidv7();
  EXPECT_LT(a, b);
  EXPECT_NE(generate_uuidv7(), generate_uuidv7());
}

}  // namespace
}  // namespace mosslet
