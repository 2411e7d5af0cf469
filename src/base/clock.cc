/*
 * Converts Unix seconds to local, ISO and HTTP date texts and back, parses typed dates, and makes
 * random hex and UUIDs. JSON timestamps pass through timestamp_from_json and then take the int64_t
 * overload, so both forms print alike. The local formatters apart from unix_to_iso_local share
 * local_tm, which limits the range before the C library is asked. The two parsers check their
 * fields with days_in_month and yield a LocalDateTime, which local_to_unix can turn into seconds.
 * Local results follow the process's time zone.
 */
#include "base/clock.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

namespace mosslet {

int64_t now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<int64_t> timestamp_from_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = std::trunc(value.get<double>());
      // The bounds sit just inside int64_t's range, about 9.22e18 either way, because casting a
      // double beyond it is undefined; NaN and infinities fail isfinite.
      if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    case Json::value_t::string: {
      std::string t = trim(value.get_ref<const std::string&>());
      if (t.empty()) return std::nullopt;
      size_t i = 0;
      bool neg = false;
      if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
      }
      if (i >= t.size()) return std::nullopt;
      // Accumulate as a negative number so INT64_MIN fits.
      int64_t acc = 0;
      for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        int digit = t[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. At acc =
        // -922337203685477580 a digit 8 gives exactly INT64_MIN and passes; for a digit 9 the
        // limit truncates to -922337203685477579, so the value is refused.
        if (acc < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
        acc = acc * 10 - digit;
      }
      if (!neg) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus sign is
        // refused rather than negated.
        if (acc == std::numeric_limits<int64_t>::min()) return std::nullopt;
        acc = -acc;
      }
      return acc;
    }
    default:
      return std::nullopt;
  }
}

namespace {

bool local_tm(int64_t ts, std::tm* out) {
  // The bounds are UTC, so a zone behind UTC can still put the first hours in year 0; the
  // formatters therefore check tm_year again.
  if (ts < -62135596800LL || ts > 253402300799LL) return false;  // years 1..9999
  std::time_t t = static_cast<std::time_t>(ts);
  return localtime_r(&t, out) != nullptr;
}

std::string format_tm(const std::tm& tm, const char* fmt) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string today_prefix() {
  std::tm tm{};
  local_tm(now_unix_seconds(), &tm);
  return format_tm(tm, "%Y-%m-%d");
}

}  // namespace

std::string unix_to_display(int64_t ts) {
  std::tm tm{};
  if (!local_tm(ts, &tm) || tm.tm_year + 1900 < 1) return "1970-01-01 00:00:00";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string unix_to_display(const Json& ts) {
  auto v = timestamp_from_json(ts);
  if (!v) return "1970-01-01 00:00:00";
  return unix_to_display(*v);
}

std::string unix_to_date_prefix(int64_t ts) {
  std::tm tm{};
  if (!local_tm(ts, &tm) || tm.tm_year + 1900 < 1) return today_prefix();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string unix_to_date_prefix(const Json& ts) {
  auto v = timestamp_from_json(ts);
  if (!v) return today_prefix();
  return unix_to_date_prefix(*v);
}

std::optional<std::string> unix_to_local_stamp(int64_t ts, char separator) {
  std::tm tm{};
  if (!local_tm(ts, &tm) || tm.tm_year + 1900 < 1) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%c%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

std::string unix_to_iso_local(int64_t ts) {
  const std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    if (gmtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00Z";
    tm.tm_gmtoff = 0;
  }
  char buf[64];
  const long offset = tm.tm_gmtoff;
  // Sign and size are split so that hours and minutes both print without a minus: an offset of
  // -12600 becomes 12600, then 3 and 1800 / 60 = 30, written -03:30.
  const long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                magnitude / 3600, (magnitude % 3600) / 60);
  return buf;
}

std::string unix_to_http_date(int64_t ts) {
  const std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "Thu, 01 Jan 1970 00:00:00 GMT";
  // strftime takes the day and month names from the process's time locale; they are English under
  // the C locale.
  return format_tm(tm, "%a, %d %b %Y %H:%M:%S GMT");
}

std::optional<int64_t> local_to_unix(int year, int month, int day, int hour, int minute,
                                     int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime find out whether summer time applies; 0 would read a summer wall-clock time as
  // standard time and land an hour off.
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t t = std::mktime(&tm);
  // -1 is also the valid second before 1970 began in UTC, so it counts as failure only when errno,
  // cleared above, was set.
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::optional<int64_t> local_to_unix(const LocalDateTime& t) {
  return local_to_unix(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must already be known to be 1..12, because it indexes DAYS unchecked; both parsers test it
// before calling.
int days_in_month(int year, int month) {
  static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

std::optional<LocalDateTime> parse_filter_date(std::string_view text) {
  // YYYY-M(M)-D(D), nothing before or after.
  int parts[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  size_t field = 0;
  for (char c : text) {
    if (c == '-') {
      if (++field > 2) return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Capping the digits before adding keeps each number below 10000, so parts cannot overflow
    // however long the text is.
    if (++digits[field] > (field == 0 ? 4 : 2)) return std::nullopt;
    parts[field] = parts[field] * 10 + (c - '0');
  }
  if (field != 2 || digits[0] != 4 || digits[1] == 0 || digits[2] == 0) return std::nullopt;
  const int y = parts[0], m = parts[1], d = parts[2];
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return LocalDateTime{y, m, d, 0, 0, 0};
}

namespace {

// Reads min_digits..max_digits ASCII digits at text[*pos]; nullopt when there are fewer.
std::optional<int> read_number(const std::string& text, size_t* pos, size_t min_digits,
                               size_t max_digits) {
  // Stops at max_digits even when more digits follow, leaving them for the caller to reject. On
  // failure *pos may already have moved.
  size_t start = *pos;
  int value = 0;
  while (*pos < text.size() && *pos - start < max_digits && text[*pos] >= '0' && text[*pos] <= '9') {
    value = value * 10 + (text[*pos] - '0');
    ++*pos;
  }
  if (*pos - start < min_digits) return std::nullopt;
  return value;
}

}  // namespace

std::optional<LocalDateTime> parse_local_date_time(const std::string& text, std::string* reason) {
  static const char SEPARATORS[] = {'-', '-', ' ', ':', ':'};
  int fields[6] = {};
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != SEPARATORS[i - 1]) {
        *reason = "'" + text + "' does not match the form YYYY-MM-DD HH:MM:SS";
        return std::nullopt;
      }
      ++pos;
    }
    auto n = i == 0 ? read_number(text, &pos, 4, 4) : read_number(text, &pos, 1, 2);
    if (!n) {
      *reason = "'" + text + "' does not match the form YYYY-MM-DD HH:MM:SS";
      return std::nullopt;
    }
    fields[i] = *n;
  }
  // A third digit in the last field ends here: 22:45:055 reads 05 as the second and leaves 5.
  if (pos != text.size()) {
    *reason = "unconverted data remains: " + text.substr(pos);
    return std::nullopt;
  }
  LocalDateTime t{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
  // The shape is right; now the values, which cannot be negative as no sign is read. The month is
  // tested before the day because days_in_month needs a valid one.
  if (t.year < 1) {
    *reason = "year " + std::to_string(t.year) + " is out of range";
  } else if (t.month < 1 || t.month > 12) {
    *reason = "month must be in 1..12";
  } else if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    *reason = "day is out of range for month";
  } else if (t.hour > 23) {
    *reason = "hour must be in 0..23";
  } else if (t.minute > 59) {
    *reason = "minute must be in 0..59";
  } else if (t.second > 59) {
    *reason = "second must be in 0..59";
  } else {
    return t;
  }
  return std::nullopt;
}

void os_random_bytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // getentropy refuses more than 256 bytes a call, so 600 bytes are fetched as 256, 256 and 88.
    size_t chunk = len > 256 ? 256 : len;
    if (getentropy(p, chunk) != 0) {
      throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
    }
    p += chunk;
    len -= chunk;
  }
}

std::string random_hex(size_t digits) {
  static const char HEX[] = "0123456789abcdef";
  std::string bytes((digits + 1) / 2, '\0');
  os_random_bytes(bytes.data(), bytes.size());
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0x0F]);
  }
  out.resize(digits);
  return out;
}

std::string generate_uuidv7() {
  using namespace std::chrono;
  unsigned char b[16];
  const uint64_t ms = static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  // The low 48 bits of the milliseconds go first, highest byte first, so ids from a later
  // millisecond sort after earlier ones as plain text; within one millisecond the order is random.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  os_random_bytes(b + 6, 10);
  // Version 7 goes in the high four bits here and the variant 10 in the top two bits of b[8],
  // leaving 74 random bits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x70);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[b[i] >> 4]);
    out.push_back(HEX[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace mosslet
