#pragma once
// Clocks, date texts in local time, note ids and the OS random source.
// All functions are safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"

namespace mosslet {

// Current Unix time in whole seconds (fraction dropped).
[[nodiscard]] int64_t now_unix_seconds();

// Whole-second reading of a JSON timestamp: an integer, a fraction cut toward zero, or a
// text holding a whole number (surrounding white space allowed). nullopt otherwise.
[[nodiscard]] std::optional<int64_t> timestamp_from_json(const Json& value);

// Local "YYYY-MM-DD HH:MM:SS"; "1970-01-01 00:00:00" when ts cannot be shown.
[[nodiscard]] std::string unix_to_display(int64_t ts);
[[nodiscard]] std::string unix_to_display(const Json& ts);

// Local "YYYY-MM-DD"; today's local date when ts cannot be shown.
[[nodiscard]] std::string unix_to_date_prefix(int64_t ts);
[[nodiscard]] std::string unix_to_date_prefix(const Json& ts);

// Local "YYYYmmdd{separator}HHMMSS", for names of files made at that time (archives,
// downloads, temporary pictures); nullopt when ts cannot be shown in local time.
[[nodiscard]] std::optional<std::string> unix_to_local_stamp(int64_t ts, char separator);

// Local ISO-8601 with the zone's offset, "YYYY-mm-ddTHH:MM:SS+hh:mm"; UTC with "+00:00"
// when the local conversion fails, "1970-01-01T00:00:00Z" when no conversion works.
[[nodiscard]] std::string unix_to_iso_local(int64_t ts);

// The IMF-fixdate of HTTP headers (Last-Modified, Date): "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string unix_to_http_date(int64_t ts);

// A local wall-clock date-time.
struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Local wall-clock date-time to Unix seconds (mktime with DST decided by the zone; fields
// out of range carry over, so day + 1 of the 31st is the 1st of the next month).
// nullopt when the C library cannot convert it.
[[nodiscard]] std::optional<int64_t> local_to_unix(int year, int month, int day, int hour,
                                                   int minute, int second);
[[nodiscard]] std::optional<int64_t> local_to_unix(const LocalDateTime& t);

[[nodiscard]] bool is_leap_year(int year);
// Days in a month (1..12) of the Gregorian calendar.
[[nodiscard]] int days_in_month(int year, int month);

// The list filters' date: "YYYY-MM-DD" (month and day may have one digit), a real calendar
// date, nothing before or after; midnight of that day. nullopt when it is no date.
[[nodiscard]] std::optional<LocalDateTime> parse_filter_date(std::string_view text);

// A local "YYYY-MM-DD HH:MM:SS" (four-digit year; the other fields one or two digits;
// nothing may follow). On failure sets *reason (the batch delete's messages) and returns
// nullopt.
[[nodiscard]] std::optional<LocalDateTime> parse_local_date_time(const std::string& text,
                                                                 std::string* reason);

// Fills buf with bytes from the operating system's cryptographic random source.
// Throws std::runtime_error when the source fails.
void os_random_bytes(void* buf, size_t len);

// Six-digit (or n-digit) lower-case hexadecimal from the OS random source.
[[nodiscard]] std::string random_hex(size_t digits);

// A UUIDv7 text: 36 characters, lower-case, 8-4-4-4-12.
[[nodiscard]] std::string generate_uuidv7();

}  // namespace mosslet
