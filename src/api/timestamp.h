#pragma once
// Times as the control plane writes them: RFC 3339 texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimb::api {

using SysTime = std::chrono::system_clock::time_point;

// The instant plus the UTC offset it was written in (the date of old
// timestamps is shown in that offset).
struct Timestamp {
  SysTime at;
  int offsetSeconds = 0;
};

// Parses RFC 3339 ("2026-11-08T10:00:00.5+01:00", "...Z"); nullopt when the
// text is empty, null or malformed.
std::optional<Timestamp> parseTimestamp(std::string_view s);
std::optional<Timestamp> parseTimestamp(const nlohmann::json& v);
// Texts convert to both of the above; these pick the text form.
inline std::optional<Timestamp> parseTimestamp(const std::string& s) {
  return parseTimestamp(std::string_view(s));
}
inline std::optional<Timestamp> parseTimestamp(const char* s) {
  return parseTimestamp(std::string_view(s));
}
// RFC 3339 in the timestamp's own offset, with as many fractional-second
// digits as needed: "2026-11-08T10:00:00.5+01:00", "2026-11-08T09:00:00Z".
std::string formatTimestamp(const Timestamp& t);

// An instant of the server's clock as the answers carry it: UTC, whole
// seconds.
Timestamp utcSeconds(SysTime t);
std::optional<Timestamp> utcSeconds(const std::optional<SysTime>& t);

}  // namespace nimb::api
