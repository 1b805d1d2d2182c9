#pragma once
// Identifiers in paths may be shortened to a unique prefix of at least the
// eight characters the client's tables print.

#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

namespace nimb::devserver {

inline constexpr size_t kMinIdPrefix = 8;

struct IdMatch {
  std::string id;                       // empty: none or several matched
  std::vector<std::string> candidates;  // every match when several did
};

// An exact match wins; else the one id that starts with a prefix of at
// least kMinIdPrefix characters.
IdMatch matchId(std::string_view given, const std::vector<std::string>& ids);

// The full id; "" after answering 404 (with notFound) or 409 naming the
// candidates.
std::string resolveId(std::string_view given,
                      const std::vector<std::string>& ids,
                      httplib::Response& res, std::string_view notFound);

template <typename Items, typename Get>
std::vector<std::string> idsOf(const Items& items, Get get) {
  std::vector<std::string> out;
  for (const auto& x : items) out.push_back(get(x));
  return out;
}

}  // namespace nimb::devserver
