/*
 * Turns JSON values into Unix seconds, converts those to local date text and back, and makes
 * random hex strings and time-ordered ids. The JSON overloads go through timestamp_from_json to
 * the integer ones, which rely on local_tm to refuse times out of range. Unusable timestamps give
 * nullopt or a fallback text, while a failing random source throws.
 */
#include "store/clock.h"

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
      // The limits sit just inside the int64_t range, about 9.223e18, because casting a double
      // beyond it is undefined; NaN and infinity are refused here too.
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
        // Tests the step before taking it: with acc at -922337203685477580 a digit 8 lands exactly
        // on INT64_MIN, while a 9 makes the limit -922337203685477579 and is refused.
        if (acc < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
        acc = acc * 10 - digit;
      }
      if (!neg) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 is accepted only with a
        // minus sign.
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
  // The range in local_tm is in UTC, so its first hours can still fall in year 0 in a zone west of
  // Greenwich; the year test sends those to the fallback too.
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

std::optional<int64_t> local_to_unix(int year, int month, int day, int hour, int minute,
                                     int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // With -1, mktime decides whether daylight saving applies; it also carries fields out of range,
  // so month 13 becomes the next January.
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t t = std::mktime(&tm);
  // -1 is also the valid second before the epoch, so it counts as a failure only when errno was
  // set too.
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(t);
}

void os_random_bytes(void* buf, size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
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
  // An odd count rounds up: 5 digits take 3 bytes, give 6 characters and lose the last one.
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
  // The low 48 bits of the milliseconds go first, highest byte first, so ids from different
  // milliseconds sort by time as text.
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (8 * (5 - i)));
  os_random_bytes(b + 6, 10);
  // The high four bits hold version 7 and the top two bits of b[8] the variant, leaving 74 random
  // bits.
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
