// RFC 3339 timestamps as the control plane writes them.
#include <cctype>

#include <fmt/format.h>

#include "api/timestamp.h"

namespace nimb::api {
namespace {

using namespace std::chrono;

// Reads exactly n digits at s[i]; advances i.
bool digits(std::string_view s, size_t& i, size_t n, int& v) {
  // Fails when fewer than n characters remain or on a non-digit; i moves only on success.
  if (i + n > s.size()) return false;
  v = 0;
  for (size_t k = 0; k < n; k++) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += n;
  return true;
}

// Consumes one character if it is any of chars; "Tt" and "Zz" accept either case.
bool lit(std::string_view s, size_t& i, std::string_view chars) {
  if (i >= s.size() || chars.find(s[i]) == std::string_view::npos)
    return false;
  i++;
  return true;
}

// Seconds since the epoch must fit the clock's nanosecond range (years
// 1678 to 2261); other years cannot be represented and read as absent.
constexpr int64_t kMaxSeconds = 9'000'000'000;

}  // namespace

std::optional<Timestamp> parseTimestamp(std::string_view s) {
  size_t i = 0;
  int y, mo, d, h, mi, se;
  // Every field has a fixed width, so a one-digit month or hour is refused.
  if (!digits(s, i, 4, y) || !lit(s, i, "-") || !digits(s, i, 2, mo) ||
      !lit(s, i, "-") || !digits(s, i, 2, d) || !lit(s, i, "Tt") ||
      !digits(s, i, 2, h) || !lit(s, i, ":") || !digits(s, i, 2, mi) ||
      !lit(s, i, ":") || !digits(s, i, 2, se))
    return std::nullopt;
  int64_t nanos = 0;
  // The fraction is optional; each digit weighs a tenth of the one before, so ".5" adds 500000000
  // ns and ".25" adds 250000000.
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    int64_t scale = 100'000'000;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]));
         i++, scale /= 10)
      nanos += (s[i] - '0') * scale;  // digits past nanoseconds drop out
    // A dot with no digit after it is refused.
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  // Only "Z", "z" or a signed "hh:mm" offset may follow; text with no offset is refused.
  if (lit(s, i, "Zz")) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i++] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, i, 2, oh) || !lit(s, i, ":") || !digits(s, i, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Any characters left after the offset make the text invalid.
  if (i != s.size()) return std::nullopt;

  year_month_day ymd{year(y), month(mo), day(d)};
  // ymd.ok() rejects days past the month's end, such as February 30, and a leap second of 60 is
  // refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  // Subtracting the offset turns local time into UTC: 10:05:00+01:00 becomes 09:05:00 UTC.
  int64_t secs = sys_days(ymd).time_since_epoch() / 1s + h * 3600 +
                 mi * 60 + se - offset;
  if (secs > kMaxSeconds || secs < -kMaxSeconds) return std::nullopt;
  Timestamp t;
  t.at = SysTime(duration_cast<SysTime::duration>(seconds(secs) +
                                                  nanoseconds(nanos)));
  // The offset is kept so formatTimestamp writes the time back in the offset it was read in.
  t.offsetSeconds = offset;
  return t;
}

std::optional<Timestamp> parseTimestamp(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  return parseTimestamp(v.get_ref<const std::string&>());
}

std::string formatTimestamp(const Timestamp& t) {
  // Adding the offset back gives the local wall time; floor keeps times before the epoch on the
  // right day.
  auto local = t.at + seconds(t.offsetSeconds);
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<nanoseconds>(local - day)};
  std::string out = fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (auto ns = hms.subseconds().count(); ns > 0) {
    std::string frac = fmt::format("{:09}", ns);
    // Trailing zeros are trimmed: 500000000 ns prints as "500000000", then becomes ".5".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  // A zero offset is written as "Z", so a text read with "+00:00" is written back with "Z".
  if (t.offsetSeconds == 0) return out + "Z";
  int off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
  // The sign comes from the offset and the digits from its absolute value: -5400 gives "-01:30".
  return out + fmt::format("{}{:02}:{:02}", t.offsetSeconds < 0 ? '-' : '+',
                           off / 3600, off / 60 % 60);
}

Timestamp utcSeconds(SysTime t) {
  // Drops the fraction and uses offset zero, so the result formats as whole seconds ending in "Z".
  return Timestamp{floor<seconds>(t), 0};
}

std::optional<Timestamp> utcSeconds(const std::optional<SysTime>& t) {
  if (!t) return std::nullopt;
  return utcSeconds(*t);
}

}  // namespace nimb::api
